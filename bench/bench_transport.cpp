// Query round trips through PowerSupply against what the transport must
// spend on each: a plain socket round trip to the same loopback instrument
// plus the listening window of 1 ms that removes unasked input before each
// query. The counter ratio_to_floor is the PowerSupply time per query
// divided by that floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "session/power_supply.hpp"
#include "support/instrument_double.hpp"
#include "support/raw_round_trip.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kQuery = "MEAS:VOLT?";
constexpr int kBaselineRoundTrips = 2000;
constexpr double kListeningWindowNs = 1e6;

korvel::test::Handler instrument() {
  return korvel::test::cannedReplies({{kQuery, "12.345"}});
}

void BM_QueryRoundTrip(benchmark::State& state) {
  korvel::test::InstrumentDouble dev(instrument());
  const double rawNs = korvel::test::rawRoundTripNs(dev.port(), kQuery, kBaselineRoundTrips);

  korvel::session::PowerSupply ps;
  if (!ps.ConnectEthernet(korvel::test::InstrumentDouble::host(), dev.port())) {
    state.SkipWithError("connect failed");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    auto reply = ps.QueryE(kQuery);
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
  const double queryNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  state.counters["raw_ns"] = rawNs;
  state.counters["query_ns"] = queryNs;
  state.counters["floor_ns"] = rawNs + kListeningWindowNs;
  state.counters["ratio_to_floor"] = queryNs / (rawNs + kListeningWindowNs);
}
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
