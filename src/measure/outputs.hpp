#pragma once
// Switching the instrument's outputs: one channel, all off, all on (in the
// active setup's power-on/off sequences while one is active), each followed by
// a read-back where the profile can read output states, and the outputs-off
// step at the end of a logging run.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/action_result.hpp"
#include "core/context.hpp"
#include "measure/channel_states.hpp"
#include "measure/measurement.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

class Operations;

class OutputsService {
 public:
  OutputsService(const ServiceContext& ctx, ChannelStates& states, MeasurementService& measurement,
                 const SetupSource& setups)
      : ctx_(ctx), states_(states), measurement_(measurement), setups_(setups) {}

  void bind(Operations& ops);

  ActionResult SetOutput(int ch, bool on);
  ActionResult AllOutputsOff();
  ActionResult AllOutputsOn();
  // Switches the channels of each step in order (only those in allowed, when
  // given), each in a transaction of its own, and pauses WaitMs after each
  // step. Failures do not stop the sequence.
  void switchSequence(const std::vector<seqStep>& steps, bool on,
                      const std::set<int>* allowed = nullptr);
  // The outputs-off step at the end of a logging run (the program closing
  // during a run ends it the same way): with an active setup its power-off
  // sequence restricted to channels, whose pauses all apply; else output_off
  // to each of channels in ascending order, each in a transaction of its own.
  // Then waits 200 ms. Channels known to be off are left out by the caller;
  // the caller also marks the channels off.
  void switchOffForRunEnd(const std::set<int>& channels);
  // The known output states after reading them afresh.
  std::map<int, bool> GetChannelStates();
  // Switches the channel over from its cached state, without reading back;
  // the new state, false when refused.
  bool ToggleChannel(int ch);

 private:
  ServiceContext ctx_;
  ChannelStates& states_;
  MeasurementService& measurement_;
  const SetupSource& setups_;
};

}  // namespace korvel
