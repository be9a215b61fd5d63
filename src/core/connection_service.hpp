#pragma once
// Connection supervision: opening and identifying the instrument, watching
// it, and reconnecting with a growing back-off after a loss. Also the
// device's identity as the page asks for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connection_record.hpp"
#include "core/context.hpp"
#include "core/instrument_link.hpp"
#include "core/listeners.hpp"
#include "core/profile_chooser.hpp"
#include "core/wake_signal.hpp"

namespace korvel {

class Operations;
namespace sim {
class SimDevice;
}

// The error of an instrument that accepts the connection but never answers *IDN?.
extern const Error errNoIDN;

// The class of a connection error for the page: "timeout", "not_connected",
// "no_idn", "refused", "unreachable", "port_busy", "port_missing", "io", or
// empty for no error.
std::string classifyError(const Error* err);

// The wait before the next attempt after the n-th failure of a series (from 0).
std::chrono::seconds backoffDelay(int n);

class ConnectionService : public LinkHealth, public HealthSwitch, public ProfileReload {
 public:
  ConnectionService(const ServiceContext& ctx, InstrumentLink& link, ProfileChooser& profiles);
  ~ConnectionService() override;

  void bind(Operations& ops);
  // Told after each successful connection (set up before the loop starts).
  void listen(ConnectionListener& listener) { listeners_.push_back(&listener); }

  // The supervision loop; returns when stop is requested.
  void loop(std::stop_token stop);
  // Opens the configured connection (or the demo device) and identifies the
  // device; on success the profile may follow its reply and the init
  // commands are sent.
  [[nodiscard]] Status connectAndIdentify();
  // Drops the link (if any) for reason, marks the identity unconfirmed and
  // ends a retry wait at once.
  void Reconnect(std::string_view reason = "manual reconnect");
  // Drops a connected link ("device profile changed", identity no longer
  // confirmed), loads the configured profile again (a failure is the notice
  // "profile"), announces it and ends a retry wait at once.
  bool reapplyProfile() override;
  ConnectionInfo GetConnectionState() const;
  // The cached *IDN? reply, else a fresh one, else "Unknown".
  std::string deviceID();
  // deviceID, and tells the page whether the device is identified.
  std::string GetDeviceID();
  // "192.168.0.5:5025", "COM3 · 9600 baud", "USB 0403:6001" or the demo text.
  std::string resourceString() const;

  // A cycle with an answer resets the failure streak; after three without
  // one the device is asked for *IDN?: silence drops the link, an answer
  // raises the notice that it sends no readings.
  void answered() override;
  void unanswered() override;
  // While paused (a time-out measurement), cycles give no verdict.
  void pauseHealth(bool paused) override;
  int failStreak() const { return failStreak_.load(); }

 private:
  [[nodiscard]] Status connectDevice();
  std::string identify();
  std::string queryIdn();
  void probe(std::chrono::steady_clock::time_point& lastProbe);
  void changeState(const std::function<void(ConnectionInfo&)>& change);
  void emitConnection();

  ServiceContext ctx_;
  InstrumentLink& link_;
  ProfileChooser& profiles_;
  std::vector<ConnectionListener*> listeners_;
  ConnectionRecord record_;
  WakeSignal wake_;
  std::atomic<int> failStreak_{0};
  std::atomic<bool> healthPaused_{false};
  std::atomic<std::uint64_t> generation_{0};  // counts the reconnects asked for
  std::once_flag simOnce_;
  std::shared_ptr<sim::SimDevice> sim_;  // made once per run, on the first demo connect
};

}  // namespace korvel
