// One measurement cycle of the four channels of the "select" profile against
// scpi-sim on loopback. Its floor is what the instrument forces: a channel
// selection with its select delay per channel, the command delay before each
// exchange, and one raw round trip per query (voltage, current and mode of
// each channel), measured on the same peer in the same run. The counter
// ratio_to_floor is the cycle time divided by that floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "support/app_fixture.hpp"
#include "support/raw_round_trip.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProfile = "SCPI_HMP4040.yaml";
constexpr const char* kQuery = "MEASure:VOLTage:DC?";
constexpr int kChannels = 4;
constexpr int kQueriesPerChannel = 3;  // voltage, current, regulation mode
constexpr int kBaselineRoundTrips = 500;

// The simulator sits beside this program in the build folder.
std::filesystem::path scpiSim() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
         "scpi-sim";
}

void BM_MeasureCycle(benchmark::State& state) {
  korvel::test::ScpiSimProcess sim(scpiSim(), kProfile);
  const double rawNs = korvel::test::rawRoundTripNs(sim.port(), kQuery, kBaselineRoundTrips);

  korvel::test::ProgramFolder folder;
  folder.writeConfig("interface: ETHERNET\nscpi_config_file: " + std::string(kProfile) +
                     "\nethernet: {ip: 127.0.0.1, port: " + std::to_string(sim.port()) + "}\n");
  korvel::test::TestShell shell;
  korvel::Bridge bridge;
  korvel::AppOptions options;
  options.superviseConnection = false;
  options.monitorAtStart = false;  // only the benchmark runs cycles
  options.superviseWarnings = false;  // nor any warning query
  korvel::App app(bridge, options);
  app.startup(shell);
  if (auto connected = app.connection().connectAndIdentify(); !connected) {
    state.SkipWithError(connected.error().text().c_str());
    return;
  }
  const auto profile = app.instrument().profile();
  const int exchanges = kChannels * (1 + kQueriesPerChannel);
  const double floorNs =
      kChannels * std::chrono::duration<double, std::nano>(profile->SelectDelay()).count() +
      exchanges * std::chrono::duration<double, std::nano>(profile->CommandDelayMs()).count() +
      kChannels * kQueriesPerChannel * rawNs;

  const auto start = Clock::now();
  for (auto _ : state) {
    auto readings = app.measurement().measureOnce();
    if (readings.size() != kChannels || !readings.back().VOK) {
      state.SkipWithError("cycle without readings");
      return;
    }
    benchmark::DoNotOptimize(readings);
  }
  const double cycleNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  app.shutdown();
  state.counters["raw_ns"] = rawNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["cycle_ns"] = cycleNs;
  state.counters["ratio_to_floor"] = cycleNs / floorNs;
}
// The cycle mostly waits for the instrument: iterations follow the wall clock.
BENCHMARK(BM_MeasureCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
