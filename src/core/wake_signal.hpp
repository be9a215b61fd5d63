#pragma once
// A wake-up that cuts a wait short (a manual reconnect during a retry wait).
// Wakes do not pile up: one stays pending until a wait takes it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace korvel {

class WakeSignal {
 public:
  // Waits for d: true when it passed or a wake came, false when stop was
  // requested.
  bool sleep(std::chrono::nanoseconds d, std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, d, [&] { return kick_; });
    kick_ = false;
    return !stop.stop_requested();
  }
  // Never blocks.
  void wake() {
    {
      std::lock_guard lock(mu_);
      kick_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool kick_ = false;  // guarded by mu_
};

}  // namespace korvel
