// Channel transactions of the application object and the cache of each
// channel's output state.
#include "core/app.hpp"
#include "profile/reply_decode.hpp"

namespace korvel {

// Runs fn within one Do call on the bus, with the channel bound into the transaction. Without a
// connection fn is not called at all, so callers set their fallback result beforehand.
void App::onChannel(const SCPIConfig& profile, int ch, const std::function<void(chTx&)>& fn) {
  if (!supply_.Connected()) return;
  supply_.Do([&](session::Bus& b) {
    chTx tx{b, profile, ch};
    fn(tx);
  });
}

std::string App::queryOn(const SCPIConfig& profile, int ch, std::string_view tmpl) {
  std::string reply = "ERR";
  onChannel(profile, ch, [&](chTx& tx) { reply = tx.Query(tmpl); });
  return reply;
}

// The profile's own query takes precedence over the status register. When that query gives no
// usable word the state is unknown; the register is not tried as a second source.
App::OutputState App::readOutputState(const SCPIConfig& profile, int ch) {
  if (!supply_.Connected()) return {};
  if (HasCommand(profile.QueryOutputState)) {
    const std::string word = profile.NormalizeBool(queryOn(profile, ch, profile.QueryOutputState));
    // "ON" gives on and known, any other non-empty word off and known, an empty word unknown.
    return {word == "ON", !word.empty()};
  }
  const auto& fromStatus = profile.OutputStateFromStatus;
  if (!fromStatus || !HasCommand(fromStatus->Command)) return {};
  const auto bit = fromStatus->Bits.find(ch);
  if (bit == fromStatus->Bits.end()) return {};
  // One register for all channels: sent as written, no selection.
  const auto value =
      parseRegister(supply_.Query(fromStatus->Command), profile.StatusFormat(fromStatus->Format));
  if (!value) return {};
  return {registerBit(*value, bit->second), true};
}

void App::refreshChannelStates(const SCPIConfig& profile) {
  if (!supply_.Connected() || !profile.CanReadOutputState()) return;
  const int n = numChannels();
  for (int ch = 1; ch <= n; ++ch) {
    const OutputState state = readOutputState(profile, ch);
    if (!state.known) continue;
    // Locked per channel and only after the query, so readers of the cache do not wait for the
    // instrument. An unknown reading leaves the earlier entry as it was.
    std::unique_lock lock(stateMu);
    channelOn[ch] = state.on;
    channelKnown[ch] = true;
  }
}

// Entries above the present channel count are left out: with 1, 2 and 3 cached and a count of 2,
// only 1 and 2 are returned. A channel without an entry is absent, not off.
std::map<int, bool> App::GetChannelStates() {
  refreshChannelStates(*scpi());
  const int n = numChannels();
  std::shared_lock lock(stateMu);
  std::map<int, bool> states;
  for (const auto& [ch, on] : channelOn)
    if (ch <= n) states[ch] = on;
  return states;
}

// Returns the new state, and false as well when the request is refused. The direction comes from
// the cache, not from a query: a channel with no entry counts as off, so its first toggle sends
// OutputOn.
bool App::ToggleChannel(int ch) {
  if (!supply_.Connected() || !idnOk.load() || ch < 1 || ch > numChannels()) return false;
  bool wasOn = false;
  {
    std::shared_lock lock(stateMu);
    const auto it = channelOn.find(ch);
    wasOn = it != channelOn.end() && it->second;
  }
  const auto profile = scpi();
  onChannel(*profile, ch,
            [&](chTx& tx) { tx.Command(wasOn ? profile->OutputOff : profile->OutputOn); });
  std::unique_lock lock(stateMu);
  channelOn[ch] = !wasOn;
  channelKnown[ch] = true;
  return !wasOn;
}

}  // namespace korvel
