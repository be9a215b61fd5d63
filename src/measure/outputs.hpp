#pragma once
// One step of a power-on or power-off sequence: channels switched back to
// back, then a pause before the next step.
#include <string>
#include <vector>

namespace korvel {

struct seqStep {
  std::vector<int> Channels;  // in switching order; a channel listed twice is switched twice
  int WaitMs = 0;             // pause after the step; 0 or below: none
  std::string Text;           // the entry that produced the step
};

}  // namespace korvel
