#pragma once
// Numbers in simulated commands.
#include <cmath>
#include <optional>
#include <string_view>

#include "profile/text.hpp"

namespace korvel::sim {

// A setpoint or load value: a finite decimal number of at least 0.
inline std::optional<double> parseSetting(std::string_view s) {
  auto v = profile::parseReal(s);
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return v;
}

// A channel number in decimal; 0 (no channel) when it is none or absurdly large.
inline int parseChannel(std::string_view s) {
  auto v = profile::parseInt(s, 10);
  if (!v || *v < 0 || *v > 1'000'000) return 0;
  return static_cast<int>(*v);
}

}  // namespace korvel::sim
