/*
 * Converts the results of a cycle into the JSON sent to the page; the key names are set here,
 * apart from the member names, so renaming a key breaks the page. The instrument state's channel
 * list is converted through the overload for a single channel.
 */
#include "measure/readings.hpp"

#include <nlohmann/json.hpp>

namespace korvel {

void to_json(nlohmann::json& j, const ChannelUpdate& update) {
  j = {{"channel", update.Channel},
       {"voltageText", update.VoltageText},
       {"currentText", update.CurrentText}};
}

// The flags go along because a voltage or current of 0 may also mean that no number was read.
void to_json(nlohmann::json& j, const ChannelState& state) {
  j = {{"channel", state.Channel}, {"voltage", state.Voltage}, {"current", state.Current},
       {"vOk", state.VOK},         {"cOk", state.COK},         {"vRaw", state.VRaw},
       {"cRaw", state.CRaw},       {"output", state.Output},   {"outputKnown", state.OutputKnown},
       {"mode", state.Mode}};
}

void to_json(nlohmann::json& j, const InstrumentState& state) {
  j = {{"timeMs", state.TimeMs},   {"cycleMs", state.CycleMs},     {"monitoring", state.Monitoring},
       {"logging", state.Logging}, {"connected", state.Connected}, {"channels", state.Channels}};
}

}  // namespace korvel
