/*
 * Turns an errno value into an Error whose kind can be tested without knowing the code, which is
 * kept as its sysCode. Codes outside the listed groups stay Other.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace korvel {

Error systemError(std::string_view prefix, int code) {
  ErrorKind kind = ErrorKind::Other;
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO: kind = ErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = ErrorKind::Permission; break;
    case ETIMEDOUT:
    // A socket read with a receive time-out reports its expiry as EAGAIN.
    case EAGAIN: kind = ErrorKind::Timeout; break;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN: kind = ErrorKind::Unreachable; break;
    default: break;
  }
  std::string text(prefix);
  if (!text.empty()) text += ": ";
  text += std::strerror(code);
  return Error(kind, std::move(text), code);
}

}  // namespace korvel
