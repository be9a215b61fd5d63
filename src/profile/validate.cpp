// Problems of a profile. They are warnings: the profile is used anyway.
#include <re2/re2.h>

#include "base/text.hpp"
#include "profile/reply_decode.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

// Runs through all checks instead of stopping at the first problem, so the list follows the order
// of the checks and is empty when none of them objects.
std::vector<std::string> SCPIConfig::Validate() const {
  std::vector<std::string> problems;
  const std::string prefix = DisplayName() + ": ";
  auto report = [&](std::string_view text) { problems.push_back(prefix + std::string(text)); };

  const std::string mode = ChannelMode();
  if (mode == "select" && !HasCommand(SelectChannel))
    report("channel_mode select requires select_channel");
  // The comparison uses the trimmed, lower-cased mode, so " Inline " is accepted, while the
  // message quotes the text as written.
  if (mode != "" && mode != "inline" && mode != "select" && mode != "none")
    report("unknown channel_mode " + Device.ChannelMode);
  if (!normalizeStatusFormat(Device.StatusFormat).recognised)
    report("unknown status_format " + Device.StatusFormat);
  if (!text::trim(Device.IDNMatch).empty()) {
    // A pattern that does not compile still yields an object, whose ok() is false and whose
    // error() gives the reason.
    auto re = idnPattern_.get(Device.IDNMatch);
    if (!re->ok()) report("invalid idn_match: " + re->error());
  }
  if (!HasCommand(ReadIDN)) report("read_idn is empty");

  if (RegulationMode) {
    const RegulationDef& rm = *RegulationMode;
    // These two cases match those in which CanReadMode returns false for a present block, and at
    // most one of them is reported.
    if (rm.FromSetpoints && (!HasCommand(QueryVoltage) || !HasCommand(QueryCurrent)))
      report("regulation_mode from_setpoints requires query_voltage and query_current");
    else if (!rm.FromSetpoints && !HasCommand(rm.Command))
      report("regulation_mode needs a command or from_setpoints: true");
    if (!normalizeStatusFormat(rm.Format).recognised)
      report("regulation_mode: unknown format " + rm.Format);
  }

  if (mode == "inline") {
    // Inline mode never selects a channel beforehand, so a template without a channel placeholder
    // would not say which channel it means. Empty templates are skipped because their feature is
    // off.
    for (const std::string* tmpl : {&SetVoltage, &SetCurrent, &ReadVoltage, &ReadCurrent})
      if (HasCommand(*tmpl) && !addressesChannel(*tmpl))
        report("inline mode but template without {ch}: " + *tmpl);
  }
  return problems;
}

}  // namespace korvel
