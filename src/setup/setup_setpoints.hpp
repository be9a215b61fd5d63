#pragma once
// What an active setup means for setpoints: the order in which loading
// programs them, and the bound no setpoint of any path may exceed.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "i18n/translator.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

// One application of set values to a channel; absent values are not sent.
// Within one application the instrument gets voltage, current, OVP, OCP.
struct SetpointChange {
  int Channel = 0;
  std::optional<double> Voltage;
  std::optional<double> Current;
  std::optional<double> OVP;
  std::optional<double> OCP;
  bool operator==(const SetpointChange&) const = default;
};

struct LoadPlan {
  std::vector<SetpointChange> Changes;  // in sending order
  std::vector<std::string> Notes;       // automatic OVP levels, for the result's warnings
};

// The applications that load the setup, channel by channel in ascending
// order. presentVoltage holds the voltage setpoints read before loading (a
// channel missing counts as 0 V). Where the voltage rises and an OVP is to be
// sent, the OVP goes alone first, so the protection trips neither at the old
// nor at the new voltage.
LoadPlan loadPlan(const activeSetup& setup, const std::map<int, double>& presentVoltage,
                  const Translator& tr);

// The refusals of a voltage and a current for the channel under the setup's
// limits; empty when both are within them (or the setup bounds nothing).
std::vector<std::string> setupLimitMessages(const activeSetup& setup, int ch,
                                            const std::optional<double>& voltage,
                                            const std::optional<double>& current,
                                            const Translator& tr);

}  // namespace korvel
