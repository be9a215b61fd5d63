#pragma once
// The Clock of the services, read from a NowMs (tests move it by hand).
#include <chrono>

#include "base/clock.hpp"
#include "core/context.hpp"

namespace korvel {

class MsClock : public Clock {
 public:
  explicit MsClock(NowMs now = systemNowMs) : now_(std::move(now)) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_()));
  }

 private:
  NowMs now_;
};

}  // namespace korvel
