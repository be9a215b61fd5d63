/*
 * Runs work in forked children so that a test can watch how a process ends. Both entry points fork
 * and then reap the child through waitFor. The kill variant also has the child write one byte to a
 * pipe per finished step, which tells the parent when to send SIGKILL.
 */
#include "support/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace korvel::test {

namespace {

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  return status;
}

}  // namespace

int runInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // _exit skips the exit handlers and stdio buffers that fork copied from the test process, so
  // none of them run or flush twice.
  if (pid == 0) ::_exit(body());
  const int status = waitFor(pid);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string killDuringStep(const std::function<Step()>& makeStep, int finished, double fraction) {
  int ticks[2];
  if (::pipe(ticks) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(ticks[0]);
    const Step step = makeStep();
    for (;;) {
      if (!step()) ::_exit(2);
      const char tick = 's';
      if (::write(ticks[1], &tick, 1) != 1) ::_exit(3);
    }
  }
  ::close(ticks[1]);
  std::string failure;
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration oneStep{};
  for (int i = 0; i < finished && failure.empty(); ++i) {
    char tick = 0;
    if (::read(ticks[0], &tick, 1) != 1) failure = "the child ended before it finished its steps";
    const auto now = std::chrono::steady_clock::now();
    oneStep = now - last;
    last = now;
  }
  // The last step's duration predicts the next one: if it took 40 ms, a fraction of 0.5 waits 20
  // ms, so the kill lands about midway through the following step.
  if (failure.empty() && fraction > 0) std::this_thread::sleep_for(oneStep * fraction);
  ::kill(pid, SIGKILL);
  const int status = waitFor(pid);
  ::close(ticks[0]);
  if (failure.empty() && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
    failure = "the child ended on its own";
  return failure;
}

}  // namespace korvel::test
