/*
 * Runs named loops and one-off tasks on their own threads and turns their exceptions into notices.
 * stop() only asks the threads to end; join() waits for them, so the destructor calls both in that
 * order. Where both locks are needed, threadsMu_ is taken before quitMu_.
 */
#include "core/task_runner.hpp"

#include <cstdio>
#include <exception>

#include "platform/thread_name.hpp"

namespace korvel {

TaskRunner::~TaskRunner() {
  stop();
  join();
}

std::chrono::nanoseconds TaskRunner::scaled(std::chrono::nanoseconds d) const {
  // A scale of 0.01 turns 1 s into 10 ms; fractions of a nanosecond are cut off.
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(d.count()) * scale_));
}

bool TaskRunner::wait(std::chrono::nanoseconds d) {
  std::unique_lock lock(quitMu_);
  // True means the full time passed; false means quitting, at once if quit_ was already set.
  return !quitCv_.wait_for(lock, scaled(d), [&] { return quit_; });
}

bool TaskRunner::quitting() const {
  std::lock_guard lock(quitMu_);
  return quit_;
}

void TaskRunner::stop() {
  {
    std::lock_guard lock(quitMu_);
    quit_ = true;
  }
  quitCv_.notify_all();
  quitSource_.request_stop();
  std::lock_guard lock(threadsMu_);
  for (std::jthread& t : threads_) t.request_stop();
}

void TaskRunner::join() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threadsMu_);
    // Joining happens outside the lock, because an ending task needs threadsMu_ to record its id.
    threads.swap(threads_);
    finishedTasks_.clear();
  }
  threads.clear();  // joins
}

void TaskRunner::forever(std::string name, std::function<void(std::stop_token)> loop) {
  std::lock_guard lock(threadsMu_);
  // Checked under threadsMu_: a thread added here is still reached by the sweep in stop(), and
  // none starts after it.
  if (quitting()) return;
  threads_.emplace_back(
      [this, name = std::move(name), loop = std::move(loop)](std::stop_token stop) {
        nameThisThread(name);
        for (;;) {
          guarded(name, [&] { loop(stop); });
          // A loop that returns or throws is started again after a scaled second, until quitting.
          if (!wait(std::chrono::seconds(1))) return;
        }
      });
}

void TaskRunner::background(std::string name, std::function<void()> task) {
  std::lock_guard lock(threadsMu_);
  if (quitting()) return;
  // Join the tasks that have ended, so a long run does not pile up threads.
  std::erase_if(threads_, [this](std::jthread& t) {
    // Erasing the id as well matters because the system may give it to a later thread. The join is
    // short, since recording the id is the task's last step.
    if (!finishedTasks_.erase(t.get_id())) return false;
    t.join();
    return true;
  });
  threads_.emplace_back([this, name = std::move(name), task = std::move(task)] {
    nameThisThread(name);
    guarded(name, task);
    std::lock_guard done(threadsMu_);
    finishedTasks_.insert(std::this_thread::get_id());
  });
}

void TaskRunner::guarded(const std::string& name, const std::function<void()>& fn) {
  std::string failure;
  // An exception leaving a thread function would terminate the whole program.
  try {
    fn();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (failure.empty()) return;
  std::printf("panic in %s: %s\n", name.c_str(), failure.c_str());
  std::fflush(stdout);
  notices_.notify(NoticeLevel::Error, "internal", "internal error in " + name + ": " + failure);
}

}  // namespace korvel
