#include "session/fd_wait.hpp"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace korvel::session {

namespace {

// One timer per thread, armed at the deadline of each wait. A poll time-out
// is rounded up by the thread's timer slack (50 µs by default) on top of
// the wake-up itself; a timer descriptor fires at its time, which keeps a
// 1 ms listening window close to 1 ms.
class DeadlineTimer {
 public:
  DeadlineTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}
  ~DeadlineTimer() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Arms the timer at deadline (the steady clock is CLOCK_MONOTONIC); a
  // new arming also clears an expiry nobody read. -1 when there is no timer.
  int arm(Clock::time_point deadline) {
    if (fd_ < 0) return -1;
    const auto ns = deadline.time_since_epoch().count();
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return -1;
    return fd_;
  }

 private:
  int fd_;
};

static_assert(std::is_same_v<Clock, std::chrono::steady_clock>);

}  // namespace

int waitReady(int fd, short events, std::optional<Clock::time_point> deadline) {
  thread_local DeadlineTimer timer;
  const int timerFd = deadline ? timer.arm(*deadline) : -1;
  for (;;) {
    timespec ts{};
    const timespec* timeout = nullptr;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
      if (left <= std::chrono::nanoseconds::zero()) return 0;
      // Without a timer, the poll's own time-out ends the wait.
      if (timerFd < 0) {
        ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        timeout = &ts;
      }
    }
    pollfd p[2] = {{fd, events, 0}, {timerFd, POLLIN, 0}};
    const int r = ::ppoll(p, timerFd >= 0 ? 2 : 1, timeout, nullptr);
    if (r > 0 && p[0].revents != 0) return 1;
    if (r > 0) return 0;  // the timer fired
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace korvel::session
