/*
 * Runs the periodic measurement and shares its results. The loop waits, then one cycle reads
 * voltage and current of each channel, stores valid pairs, updates the health record and keeps the
 * latest readings under a lock. After that the page gets a snapshot and the observers get the
 * finished cycle. Monitoring can be switched from other threads through a flag that the loop
 * checks after each wait.
 */
#include "measure/measurement.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "i18n/printf_format.hpp"
#include "i18n/translator.hpp"
#include "measure/mode_reader.hpp"
#include "profile/channel_tx.hpp"
#include "profile/reply_decode.hpp"

namespace korvel {
namespace {

// The value as the channel shows it, else the raw reply ("ERR" for none).
std::string displayText(std::optional<double> value, const std::string& raw, const char* unit) {
  // 1.5 with unit "V" becomes "1.500 V"; a reply that is not a number is shown as received.
  if (value) return fmt::format("{:.3f} {}", *value, unit);
  return raw.empty() ? "ERR" : raw;
}

}  // namespace

void MeasurementService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetInstrumentState", [this](const json&) { return json(GetInstrumentState()); });
  ops.bind("SetMonitoring",
           [this](const json& args) { return json(SetMonitoring(arg<bool>(args, 0, "on"))); });
  ops.bind("ToggleMonitoring", [this](const json&) { return json(ToggleMonitoring()); });
  ops.bind("IsRunning", [this](const json&) { return json(monitoring()); });
}

bool MeasurementService::logging() const {
  // Loaded once, so the null check and the call use the same guard. Without a guard no run is
  // active.
  const RunGuard* guard = guard_.load();
  return guard && guard->runActive();
}

std::int64_t MeasurementService::cycleCount() const {
  std::shared_lock lock(readMu_);
  return cycleCount_;
}

void MeasurementService::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Read anew in each round, so a changed interval applies from the next wait on.
    int interval = ctx_.config.get()->UpdateIntervalSec;
    if (interval <= 0) interval = 5;
    // The interval lies between the end of one cycle and the start of the
    // next: no catching up.
    if (!ctx_.tasks.wait(std::chrono::seconds(interval))) return;
    // Skipping comes after the wait, so a paused or disconnected loop idles for an interval
    // instead of spinning.
    if (!running_ || !ctx_.instrument.connected() || !ctx_.instrument.identified()) continue;
    measureOnce();
    ctx_.events.emit("graph-refresh", nullptr);
  }
}

// Without a connection nothing is counted, stored or published. Otherwise the cycle runs to its
// end even when no reply is usable.
std::vector<ChannelReading> MeasurementService::measureOnce() {
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected()) return {};
  const auto profile = instrument.profile();
  // Warning queries wait while the cycle runs: it is delayed by at most the
  // one in progress.
  auto first = instrument.foreground();
  const auto start = ctx_.clock.now();
  const std::int64_t startMs = ctx_.clock.nowMs();
  // The duration is taken from the steady clock, which clock adjustments do not affect; the other
  // two values are time stamps.
  const auto started = std::chrono::steady_clock::now();
  modeReader modes(instrument, states_, *profile);
  const auto store = store_.get();

  std::vector<ChannelReading> readings;
  int answers = 0;
  const int n = instrument.channels();
  for (int ch = 1; ch <= n; ++ch) {
    // "ERR" stands for a missing reply and remains if the transaction does not run.
    ChannelReading r{.Channel = ch, .VText = "ERR", .CText = "ERR"};
    instrument.onChannel(*profile, ch, [&](chTx& tx) {
      r.VText = tx.Query(profile->ReadVoltage);
      r.CText = tx.Query(profile->ReadCurrent);
    });
    const auto v = parseReplyFloat(r.VText);
    const auto c = parseReplyFloat(r.CText);
    // One reply is enough for the cycle to count as answered, even if its partner failed.
    answers += answered(r.VText) + answered(r.CText);
    r.VOK = v.has_value();
    r.COK = c.has_value();
    r.Voltage = v.value_or(0);
    r.Current = c.value_or(0);
    // The mode is read only with both values present, since both are passed to the reader.
    if (r.VOK && r.COK) r.Mode = modes.read(ch, r.Voltage, r.Current);
    readings.push_back(r);

    if (ctx_.events.listening())
      ctx_.events.emit("channel-update", ChannelUpdate{ch, displayText(v, r.VText, "V"),
                                                       displayText(c, r.CText, "A")});
    // Incomplete pairs are not stored, because the zeros filled in above would look like
    // measurements. A failed insert is reported and the cycle goes on.
    if (r.VOK && r.COK && store) {
      if (auto inserted = store->InsertMeasurement(ch, r.Voltage, r.Current); !inserted)
        ctx_.notices.notify(NoticeLevel::Error, "db",
                            ctx_.texts.tr()->TrF("status.dberror", inserted.error().text()));
    }
  }

  if (answers > 0)
    health_.answered();
  else
    health_.unanswered();  // may probe the instrument, which counts into the cycle time

  std::int64_t count = 0;
  std::int64_t cycleMs = 0;
  {
    std::unique_lock lock(readMu_);
    // After an unanswered cycle the last good readings and their time stay visible, while cycle
    // time and count still advance.
    if (answers > 0) {
      lastReadings_ = readings;
      lastReadTimeMs_ = startMs;
    }
    cycleMs = lastCycleMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    count = ++cycleCount_;
  }
  // Output states are read back after cycles 3, 6, 9 and so on, to spare the instrument queries.
  // If cycle 6 went unanswered, the next chance is cycle 9.
  if (count % 3 == 0 && answers > 0) states_.refresh(*profile);
  // Released before the page and the observers are served, so their work does not hold up waiting
  // warning queries. The state refresh above still belongs to the reserved stretch.
  first.reset();
  emitInstrumentState();
  // Observers receive this cycle's own readings, failed ones included, not the last good ones kept
  // for the page.
  publish({start, cycleMs, readings, answers > 0});
  return readings;
}

