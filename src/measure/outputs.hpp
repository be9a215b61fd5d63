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

namespace korvel {

class Operations;

// One step of a power-on or power-off sequence: channels switched back to
// back, then a pause before the next step.
struct seqStep {
  std::vector<int> Channels;  // in switching order; a channel listed twice is switched twice
  int WaitMs = 0;             // pause after the step; 0 or below: none
  std::string Text;           // the entry that produced the step
};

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
