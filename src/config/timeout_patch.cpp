#include "config/timeout_patch.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include <string>

#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"

namespace korvel {
namespace {

constexpr unsigned kDefaultMode = 0644;

// The file keeps its permissions: after the settings tab wrote it owner-only
// (it may hold the SMTP password) it must not become readable by others.
unsigned currentMode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kDefaultMode;
  return static_cast<unsigned>(st.st_mode) & 07777;
}

}  // namespace

Status updateTimeoutInFile(const std::filesystem::path& path, int ms) {
  auto content = readFile(path);
  if (!content) return fail(content.error());
  static const RE2 kTimeoutLine(R"((?m)^(\s*timeout_ms:\s*)\d+)");
  const std::string rewrite = "\\1" + std::to_string(ms);
  if (RE2::GlobalReplace(&*content, kTimeoutLine, rewrite) == 0)
    return fail(ErrorKind::NotFound, "timeout_ms not found in " + path.filename().string());
  return writeFileAtomic(path, *content, currentMode(path));
}

}  // namespace korvel
