#pragma once
// The transport's error values. Callers test for them with
// Error::is(ErrorKind::...), which also sees them through wrapping.
#include "base/error.hpp"

namespace korvel::session {

inline const Error ErrNotConnected{ErrorKind::NotConnected, "not connected"};
inline const Error ErrTimeout{ErrorKind::Timeout, "timeout"};
inline const Error ErrIO{ErrorKind::IO, "i/o error"};

}  // namespace korvel::session
