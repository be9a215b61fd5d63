#pragma once
// The stored connection state the page sees, and which device answered
// before (to tell a reconnect from a replaced device).
#include <functional>
#include <mutex>
#include <string>

#include "core/context.hpp"
#include "core/notice.hpp"

namespace korvel {

class ConnectionRecord {
 public:
  explicit ConnectionRecord(const Clock& clock) : clock_(clock) { info_.SinceMs = clock_.nowMs(); }

  struct StateChange {
    ConnState oldState;
    ConnectionInfo info;  // the record after the change
  };
  // Applies change to the stored record; SinceMs follows a change of State.
  StateChange change(const std::function<void(ConnectionInfo&)>& fn) {
    std::lock_guard lock(mu_);
    StateChange result{info_.State, {}};
    fn(info_);
    if (info_.State != result.oldState) info_.SinceMs = clock_.nowMs();
    result.info = info_;
    return result;
  }
  ConnectionInfo info() const {
    std::lock_guard lock(mu_);
    return info_;
  }

  struct Identity {
    bool connectedBefore = false;  // a connection had succeeded earlier
    bool differentDevice = false;  // an earlier connection left another reply
  };
  // Records a successful connection that identified the device by idn.
  Identity recordSuccess(const std::string& idn) {
    std::lock_guard lock(mu_);
    Identity id{everConnected_, !knownIdn_.empty() && knownIdn_ != idn};
    everConnected_ = true;
    knownIdn_ = idn;
    return id;
  }
  bool everConnected() const {
    std::lock_guard lock(mu_);
    return everConnected_;
  }

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  ConnectionInfo info_;         // guarded by mu_
  bool everConnected_ = false;  // guarded by mu_
  std::string knownIdn_;        // guarded by mu_
};

}  // namespace korvel
