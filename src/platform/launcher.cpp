#include "platform/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

extern char** environ;

namespace korvel {

Launcher::Launcher(std::string program)
    : program_(std::move(program)), reaper_([this](std::stop_token stop) { reap(stop); }) {}

Launcher::~Launcher() {
  reaper_.request_stop();
  reaper_.join();
  std::lock_guard lock(mu_);
  collect();
}

Status Launcher::open(const std::string& target) {
  std::vector<char*> argv{program_.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
      rc != 0)
    return fail(systemError("start " + program_, rc));
  {
    std::lock_guard lock(mu_);
    children_.push_back(pid);
  }
  cv_.notify_all();
  return ok();
}

void Launcher::collect() {
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void Launcher::reap(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (children_.empty())
      cv_.wait(lock, stop, [&] { return !children_.empty(); });
    else
      cv_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
    collect();
  }
}

}  // namespace korvel
