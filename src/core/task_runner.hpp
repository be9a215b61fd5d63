#pragma once
// The Tasks of the services: every loop and background task runs on a thread
// owned here; stop() raises quit (every wait ends, every loop's stop token is
// requested) and join() waits for them all.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"

namespace korvel {

class TaskRunner : public Tasks {
 public:
  // Every wait lasts its duration times timeScale (tests run the waits faster).
  TaskRunner(Notices& notices, double timeScale) : notices_(notices), scale_(timeScale) {}
  ~TaskRunner() override;  // stops and joins

  void forever(std::string name, std::function<void(std::stop_token)> loop) override;
  void background(std::string name, std::function<void()> task) override;
  bool wait(std::chrono::nanoseconds d) override;
  bool quitting() const override;
  std::chrono::nanoseconds scaled(std::chrono::nanoseconds d) const override;
  std::stop_token quitToken() const override { return quitSource_.get_token(); }

  // Raises quit; later forever and background calls start nothing.
  void stop();
  // Waits for every thread; call after stop().
  void join();

 private:
  // Runs fn; a failure becomes the notice "internal" (and a line on stdout).
  void guarded(const std::string& name, const std::function<void()>& fn);

  Notices& notices_;
  const double scale_;

  mutable std::mutex quitMu_;
  std::condition_variable quitCv_;
  bool quit_ = false;  // guarded by quitMu_
  std::stop_source quitSource_;

  std::mutex threadsMu_;
  std::vector<std::jthread> threads_;        // guarded by threadsMu_
  std::set<std::thread::id> finishedTasks_;  // background tasks that ended, not yet joined
};

}  // namespace korvel
