/*
 * Reads the system's wall clock, which can jump when it is adjusted.
 */
#include "base/clock.hpp"

#include <chrono>

namespace korvel {

std::int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace korvel
