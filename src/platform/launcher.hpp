#pragma once
// Opens a file, folder or web link with the desktop's default application.
// The opener runs as a child process with its arguments as a list (no shell
// reads them). A desktop's opener hands the target to the application and
// exits at once, with a failure when it found none: that verdict is awaited
// for a short while. An opener still running by then is running the
// application itself; a reaper collects it when it ends so that no zombie
// stays behind.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace korvel {

class Launcher {
 public:
  static constexpr std::chrono::milliseconds kVerdictWait{2000};

  // program is looked up on PATH when it holds no "/".
  explicit Launcher(std::string program = "xdg-open",
                    std::chrono::milliseconds verdictWait = kVerdictWait);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts the opener with target as its one argument; fails when it cannot
  // be started or ends with a failure within the verdict wait.
  [[nodiscard]] Status open(const std::string& target);
  // Starts the opener without awaiting its verdict, for a caller that has
  // nobody to tell it to; fails only when it cannot be started.
  [[nodiscard]] Status start(const std::string& target);

 private:
  [[nodiscard]] Result<pid_t> spawn(const std::string& target);
  // The opener's exit status when it ends within the verdict wait (it is
  // then collected), else nothing.
  std::optional<int> awaitVerdict(pid_t pid) const;
  void handToReaper(pid_t pid);
  void reap(std::stop_token stop);
  void collect();  // with mu_ held

  std::string program_;
  std::chrono::milliseconds verdictWait_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<pid_t> children_;
  std::jthread reaper_;
};

}  // namespace korvel
