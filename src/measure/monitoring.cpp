// The measurement cycle: every update interval, voltage, current and
// regulation mode of each channel, stored, shown and reported as health.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "measure/mode_reader.hpp"
#include "profile/reply_decode.hpp"

namespace korvel {

namespace {

// Any text other than exactly "ERR" counts, even when it holds no number; whitespace alone does
// not.
bool answered(std::string_view reply) {
  const auto first = reply.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && reply != "ERR";
}

// The value as the channel shows it, else the raw reply ("ERR" for none).
std::string displayText(std::optional<double> value, const std::string& raw, const char* unit) {
  if (value) return fmt::format("{:.3f} {}", *value, unit);
  return raw.empty() ? "ERR" : raw;
}

}  // namespace

// Waits before the first cycle too. Quit is noticed only in the wait, so a cycle already under way
// runs to its end.
void App::updateLoop() {
  for (;;) {
    // Read afresh each round, so a changed interval applies from the next wait; zero or less falls
    // back to 5 seconds.
    int interval = config().UpdateIntervalSec;
    if (interval <= 0) interval = 5;
    // The interval lies between the end of one cycle and the start of the
    // next: no catching up.
    if (conn.waitForQuit(std::chrono::seconds(interval))) return;
    if (!running || !supply_.Connected() || !idnOk) continue;

    const std::vector<ChannelReading> readings = measureOnce();
    if (logging) {
      std::function<void(const std::vector<ChannelReading>&)> log;
      {
        // The hook is copied under the lock and called outside it: a slow hook does not hold up
        // setLogCycle, and the hook may call setLogCycle itself without deadlock.
        std::lock_guard lock(hooksMu_);
        log = logCycle_;
      }
      if (log) log(readings);
    }
    emit("graph-refresh", nullptr);
  }
}

// Runs the channels one after another, each in its own transaction, and returns one reading per
// channel even when the replies failed.
std::vector<ChannelReading> App::measureOnce() {
  if (!supply_.Connected()) return {};
  const auto profile = scpi();
  const std::int64_t startMs = conn.nowMs();
  const auto started = std::chrono::steady_clock::now();
  modeReader modes(*this, *profile);
  const auto store = db();

  std::vector<ChannelReading> readings;
  int answers = 0;
  const int n = numChannels();
  for (int ch = 1; ch <= n; ++ch) {
    ChannelReading r{.Channel = ch, .VText = "ERR", .CText = "ERR"};
    onChannel(*profile, ch, [&](chTx& tx) {
      r.VText = tx.Query(profile->ReadVoltage);
      r.CText = tx.Query(profile->ReadCurrent);
    });
    const auto v = parseReplyFloat(r.VText);
    const auto c = parseReplyFloat(r.CText);
    // Voltage and current replies count separately; a single answer from one channel is enough to
    // mark the instrument alive.
    answers += answered(r.VText) + answered(r.CText);
    r.VOK = v.has_value();
    r.COK = c.has_value();
    r.Voltage = v.value_or(0);
    r.Current = c.value_or(0);
    // The mode may be worked out from both values, so a missing number, stored as 0, must not get
    // there.
    if (r.VOK && r.COK) r.Mode = modes.read(ch, r.Voltage, r.Current);
    readings.push_back(r);

    emit("channel-update",
         ChannelUpdate{ch, displayText(v, r.VText, "V"), displayText(c, r.CText, "A")});
    // A row needs both numbers, so the 0 of a failed reading never enters the database. A failed
    // insert is notified and the cycle goes on.
    if (r.VOK && r.COK && store) {
      if (auto inserted = store->InsertMeasurement(ch, r.Voltage, r.Current); !inserted)
        notify("error", "db", tr()->TrF("status.dberror", inserted.error().text()));
    }
  }

  if (answers > 0)
    markAlive();
  else
    markFailed();  // may probe the instrument, which counts into the cycle time

  std::int64_t count = 0;
  {
    std::unique_lock lock(readMu);
    // A silent cycle keeps the previous readings and their start time; only the duration and the
    // count move on.
    if (answers > 0) {
      lastReadings = readings;
      lastReadTimeMs = startMs;
    }
    lastCycleMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
    count = ++cycleCount;
  }
  // Runs on counts 3, 6, 9 and so on, after readMu is released, so readers are not blocked by it.
  if (count % 3 == 0 && answers > 0) refreshChannelStates(*profile);
  emitInstrumentState();
  return readings;
}

void App::appendGraphPoint(int ch, std::chrono::system_clock::time_point time, double voltage,
                           double current) {
  graphData.append(ch, {voltage, current, time});
}

// A copy that updateLoop took earlier may still run after this returns.
void App::setLogCycle(std::function<void(const std::vector<ChannelReading>&)> log) {
  std::lock_guard lock(hooksMu_);
  logCycle_ = std::move(log);
}

}  // namespace korvel
