// Channel count in use and the per-channel expansion of tables.
#include <fmt/format.h>

#include "profile/scpi_config.hpp"

namespace korvel {

ChannelCount SCPIConfig::EffectiveChannels(int configured) const {
  const int stated = Device.Channels;
  if (configured > 0) {
    if (stated > 0 && stated < configured)
      return {stated, fmt::format("channels: {} exceeds the {} channels of profile {} – using {}",
                                  configured, stated, DisplayName(), stated)};
    return {configured, ""};
  }
  return {stated > 0 ? stated : 3, ""};
}

namespace {
// Replaces every entry marked for_each_channel by n entries made by perChannel.
template <class Def, class MakeFn>
std::vector<Def> expandEach(const std::vector<Def>& defs, int n, MakeFn perChannel) {
  std::vector<Def> out;
  out.reserve(defs.size());
  for (const Def& def : defs) {
    if (!def.ForEachChannel) {
      out.push_back(def);
      continue;
    }
    for (int ch = 1; ch <= n; ++ch) {
      Def copy = def;
      copy.ForEachChannel = false;
      copy.Channel = ch;
      perChannel(copy, ch);
      out.push_back(std::move(copy));
    }
  }
  return out;
}
}  // namespace

SCPIConfig SCPIConfig::Expanded(int n) const {
  SCPIConfig out = *this;
  // The command stays a template: it is formatted for the channel when sent.
  out.Warnings = expandEach(Warnings, n, [this](WarningDef& w, int ch) {
    w.Label = FormatChannelCmd(w.Label, ch);
    w.Message = FormatChannelCmd(w.Message, ch);
  });
  out.MiscQueries = expandEach(
      MiscQueries, n, [this](MiscQueryDef& q, int ch) { q.Label = FormatChannelCmd(q.Label, ch); });
  return out;
}

}  // namespace korvel
