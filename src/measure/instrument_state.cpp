// The instrument snapshot for the page and the monitoring switch.
#include <nlohmann/json.hpp>

#include "core/app.hpp"

namespace korvel {

// Combines the last readings with the cached output states without querying the instrument. Each
// lock covers its own data and the two are not held together, so readings and states may come from
// slightly different moments.
InstrumentState App::GetInstrumentState() {
  InstrumentState state;
  state.Monitoring = running;
  state.Logging = logging;
  state.Connected = supply_.Connected() && idnOk;

  std::vector<ChannelReading> readings;
  {
    std::shared_lock lock(readMu);
    readings = lastReadings;
    state.CycleMs = lastCycleMs;
    state.TimeMs = lastReadTimeMs;
  }

  const int n = numChannels();
  std::shared_lock lock(stateMu);
  // A channel without a reading still appears, with the default values of ChannelState.
  for (int ch = 1; ch <= n; ++ch) {
    ChannelState c{.Channel = ch};
    if (auto it = channelOn.find(ch); it != channelOn.end()) c.Output = it->second;
    if (auto it = channelKnown.find(ch); it != channelKnown.end()) c.OutputKnown = it->second;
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

void App::emitInstrumentState() {
  if (!context()) return;
  emit("measurement", GetInstrumentState());
}

bool App::SetMonitoring(bool on) {
  // A logging run needs the measurements, so a request to stop is ignored meanwhile and true is
  // returned.
  if (logging && !on) return true;
  // Set before the snapshot is sent below, which reports this flag.
  running = on;
  emitStatus(tr()->Tr(on ? "status.monitoring" : "status.stopped"));
  emit("monitoring-state", on);
  emitInstrumentState();
  return on;
}

}  // namespace korvel
