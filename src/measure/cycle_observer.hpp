#pragma once
// The measurement cycle publishes each answered cycle to its observers
// (logging run, warnings, graph); they run on the measurement thread, in the
// order they were added, and must not block on instrument I/O of their own
// longer than their work needs.
#include <chrono>
#include <cstdint>
#include <vector>

#include "measure/readings.hpp"

namespace korvel {

struct AnsweredCycle {
  std::chrono::system_clock::time_point start;  // when the cycle began
  std::int64_t cycleMs = 0;                     // its duration
  std::vector<ChannelReading> readings;         // channels 1..N in order
};

class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  virtual void onCycle(const AnsweredCycle& cycle) = 0;
};

}  // namespace korvel
