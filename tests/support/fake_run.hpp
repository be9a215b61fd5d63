#pragma once
// A logging run the test switches on and off by hand.
#include <atomic>

#include "measure/run_guard.hpp"

namespace korvel::test {

class FakeRun : public RunGuard {
 public:
  bool runActive() const override { return active.load(); }
  void stopRun() override { ++stops; }

  std::atomic<bool> active{false};
  std::atomic<int> stops{0};
};

}  // namespace korvel::test
