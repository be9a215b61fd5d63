#pragma once
// Opens a file, folder or web link with the desktop's default application.
// The opener runs as a child process with its arguments as a list (no shell
// reads them) and is not waited for; a reaper collects it when it ends so
// that no zombie stays behind.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace korvel {

class Launcher {
 public:
  // program is looked up on PATH when it holds no "/".
  explicit Launcher(std::string program = "xdg-open");
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts the opener with target as its one argument.
  [[nodiscard]] Status open(const std::string& target);

 private:
  void reap(std::stop_token stop);
  void collect();  // with mu_ held

  std::string program_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<pid_t> children_;
  std::jthread reaper_;
};

}  // namespace korvel
