// Placeholder substitution and the channel-selection rule.
#include <fmt/format.h>

#include <algorithm>

#include "profile/scpi_config.hpp"
#include "profile/text.hpp"

namespace korvel {

bool addressesChannel(std::string_view tmpl) {
  return tmpl.find("{ch}") != std::string_view::npos ||
         tmpl.find("{chname}") != std::string_view::npos;
}

std::string SCPIConfig::FormatChannelCmd(std::string_view tmpl, int ch) const {
  if (ch <= 0) return std::string(tmpl);
  // The closing brace keeps "{ch}" from matching inside "{chname}". Names go in second, so a
  // "{ch}" within a channel's name is not replaced.
  std::string out = profile::replaceAll(tmpl, "{ch}", std::to_string(ch));
  return profile::replaceAll(out, "{chname}", ChannelName(ch));
}

std::string SCPIConfig::FormatSelectChannel(int ch) const {
  return FormatChannelCmd(SelectChannel, ch);
}

std::string SCPIConfig::FormatCommand(std::string_view tmpl, int ch, int decimals,
                                      double value) const {
  // A negative decimals prints none: 1.5 gives "1.500" with 3 and "2" with -1.
  const std::string text = fmt::format("{:.{}f}", value, std::clamp(decimals, 0, 17));
  return profile::replaceAll(FormatChannelCmd(tmpl, ch), "{value}", text);
}

std::string SCPIConfig::FormatToggleCmd(int ch, bool on) const {
  return FormatChannelCmd(on ? OutputOn : OutputOff, ch);
}

// One template that names its channel is enough to make this false for the whole list. Outside the
// inline and none modes, "VOLT {value}" alone needs the selection; together with "OUTP{ch} ON" it
// does not.
bool SCPIConfig::NeedsSelect(std::initializer_list<std::string_view> templates) const {
  if (!HasCommand(SelectChannel)) return false;
  const std::string mode = ChannelMode();
  if (mode == "inline" || mode == "none") return false;
  return std::none_of(templates.begin(), templates.end(), addressesChannel);
}

}  // namespace korvel
