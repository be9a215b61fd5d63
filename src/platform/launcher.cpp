/*
 * Starts an opener process for a target and makes sure its exit is collected. open waits a limited
 * time for the exit status, while start does not wait; both pass a child that may still be running
 * to a background thread through children_, which mu_ guards. A pid is waited for either by
 * awaitVerdict or by the reaper, never by both at once.
 */
#include "platform/launcher.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace korvel {

namespace {

// What xdg-open's exit statuses mean.
std::string_view openerFailure(int status) {
  switch (status) {
    case 1: return "the command line was refused";
    case 2: return "the target does not exist";
    case 3: return "no application was found for it";
    case 4: return "the application failed";
    default: return "it failed";
  }
}

}  // namespace

// reaper_ is declared last, so the mutex, condition variable and list exist before its thread
// starts using them.
Launcher::Launcher(std::string program, std::chrono::milliseconds verdictWait)
    : program_(std::move(program)),
      verdictWait_(verdictWait),
      reaper_([this](std::stop_token stop) { reap(stop); }) {}

// Joins before the last collect. Children still running are neither waited for nor ended.
Launcher::~Launcher() {
  reaper_.request_stop();
  reaper_.join();
  std::lock_guard lock(mu_);
  collect();
}

Result<pid_t> Launcher::spawn(const std::string& target) {
  std::vector<char*> argv{program_.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc is reported and not errno.
  if (int rc = ::posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
      rc != 0)
    return fail(systemError("start " + program_, rc));
  return pid;
}

Status Launcher::start(const std::string& target) {
  const auto pid = spawn(target);
  if (!pid) return fail(pid.error());
  handToReaper(*pid);
  return ok();
}

Status Launcher::open(const std::string& target) {
  const auto pid = spawn(target);
  if (!pid) return fail(pid.error());
  const std::optional<int> status = awaitVerdict(*pid);
  // No status means the child was not collected here, so the reaper must take it.
  if (!status) {
    handToReaper(*pid);
    return ok();
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return ok();
  const std::string how = WIFEXITED(*status)
                              ? std::string(openerFailure(WEXITSTATUS(*status))) +
                                    " (exit status " + std::to_string(WEXITSTATUS(*status)) + ")"
                              : "it was ended by signal " + std::to_string(WTERMSIG(*status));
  return fail(Error(ErrorKind::Other, program_ + " could not open " + target + ": " + how));
}

std::optional<int> Launcher::awaitVerdict(pid_t pid) const {
  // A process descriptor becomes readable when the child ends. Without one
  // (an old kernel) the verdict is not awaited.
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + verdictWait_;
  for (;;) {
    // Recomputed on each pass, so an interrupted poll does not lengthen the wait. Rounding up
    // keeps a rest of 0.4 ms from becoming a zero timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{process.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    return status;
  }
}

void Launcher::handToReaper(pid_t pid) {
  {
    std::lock_guard lock(mu_);
    children_.push_back(pid);
  }
  cv_.notify_all();
}

void Launcher::collect() {
  // Zero means still running. A collected pid and a failed call both drop the entry, so no pid is
  // retried for good.
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void Launcher::reap(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    // Sleeps without a timeout while the list is empty and otherwise checks every 200 ms. Both
    // waits release mu_ and end early on a stop request.
    if (children_.empty())
      cv_.wait(lock, stop, [&] { return !children_.empty(); });
    else
      cv_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
    collect();
  }
}

}  // namespace korvel
