#pragma once
// The measurement cycle publishes each cycle that ran to its observers
// (logging run, warnings, graph), answered or not: a logging run writes a
// row per channel for every cycle and checks its end after each one, while
// warnings look only at answered cycles. Observers run on the measurement
// thread, in the order they were added, and must not block on instrument I/O
// of their own longer than their work needs.
#include <chrono>
#include <cstdint>
#include <vector>

#include "measure/readings.hpp"

namespace korvel {

struct MeasuredCycle {
  std::chrono::system_clock::time_point start;  // when the cycle began
  std::int64_t cycleMs = 0;                     // its duration
  std::vector<ChannelReading> readings;         // channels 1..N in order
  bool answered = false;                        // at least one reply was neither empty nor "ERR"
};

class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  virtual void onCycle(const MeasuredCycle& cycle) = 0;
};

}  // namespace korvel
