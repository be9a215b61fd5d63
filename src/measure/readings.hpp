#pragma once
// What one measurement cycle produces and what the page receives of it.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace korvel {

// One channel's result of one cycle.
struct ChannelReading {
  int Channel = 0;     // 1-based
  double Voltage = 0;  // volts; 0 when the reply held no number
  double Current = 0;  // amperes; 0 when the reply held no number
  bool VOK = false;    // the voltage reply held a number
  bool COK = false;
  std::string VText;  // the reply as received: "ERR" after an I/O error, "" after an empty one
  std::string CText;
  std::string Mode;  // "CC", "CV", "UR", or "" when not read or not recognised
};

// Payload of "channel-update": the texts the channel shows.
struct ChannelUpdate {
  int Channel = 0;
  std::string VoltageText;
  std::string CurrentText;
};
void to_json(nlohmann::json& j, const ChannelUpdate& update);

// One channel as the page sees it.
struct ChannelState {
  int Channel = 0;
  double Voltage = 0;
  double Current = 0;
  bool VOK = false;
  bool COK = false;
  std::string VRaw;
  std::string CRaw;
  bool Output = false;       // the output is switched on
  bool OutputKnown = false;  // read back or set by this program at least once
  std::string Mode;
};
void to_json(nlohmann::json& j, const ChannelState& state);

// Payload of "measurement" and result of GetInstrumentState.
struct InstrumentState {
  std::int64_t TimeMs = 0;   // start of the last answered cycle, Unix ms; 0 before the first
  std::int64_t CycleMs = 0;  // duration of the last cycle
  bool Monitoring = false;
  bool Logging = false;
  bool Connected = false;              // connected and identified
  std::vector<ChannelState> Channels;  // channels 1..N in order
};
void to_json(nlohmann::json& j, const InstrumentState& state);

}  // namespace korvel
