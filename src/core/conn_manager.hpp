#pragma once
// The connection manager: the stored connection state, the user notices with
// their de-duplication, and the two signals of the connection loop: a wake-up
// that cuts a retry wait short and the quit signal of shut-down.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/notice.hpp"

namespace korvel {

// Milliseconds since 1970-01-01 UTC.
using NowMs = std::function<std::int64_t()>;
std::int64_t systemNowMs();

class connManager {
 public:
  static constexpr std::size_t kMaxNotices = 100;
  static constexpr std::int64_t kDedupWindowMs = 30'000;

  // now gives the wall clock of notices and the connection record; every
  // wait lasts its duration times timeScale (tests run the waits faster).
  explicit connManager(NowMs now = systemNowMs, double timeScale = 1.0);

  std::int64_t nowMs() const { return now_(); }
  std::chrono::nanoseconds scaled(std::chrono::nanoseconds d) const;

  // Stores a notice stamped now, unless a notice with the same code and text
  // (code neither empty nor "status") was stored less than 30 s ago. Returns
  // the stored notice, or nothing when it was suppressed.
  std::optional<Notice> addNotice(std::string level, std::string code, std::string text);
  // Oldest first, at most kMaxNotices.
  std::vector<Notice> notices() const;

  struct StateChange {
    std::string oldState;
    ConnectionInfo info;  // the record after the change
  };
  // Applies change to the stored record; SinceMs follows a change of State.
  StateChange setConn(const std::function<void(ConnectionInfo&)>& change);
  ConnectionInfo info() const;

  struct Identity {
    bool connectedBefore = false;  // a connection had succeeded earlier
    bool differentDevice = false;  // an earlier connection left another reply
  };
  // Records a successful connection that identified the device by idn.
  Identity recordSuccess(const std::string& idn);
  bool everConnected() const;

  // Waits for d (scaled): true when it passed or a wake came, false when
  // quit is raised.
  bool sleep(std::chrono::nanoseconds d);
  // Leaves one pending wake unless one is already pending; never blocks.
  void wake();
  // Raises quit; only the first call has an effect.
  void stop();
  bool stopped() const;
  // Waits for d (scaled), cut short only by quit: true when quit is raised.
  bool waitForQuit(std::chrono::nanoseconds d);

 private:
  NowMs now_;
  double scale_;

  mutable std::mutex mu_;
  ConnectionInfo info_;
  std::deque<Notice> notices_;
  std::map<std::string, std::int64_t> lastCode_;
  bool everConnected_ = false;
  std::string knownIDN_;

  mutable std::mutex signalMu_;
  std::condition_variable signalCv_;
  bool kick_ = false;
  bool quit_ = false;
  std::once_flag once_;
};

}  // namespace korvel
