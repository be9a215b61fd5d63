#pragma once
// Wall-clock time as the program reads it: Unix milliseconds from a function
// that tests can replace.
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/context.hpp"

namespace korvel {

// Milliseconds since 1970-01-01 UTC.
using NowMs = std::function<std::int64_t()>;
std::int64_t systemNowMs();

// The Clock of the services, read from a NowMs.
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
