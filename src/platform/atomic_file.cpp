#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/read_file.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] Status makeFolders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(systemError("create folder " + dir.string(), ENOTDIR));
  }
  if (errno != ENOENT) return fail(systemError("create folder " + dir.string(), errno));
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto made = makeFolders(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(systemError("create folder " + dir.string(), errno));
  return ok();
}

[[nodiscard]] Status writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write " + name, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// The folder entry of a rename only lasts a crash once the folder itself is
// flushed. The new content is in place whether or not this succeeds, so a
// failure here is not reported as a failed write.
void syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto made = makeFolders(dir); !made) return made;

  std::string tmp = (dir / ".tmp-XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemError("create temporary file in " + dir.string(), errno));

  Status written = writeAll(fd, bytes, tmp);
  if (written && ::fsync(fd) != 0) written = fail(systemError("flush " + tmp, errno));
  if (written && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
    written = fail(systemError("set mode of " + tmp, errno));
  if (::close(fd) != 0 && written) written = fail(systemError("close " + tmp, errno));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0)
    written = fail(systemError("rename " + tmp + " to " + path.string(), errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  syncFolder(dir);
  return ok();
}

Status writeFileKeepingBackup(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto previous = readFile(path);
  if (previous) {
    fs::path backup = path;
    backup += ".bak";
    if (auto kept = writeFileAtomic(backup, *previous, mode); !kept) return kept;
  } else if (!previous.error().is(ErrorKind::NotFound)) {
    // Replacing a file whose content cannot be kept would lose it for good.
    return fail(previous.error());
  }
  return writeFileAtomic(path, bytes, mode);
}

}  // namespace korvel
