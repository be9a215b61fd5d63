/*
 * Reads a file in chunks of up to 64 KiB until read returns zero, so its length need not be known
 * beforehand.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace korvel {

Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(path.string(), errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Checked while reading, so an endless or growing file is cut off too.
      if (static_cast<size_t>(n) > maxBytes - content.size()) {
        ::close(fd);
        return fail(ErrorKind::Invalid, fmt::format("{}: file too large (more than {} bytes)",
                                                    path.string(), maxBytes));
      }
      // Appending only after the check keeps content.size() within maxBytes, so the subtraction
      // cannot wrap. With a limit of 10 and 8 bytes held, 2 more pass and 3 are refused.
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, since close may change errno.
      const int code = errno;
      ::close(fd);
      return fail(systemError(path.string(), code));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace korvel
