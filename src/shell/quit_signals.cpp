/*
 * Turns SIGINT and SIGTERM into bytes on a pipe, which a watcher thread reads to run the quit
 * callback outside the signal handler. The handler finds the pipe through one global descriptor,
 * which the constructor claims before it installs the handlers. The destructor puts the old
 * handlers back first, then ends the watcher with a stop byte on the same pipe.
 */
#include "shell/quit_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace korvel {
namespace {

constexpr char kSignalled = 's';
constexpr char kStop = 'x';

// The pipe's write end for the handler; -1 while no QuitSignals lives.
std::atomic<int> gWriteFd{-1};

extern "C" void onQuitSignal(int) {
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const char c = kSignalled;
    [[maybe_unused]] const auto n = ::write(fd, &c, 1);
  }
  // The interrupted code may be about to read errno, which write() can change.
  errno = saved;
}

}  // namespace

Result<std::unique_ptr<QuitSignals>> QuitSignals::install(std::function<void()> onQuit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("quit signals: pipe", errno));
  return std::unique_ptr<QuitSignals>(new QuitSignals(fds[0], fds[1], std::move(onQuit)));
}

QuitSignals::QuitSignals(int readFd, int writeFd, std::function<void()> onQuit)
    : readFd_(readFd), writeFd_(writeFd) {
  int expected = -1;
  if (!gWriteFd.compare_exchange_strong(expected, writeFd_)) {
    ::close(readFd_);
    ::close(writeFd_);
    // A throwing constructor gets no destructor call, so both descriptors had to be closed first.
    throw std::logic_error("two QuitSignals at once");
  }
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previousInt_);
  ::sigaction(SIGTERM, &action, &previousTerm_);

  watcher_ = std::jthread([fd = readFd_, onQuit = std::move(onQuit)] {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
      char c = 0;
      const auto n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kStop) return;
      onQuit();
    }
  });
}

QuitSignals::~QuitSignals() {
  ::sigaction(SIGINT, &previousInt_, nullptr);
  ::sigaction(SIGTERM, &previousTerm_, nullptr);
  gWriteFd.store(-1);
  const char c = kStop;
  [[maybe_unused]] const auto n = ::write(writeFd_, &c, 1);
  // Signal bytes queued before the stop byte still call onQuit, so what it uses must live until
  // this join.
  watcher_.join();
  ::close(readFd_);
  ::close(writeFd_);
}

}  // namespace korvel
