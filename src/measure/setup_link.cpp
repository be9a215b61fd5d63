/*
 * Turns setpoint readings into a map by channel and setup changes into setpoint requests, passing
 * on the problems the setpoints service reports.
 */
#include "measure/setup_link.hpp"

namespace korvel {

std::map<int, PresentChannel::Setpoints> SetupLink::presentSetpoints() {
  std::map<int, PresentChannel::Setpoints> present;
  // A channel with a read error gets no entry, so it is missing from the map instead of showing as
  // 0 V.
  for (const ChannelSetValue& value : setpoints_.GetChannelSetValues())
    if (value.error.empty()) present[value.channel] = {value.voltage, value.current};
  return present;
}

std::vector<std::string> SetupLink::apply(const SetpointChange& change) {
  // Filled by position: the order must match ChannelSettings, since swapped values would still
  // compile.
  return setpoints_.applySettings(
      {change.Channel, change.Voltage, change.Current, change.OVP, change.OCP});
}

}  // namespace korvel
