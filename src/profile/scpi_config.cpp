/*
 * Turns the raw fields of a profile into the values other code works with: text is trimmed, and
 * blank or non-positive entries give way to a wider setting or a fixed default. The methods only
 * read the profile, so they can be called in any order and a result is computed anew on each call.
 * The capability checks judge by which templates are filled in, without asking the instrument.
 */
#include "profile/scpi_config.hpp"

#include "base/text.hpp"
#include "profile/reply_decode.hpp"

namespace korvel {

using text::trim;

namespace {
// The list entry for channel ch (1-based) when present and above 0, else fallback.
double channelOverride(const std::vector<double>& list, int ch, double fallback) {
  // The test for ch >= 1 is needed because 0 would pass the size test and then index before the
  // start. With the list {30, 0} and fallback 60, channel 1 gives 30, while channels 2 and 3 give
  // 60.
  if (ch >= 1 && static_cast<std::size_t>(ch) <= list.size() && list[ch - 1] > 0)
    return list[ch - 1];
  return fallback;
}

double orDefault(double value, double fallback) {
  // A NaN also ends up as the fallback, since it does not compare above 0.
  return value > 0 ? value : fallback;
}
}  // namespace

bool HasCommand(std::string_view tmpl) {
  return !trim(tmpl).empty();
}

ChannelLimits SCPIConfig::Limits(int ch) const {
  return {channelOverride(Device.ChannelMaxVoltage, ch, Device.MaxVoltage),
          channelOverride(Device.ChannelMaxCurrent, ch, Device.MaxCurrent)};
}

std::string SCPIConfig::ChannelName(int ch) const {
  if (ch >= 1 && static_cast<std::size_t>(ch) <= Device.ChannelNames.size()) {
    std::string_view name = trim(Device.ChannelNames[ch - 1]);
    // A blank entry counts as missing, so {"Main", " "} names channel 2 "2".
    if (!name.empty()) return std::string(name);
  }
  return std::to_string(ch);
}

std::string SCPIConfig::ChannelMode() const {
  return text::toLower(trim(Device.ChannelMode));
}

std::string SCPIConfig::DisplayName() const {
  std::string_view name = trim(Device.Name);
  return name.empty() ? Source : std::string(name);
}

std::chrono::milliseconds SCPIConfig::Settle() const {
  return std::chrono::milliseconds(SettleMs > 0 ? SettleMs : 100);
}

std::chrono::milliseconds SCPIConfig::SelectDelay() const {
  return std::chrono::milliseconds(Device.SelectDelayMs > 0 ? Device.SelectDelayMs : 50);
}

std::chrono::milliseconds SCPIConfig::CommandDelayMs() const {
  return std::chrono::milliseconds(Device.CommandDelayMs > 0 ? Device.CommandDelayMs : 0);
}

std::string SCPIConfig::StatusFormat(std::string_view override) const {
  // The view refers to the profile's own string or to the caller's text; nothing is copied until
  // the result is built.
  std::string_view chosen = trim(override).empty() ? Device.StatusFormat : override;
  return std::string(normalizeStatusFormat(chosen).form);
}

std::string SCPIConfig::NormalizeBool(std::string_view reply) const {
  return normalizeBool(reply, Device.BoolTrue, Device.BoolFalse);
}

bool SCPIConfig::CanReadOutputState() const {
  if (HasCommand(QueryOutputState)) return true;
  // Without a mapped bit the register could not tell the state of a channel, so the command alone
  // is not enough.
  return OutputStateFromStatus && HasCommand(OutputStateFromStatus->Command) &&
         !OutputStateFromStatus->Bits.empty();
}

bool SCPIConfig::CanReadMode() const {
  if (!RegulationMode) return false;
  // With FromSetpoints the Command is not looked at: both setpoints must be readable to be
  // compared with the readings.
  if (RegulationMode->FromSetpoints) return HasCommand(QueryVoltage) && HasCommand(QueryCurrent);
  return HasCommand(RegulationMode->Command);
}

bool SCPIConfig::TurnsOutputOnBeforeSet() const {
  return OutputOnBeforeSet.value_or(false);
}

double SCPIConfig::ToleranceV() const {
  return orDefault(VerifyToleranceV, 0.5);
}
double SCPIConfig::ToleranceA() const {
  return orDefault(VerifyToleranceA, 0.01);
}
double SCPIConfig::ToleranceOVP() const {
  return orDefault(VerifyToleranceOVP, 1.0);
}
double SCPIConfig::ToleranceOCP() const {
  return orDefault(VerifyToleranceOCP, 0.01);
}

}  // namespace korvel
