/*
 * Computes what a simulated supply output would show: defaultChannel picks the start values, and
 * measure() applies Ohm's law to a slowly varying load. A measurement of a live channel draws from
 * the Noise it is given and moves the channel's walk, so readings also depend on how many were
 * taken before.
 */
#include "sim/sim_channel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace korvel::sim {
namespace {

struct Row {
  double setV, setI, baseR;
};
// Three supplies in constant voltage and one (row 3) limiting its current.
constexpr std::array<Row, 4> kRows{
    {{5.0, 1.0, 10}, {12.0, 0.5, 40}, {3.3, 2.0, 1.5}, {24.0, 0.3, 120}}};

constexpr double kDefaultOvp = 33;

}  // namespace

SimChannel defaultChannel(int n, const ChannelLimits& limits) {
  // The rows repeat every four channels, so channel 5 starts like channel 1; n must be at least 1.
  const Row row = kRows[static_cast<std::size_t>((n - 1) % 4)];
  SimChannel c;
  c.setV = row.setV;
  c.setI = row.setI;
  c.baseR = row.baseR;
  c.period = 140 + 37.0 * n;
  c.on = true;
  if (limits.maxVoltage > 0 && c.setV > limits.maxVoltage) {
    // With a 20 V limit the 24 V row starts at 16 V, and its load becomes 16 / (0.6 * 0.3), about
    // 88.9 ohm.
    c.setV = std::round(0.8 * limits.maxVoltage * 10) / 10;
    // The load then draws 60 % of the row's current limit again.
    c.baseR = c.setV / (0.6 * row.setI);
  }
  if (limits.maxCurrent > 0 && c.setI > limits.maxCurrent) c.setI = limits.maxCurrent;
  c.ovp = limits.maxVoltage > 0 ? limits.maxVoltage : kDefaultOvp;
  c.ocp = limits.maxCurrent > 0 ? limits.maxCurrent : 1.5 * c.setI;
  return c;
}

double Noise::operator()(double x) {
  std::uniform_real_distribution<double> dist(-x, x);
  return dist(gen_);
}

Reading measure(SimChannel& c, int n, double t, Noise& noise) {
  if (!c.on || c.setV <= 0) return {false, std::abs(noise(0.002)), 0};

  c.walk = std::clamp(c.walk + noise(0.002), -0.03, 0.03);
  double r = (c.walk + 1 + 0.04 * std::sin(2 * std::numbers::pi * t / c.period + n)) * c.baseR;
  // A load step of 30 s in every 300 s, staggered by 40 s per channel.
  if (std::fmod(t + 40.0 * n, 300) >= 270) r *= 0.8;
  r = std::max(r, 0.001);

  const double icv = c.setV / r;
  Reading out;
  // At 3.3 V, 1.5 ohm would draw 2.2 A; a 2 A limit then holds the current and the voltage falls
  // to about 3 V.
  out.cc = icv > c.setI;
  const double kV = noise(0.0004), oV = noise(0.001), kI = noise(0.002), oI = noise(0.0003);
  if (out.cc) {
    out.voltage = r * c.setI * (1 + kV) + oV;
    out.current = c.setI * (1 + kI) + oI;
  } else {
    out.voltage = c.setV * (1 + kV) + oV;
    out.current = icv * (1 + kI) + oI;
  }
  // With a current limit near zero, the offset noise could push the reading below zero.
  out.current = std::max(out.current, 0.0);
  return out;
}

}  // namespace korvel::sim