void MeasurementService::publish(const MeasuredCycle& cycle) {
  for (CycleObserver* observer : observers_) observer->onCycle(cycle);
}

InstrumentState MeasurementService::GetInstrumentState() const {
  const Instrument& instrument = ctx_.instrument;
  InstrumentState state;
  state.Monitoring = running_;
  state.Logging = logging();
  state.Connected = instrument.connected() && instrument.identified();

  // Copied under the lock so that the snapshot is built without holding it; the output states are
  // locked separately inside states_.
  std::vector<ChannelReading> readings;
  {
    std::shared_lock lock(readMu_);
    readings = lastReadings_;
    state.CycleMs = lastCycleMs_;
    state.TimeMs = lastReadTimeMs_;
  }

  const int n = instrument.channels();
  for (int ch = 1; ch <= n; ++ch) {
    const OutputState output = states_.get(ch);
    ChannelState c{.Channel = ch, .Output = output.on, .OutputKnown = output.known};
    for (const ChannelReading& r : readings) {
      if (r.Channel != ch) continue;
      c.Voltage = r.Voltage;
      c.Current = r.Current;
      c.VOK = r.VOK;
      c.COK = r.COK;
      c.VRaw = r.VText;
      c.CRaw = r.CText;
      // A mode read before the output went off no longer holds.
      if (!(c.OutputKnown && !c.Output)) c.Mode = r.Mode;
      break;
    }
    state.Channels.push_back(std::move(c));
  }
  return state;
}

void MeasurementService::emitInstrumentState() {
  // Headless, the state would be built and converted every cycle for nobody.
  if (!ctx_.events.listening()) return;
  ctx_.events.emit("measurement", GetInstrumentState());
}

bool MeasurementService::SetMonitoring(bool on) {
  // Recorded before the check, so a refused request also shows in the trail.
  ctx_.trail.action("SetMonitoring", formatPrintfOf("on=%v", on));
  if (logging() && !on) return true;
  running_ = on;
  ctx_.notices.status(ctx_.texts.tr()->Tr(on ? "status.monitoring" : "status.stopped"));
  ctx_.events.emit("monitoring-state", on);
  emitInstrumentState();
  return on;
}

std::string MeasurementService::ToggleMonitoring() {
  ctx_.trail.action("ToggleMonitoring", "");
  const bool on = !running_.load();
  running_ = on;
  const auto tr = ctx_.texts.tr();
  ctx_.notices.status(tr->Tr(on ? "status.monitoring" : "status.stopped"));
  ctx_.events.emit("monitoring-state", on);
  // The returned text is the button's next action: once monitoring is on, it offers to stop.
  return tr->Tr(on ? "btn.stopmon" : "btn.startmon");
}

void MeasurementService::connected() {
  // Refreshed first, so that the snapshot sent next already carries the output states that could
  // be read.
  states_.refresh(*ctx_.instrument.profile());
  emitInstrumentState();
}

}  // namespace korvel
