/*
 * Stocks the device folder from the profiles embedded in the program, and judges settings and file
 * names by their text alone. migrateDeviceDir has to run before ensureDeviceProfiles: the latter
 * creates the new folder, and once that name is taken the old folder is no longer renamed.
 * Failures come back as error results that name the paths concerned.
 */
#include "profile/profile_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/embedded.hpp"
#include "platform/program_dir.hpp"
#include "profile/profile_paths.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmbeddedFolder = "devices/";

// Splits at either separator on every platform: "a/b\c.yaml" gives "c.yaml". A name ending in a
// separator gives an empty text, which shippedProfile reports as not found.
std::string_view baseName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

Error renameError(const fs::path& from, const fs::path& to, const std::error_code& ec) {
  return systemError("rename " + from.string() + " to " + to.string(), ec.value());
}

// Creates one level only, so the parent folder must exist. A folder that is already there returns
// early and keeps its own permissions.
[[nodiscard]] Status makeDeviceDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok();
  // EEXIST is let through because the folder may have appeared since the check above; the next
  // check tells a folder from a file of that name.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(systemError("create folder " + dir.string(), errno));
  if (!fs::is_directory(dir, ec))
    return fail(systemError("create folder " + dir.string(), ENOTDIR));
  // mkdir leaves out what the umask forbids; the folder gets exactly 0755.
  fs::permissions(dir, static_cast<fs::perms>(0755), ec);
  return ok();
}

}  // namespace

bool isAutoProfile(std::string_view setting) {
  const std::string_view s = text::trim(setting);
  return s.empty() || text::equalFold(s, "auto");
}

bool isProfileFile(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  return text::equalFold(ext, ".yaml") || text::equalFold(ext, ".yml");
}

Result<std::string_view> shippedProfile(std::string_view name) {
  const std::string_view base = baseName(name);
  if (!base.empty()) {
    if (auto bytes = embedded::find(std::string(kEmbeddedFolder) + std::string(base)))
      return *bytes;
  }
  return fail(ErrorKind::NotFound, "no shipped profile " + std::string(base));
}

Result<bool> migrateDeviceDir() {
  const fs::path oldDir = exeDir() / "device";
  const fs::path newDir = deviceDir();
  std::error_code ec;
  if (!fs::is_directory(oldDir, ec)) return false;
  // Anything named "devices", even a dangling link, leaves both alone.
  if (fs::symlink_status(newDir, ec).type() != fs::file_type::not_found) return false;
  fs::rename(oldDir, newDir, ec);
  if (ec) return fail(renameError(oldDir, newDir, ec));
  return true;
}

Result<std::vector<std::string>> ensureDeviceProfiles() {
  const fs::path dir = deviceDir();
  if (auto made = makeDeviceDir(dir); !made) return fail(made.error());
  std::vector<std::string> written;
  std::vector<FileContent> files;
  for (std::string_view key : embedded::list(kEmbeddedFolder)) {
    const std::string name(key.substr(kEmbeddedFolder.size()));
    std::error_code ec;  // a file that cannot be looked up counts as missing
    if (fs::exists(dir / name, ec)) continue;
    // The key comes from embedded::list, so the lookup is dereferenced without a check.
    files.push_back({dir / name, *embedded::find(key), 0644});
    written.push_back(name);
  }
  // The missing files are collected first and written in one call; the names are returned only
  // when that call succeeds.
  if (auto st = writeFilesAtomic(files); !st) return fail(st.error());
  return written;
}

}  // namespace korvel
