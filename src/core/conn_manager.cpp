/*
 * Keeps the connection record and recent notices under one mutex and the wake and quit flags under
 * another, so waiting does not block readers of the state. Callers change the record through
 * setConn and get back the old state with the new record. The loop waits in sleep or waitForQuit;
 * wake ends only the first, stop ends both for good.
 */
#include "core/conn_manager.hpp"

#include <utility>

namespace korvel {

std::int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

connManager::connManager(NowMs now, double timeScale) : now_(std::move(now)), scale_(timeScale) {
  info_.SinceMs = now_();
}

std::chrono::nanoseconds connManager::scaled(std::chrono::nanoseconds d) const {
  // With a scale of 0.1 a wait of 30 s becomes 3 s; fractions of a nanosecond are cut off.
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(d.count()) * scale_));
}

std::optional<Notice> connManager::addNotice(std::string level, std::string code,
                                             std::string text) {
  const std::int64_t now = now_();
  std::lock_guard lock(mu_);
  if (!code.empty() && code != "status") {
    // Forget pairs whose window has passed, so the map stays small over a long run.
    std::erase_if(lastCode_, [&](const auto& e) { return now - e.second >= kDedupWindowMs; });
    // A suppressed repeat keeps the first time, so it does not extend the window: stored at 0 ms,
    // a repeat at 20000 is dropped and one at 30000 is stored again.
    auto [it, inserted] = lastCode_.try_emplace(code + "|" + text, now);
    if (!inserted) return std::nullopt;
  }
  notices_.push_back({std::move(level), std::move(code), std::move(text), now});
  while (notices_.size() > kMaxNotices) notices_.pop_front();
  return notices_.back();
}

std::vector<Notice> connManager::notices() const {
  std::lock_guard lock(mu_);
  return {notices_.begin(), notices_.end()};
}

connManager::StateChange connManager::setConn(const std::function<void(ConnectionInfo&)>& change) {
  std::lock_guard lock(mu_);
  StateChange result{info_.State, {}};
  // change runs with mu_ held, so it must not call methods such as info or addNotice, which lock
  // it again.
  change(info_);
  if (info_.State != result.oldState) info_.SinceMs = now_();
  result.info = info_;
  return result;
}

ConnectionInfo connManager::info() const {
  std::lock_guard lock(mu_);
  return info_;
}

connManager::Identity connManager::recordSuccess(const std::string& idn) {
  std::lock_guard lock(mu_);
  // Compared before the stored values are overwritten: replies A, A, B give {false, false}, {true,
  // false}, {true, true}.
  Identity id{everConnected_, !knownIDN_.empty() && knownIDN_ != idn};
  everConnected_ = true;
  knownIDN_ = idn;
  return id;
}

bool connManager::everConnected() const {
  std::lock_guard lock(mu_);
  return everConnected_;
}

bool connManager::sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(signalMu_);
  signalCv_.wait_for(lock, scaled(d), [&] { return kick_ || quit_; });
  // Cleared however the wait ended, so one wake cuts short one sleep; a wake raised beforehand
  // makes the next sleep return at once.
  kick_ = false;
  return !quit_;
}

void connManager::wake() {
  {
    std::lock_guard lock(signalMu_);
    // Set under the lock, so it cannot slip in between a waiter's test of the flag and its going
    // to sleep.
    kick_ = true;
  }
  signalCv_.notify_all();
}

void connManager::stop() {
  std::call_once(once_, [&] {
    {
      std::lock_guard lock(signalMu_);
      quit_ = true;
    }
    signalCv_.notify_all();
  });
}

bool connManager::stopped() const {
  std::lock_guard lock(signalMu_);
  return quit_;
}

bool connManager::waitForQuit(std::chrono::nanoseconds d) {
  std::unique_lock lock(signalMu_);
  // A wake notifies this wait too, but the condition ignores kick_, which stays pending for the
  // next sleep.
  return signalCv_.wait_for(lock, scaled(d), [&] { return quit_; });
}

}  // namespace korvel
