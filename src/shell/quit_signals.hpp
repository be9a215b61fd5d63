#pragma once
// SIGINT and SIGTERM as a request to quit: while an object of this class
// lives, either signal calls its callback on a thread of its own (where it
// may lock and notify, which a signal handler may not).
#include <signal.h>

#include <functional>
#include <memory>
#include <thread>

#include "base/error.hpp"

namespace korvel {

class QuitSignals {
 public:
  // Only one may live at a time (programming fault otherwise). Fails when
  // the system has no pipe to spare.
  [[nodiscard]] static Result<std::unique_ptr<QuitSignals>> install(std::function<void()> onQuit);
  ~QuitSignals();  // restores the previous handlers
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  QuitSignals(int readFd, int writeFd, std::function<void()> onQuit);

  int readFd_ = -1;
  int writeFd_ = -1;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  std::jthread watcher_;
};

}  // namespace korvel
