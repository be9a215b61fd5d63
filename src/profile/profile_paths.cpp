#include "profile/profile_paths.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "platform/program_dir.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeviceDirName = "devices";
constexpr std::string_view kOldDeviceDirName = "device";

// Lexically cleaned, without a trailing separator.
fs::path cleaned(const fs::path& p) {
  fs::path out = p.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Folder names compare as the file system does: exactly on this platform,
// without regard to case where the file system ignores it.
bool sameFolder(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  return text::equalFold(a.string(), b.string());
#else
  return a == b;
#endif
}

}  // namespace

fs::path profilePath(std::string_view setting) {
  const std::string_view s = text::trim(setting);
  const fs::path asGiven(s);
  if (asGiven.is_absolute()) return cleaned(asGiven);
  if (s.find_first_of("/\\") == std::string_view::npos) return cleaned(deviceDir() / asGiven);

  std::string relative(s);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  relative.erase(0, relative.find_first_not_of('/'));  // "\x\y" is not a root here
  const std::size_t firstEnd = relative.find('/');
  if (text::equalFold(std::string_view(relative).substr(0, firstEnd), kOldDeviceDirName))
    relative.replace(0, firstEnd, kDeviceDirName);
  return cleaned(exeDir() / relative);
}

std::string profileSetting(const fs::path& path) {
  const fs::path file = cleaned(path);
  if (sameFolder(file.parent_path(), cleaned(deviceDir()))) return file.filename().string();
  return file.string();
}

}  // namespace korvel
