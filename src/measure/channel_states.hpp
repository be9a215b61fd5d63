#pragma once
// The last known output state of each channel: whether it is on, and
// whether that was ever read back or set by this program. Shared by the
// measurement cycle, outputs and setpoints.
#include <map>
#include <shared_mutex>

#include "core/context.hpp"

namespace korvel {

struct OutputState {
  bool on = false;
  bool known = false;
};

class ChannelStates {
 public:
  explicit ChannelStates(Instrument& instrument) : instrument_(instrument) {}

  OutputState get(int ch) const;
  void set(int ch, OutputState state);
  // Changes only whether the channel is on.
  void setOn(int ch, bool on);
  // Channel → on, for the channels 1..count that were ever read or set.
  std::map<int, bool> onStates(int count) const;

  // The state read from the instrument with the profile's query or status
  // register; unknown without a connection or a readable reply.
  OutputState read(const SCPIConfig& profile, int ch);
  // Reads every channel the profile can read and keeps what is known.
  void refresh(const SCPIConfig& profile);

 private:
  Instrument& instrument_;
  mutable std::shared_mutex mu_;
  std::map<int, OutputState> states_;  // guarded by mu_
};

}  // namespace korvel
