#pragma once
// One simulated output: its settings and the resistive load it feeds, and
// the electrical model that turns them into readings.
#include <random>

#include "profile/scpi_config.hpp"

namespace korvel::sim {

struct SimChannel {
  double setV = 0;     // voltage setpoint, V
  double setI = 0;     // current limit, A
  double ovp = 0;      // over-voltage protection level, V (never trips)
  double ocp = 0;      // over-current protection level, A (never trips)
  bool ocpOn = false;  // stored, not reported
  bool on = false;
  double baseR = 0;   // nominal load, ohm
  double walk = 0;    // relative load drift, within -0.03 … +0.03
  double period = 0;  // ripple period, s
};

// The start values of channel n (1-based), fitted into the channel's limits.
SimChannel defaultChannel(int n, const ChannelLimits& limits);

// The pseudo-random source of the model.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : gen_(seed) {}
  // Uniform in [-x, +x).
  double operator()(double x);

 private:
  std::mt19937_64 gen_;
};

struct Reading {
  bool cc = false;  // constant-current regulation
  double voltage = 0;
  double current = 0;
};

// Evaluates channel n at t seconds after the device was made; advances the
// load drift of a switched-on channel.
Reading measure(SimChannel& c, int n, double t, Noise& noise);

}  // namespace korvel::sim
