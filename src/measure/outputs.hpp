#pragma once
// Switching the instrument's outputs: one channel, all off, all on, and the
// power-on/off sequences, each followed by a read-back where the profile can
// read output states.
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
  OutputsService(const ServiceContext& ctx, ChannelStates& states, MeasurementService& measurement)
      : ctx_(ctx), states_(states), measurement_(measurement) {}

  void bind(Operations& ops);

  ActionResult SetOutput(int ch, bool on);
  ActionResult AllOutputsOff();
  ActionResult AllOutputsOn();
  // Switches the channels of each step in order (only those in allowed, when
  // given), each in a transaction of its own, and pauses WaitMs after each
  // step. Failures do not stop the sequence.
  void switchSequence(const std::vector<seqStep>& steps, bool on,
                      const std::set<int>* allowed = nullptr);
  // The known output states after reading them afresh.
  std::map<int, bool> GetChannelStates();
  // Switches the channel over from its cached state, without reading back;
  // the new state, false when refused.
  bool ToggleChannel(int ch);

 private:
  ServiceContext ctx_;
  ChannelStates& states_;
  MeasurementService& measurement_;
};

}  // namespace korvel
