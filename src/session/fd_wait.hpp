#pragma once
// Waiting on a file descriptor with an optional absolute deadline.
#include <optional>

#include "session/connection.hpp"

namespace korvel::session {

// Waits until fd reports one of events (or hang-up/error) or the deadline
// passes; without a deadline it waits as long as it takes. Returns 1 when
// ready, 0 when the deadline passed, -1 on failure with errno set.
int waitReady(int fd, short events, std::optional<Clock::time_point> deadline);

}  // namespace korvel::session
