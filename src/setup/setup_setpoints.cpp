/*
 * Turns a compiled setup into an ordered list of changes for the device and checks single values
 * against the setup's limits. Nothing is sent from here: the caller applies the changes in the
 * order given.
 */
#include "setup/setup_setpoints.hpp"

namespace korvel {

namespace {

// Equal to the limit within rounding noise still passes.
constexpr double kLimitSlack = 1e-9;

}  // namespace

LoadPlan loadPlan(const activeSetup& setup, const std::map<int, double>& presentVoltage,
                  const Translator& tr) {
  LoadPlan plan;
  for (const auto& [ch, entry] : setup.Def.Channels) {
    std::optional<double> ovp = entry.OVP;
    // An automatic level replaces the channel's own OVP and is noted for the user.
    if (const auto automatic = setup.AutoOVP.find(ch); automatic != setup.AutoOVP.end()) {
      ovp = automatic->second;
      plan.Notes.push_back(tr.TrF("setup.note.autoovp", ch, automatic->second));
    }
    if (!entry.Voltage && !entry.Current && !ovp && !entry.OCP) continue;
    const auto present = presentVoltage.find(ch);
    const double before = present == presentVoltage.end() ? 0 : present->second;
    // From 5 V to 12 V with OVP 13, the first change carries only OVP 13 and the second the 12 V.
    // From 12 V down to 5 V with OVP 6, one change is enough: the voltage is sent before the OVP,
    // so 6 V never meets the old 12 V.
    if (entry.Voltage && ovp && before < *entry.Voltage) {
      plan.Changes.push_back({ch, std::nullopt, std::nullopt, ovp, std::nullopt});
      plan.Changes.push_back({ch, entry.Voltage, entry.Current, std::nullopt, entry.OCP});
    } else {
      plan.Changes.push_back({ch, entry.Voltage, entry.Current, ovp, entry.OCP});
    }
  }
  return plan;
}

std::vector<std::string> setupLimitMessages(const activeSetup& setup, int ch,
                                            const std::optional<double>& voltage,
                                            const std::optional<double>& current,
                                            const Translator& tr) {
  std::vector<std::string> messages;
  const auto found = setup.Limits.find(ch);
  if (found == setup.Limits.end()) return messages;
  const chLimit& limit = found->second;
  // A limit of 0 or less means no bound. Voltage and current are checked separately, so one call
  // can give two messages.
  if (voltage && limit.V > 0 && *voltage > limit.V + kLimitSlack)
    messages.push_back(tr.TrF("error.limit.setup", "V", *voltage, limit.V, "V", setup.Name));
  if (current && limit.A > 0 && *current > limit.A + kLimitSlack)
    messages.push_back(tr.TrF("error.limit.setup", "A", *current, limit.A, "A", setup.Name));
  return messages;
}

}  // namespace korvel
