#pragma once
// The measurement cycle: every update interval, voltage, current and
// regulation mode of each channel, stored, shown, reported as the link's
// health and published to the cycle observers; and the monitoring switch.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/listeners.hpp"
#include "core/store_link.hpp"
#include "measure/channel_states.hpp"
#include "measure/cycle_observer.hpp"
#include "measure/readings.hpp"
#include "measure/run_guard.hpp"

namespace korvel {

class Operations;

class MeasurementService : public ConnectionListener {
 public:
  MeasurementService(const ServiceContext& ctx, ChannelStates& states, LinkHealth& health,
                     const StoreLink& store)
      : ctx_(ctx), states_(states), health_(health), store_(store) {}

  void bind(Operations& ops);
  // Set up before the loop starts; observers outlive the service's loop.
  void addObserver(CycleObserver& observer) { observers_.push_back(&observer); }
  // The logging run, once there is one; null for none.
  void setRunGuard(RunGuard* guard) { guard_ = guard; }
  RunGuard* runGuard() const { return guard_.load(); }

  // Sleeps the update interval, then runs one cycle while monitoring is on
  // and the instrument is connected and identified; returns on quit.
  void loop(std::stop_token stop);
  // One cycle over every channel: readings, database rows, "channel-update"
  // and "measurement" events, health report, observers (also when nothing
  // answered). Empty, and nothing published, without a connection.
  std::vector<ChannelReading> measureOnce();

  InstrumentState GetInstrumentState() const;
  // Emits "measurement" with the instrument state.
  void emitInstrumentState();
  // Switches monitoring and returns the state in force: switching off is
  // refused during a logging run.
  bool SetMonitoring(bool on);
  // Switches monitoring over; the caption of the button that switches back.
  std::string ToggleMonitoring();
  bool monitoring() const { return running_.load(); }
  // Switches monitoring without telling the page (start-up).
  void setMonitoringQuietly(bool on) { running_ = on; }
  bool logging() const;
  std::int64_t cycleCount() const;

  // After a connection: the output states are read and shown.
  void connected() override;
  bool judgesLink() const override { return monitoring(); }

 private:
  void publish(const MeasuredCycle& cycle);

  ServiceContext ctx_;
  ChannelStates& states_;
  LinkHealth& health_;
  const StoreLink& store_;
  std::vector<CycleObserver*> observers_;
  std::atomic<RunGuard*> guard_{nullptr};
  std::atomic<bool> running_{false};

  // The last cycle that got an answer, and the cycle count.
  mutable std::shared_mutex readMu_;
  std::vector<ChannelReading> lastReadings_;  // guarded by readMu_
  std::int64_t lastReadTimeMs_ = 0;           // its start, Unix ms; 0 before the first
  std::int64_t lastCycleMs_ = 0;              // duration of the last cycle, answered or not
  std::int64_t cycleCount_ = 0;
};

}  // namespace korvel
