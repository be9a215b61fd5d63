/*
 * Keeps a locked table of output states per channel and fills it from the instrument. Refreshing
 * goes through the channels in turn, reads each one and stores only the states that could be
 * determined. The instrument is queried without holding the lock, so other threads can use the
 * table during slow replies.
 */
#include "measure/channel_states.hpp"

#include <mutex>

#include "profile/reply_decode.hpp"
#include "profile/scpi_config.hpp"
#include "session/power_supply.hpp"

namespace korvel {

OutputState ChannelStates::get(int ch) const {
  std::shared_lock lock(mu_);
  const auto it = states_.find(ch);
  return it == states_.end() ? OutputState{} : it->second;
}

void ChannelStates::set(int ch, OutputState state) {
  std::unique_lock lock(mu_);
  states_[ch] = state;
}

// A channel without an entry gets one here with known still false; an existing entry keeps its
// known flag.
void ChannelStates::setOn(int ch, bool on) {
  std::unique_lock lock(mu_);
  states_[ch].on = on;
}

std::map<int, bool> ChannelStates::onStates(int count) const {
  std::shared_lock lock(mu_);
  std::map<int, bool> out;
  for (const auto& [ch, state] : states_)
    if (ch <= count) out[ch] = state.on;
  return out;
}

// Only returns what it read; storing it is up to the caller, as refresh does.
OutputState ChannelStates::read(const SCPIConfig& profile, int ch) {
  if (!instrument_.connected()) return {};
  if (HasCommand(profile.QueryOutputState)) {
    const std::string word =
        profile.NormalizeBool(instrument_.queryOn(profile, ch, profile.QueryOutputState));
    return {word == "ON", !word.empty()};
  }
  const auto& fromStatus = profile.OutputStateFromStatus;
  if (!fromStatus || !HasCommand(fromStatus->Command)) return {};
  const auto bit = fromStatus->Bits.find(ch);
  // A channel the profile maps to no bit stays unknown, and the register is not queried for it.
  if (bit == fromStatus->Bits.end()) return {};
  // One register for all channels: sent as written, no selection.
  const auto value = parseRegister(instrument_.supply().Query(fromStatus->Command),
                                   profile.StatusFormat(fromStatus->Format));
  if (!value) return {};
  return {registerBit(*value, bit->second), true};
}

// A channel whose reading fails keeps its last stored state instead of falling back to unknown.
void ChannelStates::refresh(const SCPIConfig& profile) {
  if (!instrument_.connected() || !profile.CanReadOutputState()) return;
  const int n = instrument_.channels();
  for (int ch = 1; ch <= n; ++ch)
    if (const OutputState state = read(profile, ch); state.known) set(ch, state);
}

}  // namespace korvel
