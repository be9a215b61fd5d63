#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/read_file.hpp"
#include "platform/unique_fd.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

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

Status makeFolders(const fs::path& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(systemError("create folder " + dir.string(), ENOTDIR));
  }
  if (errno != ENOENT) return fail(systemError("create folder " + dir.string(), errno));
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto made = makeFolders(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return fail(systemError("create folder " + dir.string(), errno));
  return ok();
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  const FileContent file{path, bytes, mode};
  return writeFilesAtomic({&file, 1});
}

Status writeFilesAtomic(std::span<const FileContent> files) {
  const auto folderOf = [](const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
  };
  // The temporary files written so far, each with its target, and the
  // folders they are in.
  std::vector<std::pair<std::string, const fs::path*>> written;
  std::vector<fs::path> folders;
  const auto dropTemporaries = [&written](std::size_t from) {
    for (std::size_t i = from; i < written.size(); ++i) ::unlink(written[i].first.c_str());
  };
  const bool one = files.size() == 1;
  for (const FileContent& file : files) {
    const fs::path dir = folderOf(file.path);
    Status step = makeFolders(dir, 0755);
    std::string tmp = (dir / ".tmp-XXXXXX").string();
    const int fd = step ? ::mkostemp(tmp.data(), O_CLOEXEC) : -1;
    if (step && fd < 0) step = fail(systemError("create temporary file in " + dir.string(), errno));
    if (fd >= 0) {
      step = writeAll(fd, file.bytes, tmp);
      // A single file is flushed on its own; several at once below.
      if (step && one && ::fsync(fd) != 0) step = fail(systemError("flush " + tmp, errno));
      if (step && ::fchmod(fd, static_cast<mode_t>(file.mode)) != 0)
        step = fail(systemError("set mode of " + tmp, errno));
      if (::close(fd) != 0 && step) step = fail(systemError("close " + tmp, errno));
      if (!step) ::unlink(tmp.c_str());
    }
    if (!step) {
      dropTemporaries(0);
      return step;
    }
    written.emplace_back(std::move(tmp), &file.path);
    if (std::ranges::find(folders, dir) == folders.end()) folders.push_back(dir);
  }
  // One flush of a file system costs what one file's flush costs; a flush
  // per file made seeding a new program folder take most of a start.
  if (!one) {
    for (const fs::path& dir : folders) {
      const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder || ::syncfs(folder.get()) != 0) {
        const Error err = systemError("flush the files in " + dir.string(), errno);
        dropTemporaries(0);
        return fail(err);
      }
    }
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto& [tmp, path] = written[i];
    if (::rename(tmp.c_str(), path->c_str()) != 0) {
      const Error err = systemError("rename " + tmp + " to " + path->string(), errno);
      dropTemporaries(i);
      for (const fs::path& dir : folders) syncFolder(dir);
      return fail(err);
    }
  }
  for (const fs::path& dir : folders) syncFolder(dir);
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
