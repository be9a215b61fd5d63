#include "session/fd_wait.hpp"

#include <poll.h>

#include <cerrno>

namespace korvel::session {

int waitReady(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    timespec ts{};
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
      if (left <= std::chrono::nanoseconds::zero()) return 0;
      ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, deadline ? &ts : nullptr, nullptr);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace korvel::session
