/*
 * Turns a comma-separated fault list into a checked plan and draws faults from it. Parsing starts
 * from the plan's defaults and stops at the first bad item. A FaultDice keeps its own copy of the
 * plan and one generator, which both next and garbage advance, so a run repeats only if it makes
 * the same calls in the same order.
 */
#include "sim/sim_faults.hpp"

#include <charconv>

#include "base/text.hpp"

namespace korvel::sim {
namespace {

// True only when the whole of s is one number that fits T, so "5ms", an empty value and an
// overflowing one all fail.
template <class T>
bool readNumber(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<FaultPlan> parseFaultPlan(std::string_view spec) {
  FaultPlan plan;
  auto bad = [&](std::string_view item, std::string_view why) {
    return std::unexpected(
        Error(ErrorKind::Invalid, "--faults: " + std::string(item) + ": " + std::string(why)));
  };
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view item = text::trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return bad(item, "expected key=value");
    const std::string key = text::toLower(text::trim(item.substr(0, eq)));
    const std::string_view value = text::trim(item.substr(eq + 1));
    if (key == "delay") {
      long long ms = 0;
      if (!readNumber(value, ms) || ms < 0 || ms > 3'600'000) return bad(item, "not 0…3600000 ms");
      plan.delay = std::chrono::milliseconds(ms);
    } else if (key == "seed") {
      if (!readNumber(value, plan.seed)) return bad(item, "not a whole number");
    } else {
      double* p = key == "slow"         ? &plan.slow
                  : key == "drop"       ? &plan.drop
                  : key == "garbage"    ? &plan.garbage
                  : key == "disconnect" ? &plan.disconnect
                                        : nullptr;
      if (!p) return bad(item, "unknown fault (slow, drop, garbage, disconnect, delay, seed)");
      // The negated range also refuses NaN, which from_chars can parse.
      if (!readNumber(value, *p) || !(*p >= 0 && *p <= 1)) return bad(item, "not a probability");
    }
  }
  if (plan.slow + plan.drop + plan.garbage + plan.disconnect > 1 + 1e-9)
    return std::unexpected(
        Error(ErrorKind::Invalid, "--faults: the probabilities add up to more than 1"));
  return plan;
}

// The factor is odd, so different connection numbers give different seeds even though the product
// wraps modulo 2^64.
FaultDice::FaultDice(const FaultPlan& plan, std::uint64_t connection)
    : plan_(plan), gen_(plan.seed + connection * 0x9E3779B97F4A7C15ULL) {}

// The top 53 bits fit a double exactly, so the result can be 0 but never 1.
double FaultDice::uniform() {
  return static_cast<double>(gen_() >> 11) * 0x1.0p-53;
}

Fault FaultDice::next() {
  double x = uniform();
  const std::pair<double, Fault> faults[] = {{plan_.slow, Fault::Slow},
                                             {plan_.drop, Fault::Drop},
                                             {plan_.garbage, Fault::Garbage},
                                             {plan_.disconnect, Fault::Disconnect}};
  // Each probability takes the next slice of the range: with slow 0.1 and drop 0.05, a draw of
  // 0.12 misses slow, becomes 0.02 and falls into drop.
  for (const auto& [p, fault] : faults) {
    if (x < p) return fault;
    x -= p;
  }
  return Fault::None;
}

std::string FaultDice::garbage() {
  std::string bytes(1 + gen_() % 32, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(gen_() & 0xFF);
    // A line feed would end the garbage line early.
    if (c == '\n') c = '~';
  }
  return bytes;
}

}  // namespace korvel::sim
