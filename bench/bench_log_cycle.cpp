// What a logging run adds to a measurement cycle: the four channels of the
// HMP4040 profile measured against scpi-sim on loopback, each iteration one
// cycle without a run and one cycle whose readings a running logging run
// writes into its CSV file (rows, flush per row, the forced disk write every
// 5 s), interleaved so that drift of the peer hits both alike. The counter
// ratio_logged is the logged cycle's time divided by the plain one's; the
// aim is at most 1.02.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "logging/logging_service.hpp"
#include "support/app_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProfile = "SCPI_HMP4040.yaml";
constexpr std::size_t kChannels = 4;

// The simulator sits beside this program in the build folder.
std::filesystem::path scpiSim() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
         "scpi-sim";
}

double nsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void BM_LoggedCycle(benchmark::State& state) {
  korvel::test::ScpiSimProcess sim(scpiSim(), kProfile);
  korvel::test::ProgramFolder folder;
  folder.writeConfig(korvel::test::ethernetConfig(kProfile, sim.port()));
  korvel::test::TestShell shell;
  korvel::Bridge bridge;
  korvel::AppOptions options;
  options.superviseConnection = false;
  options.superviseWarnings = false;  // only the benchmark's cycles reach the supply
  korvel::App app(bridge, options);
  app.startup(shell);
  korvel::MeasurementService& measurement = app.measurement();
  if (auto connected = app.connection().connectAndIdentify(); !connected) {
    state.SkipWithError(connected.error().text().c_str());
    return;
  }

  // A run of the benchmark's own: the App's loop publishes nothing to it.
  korvel::LoggingService run(app.context(), measurement, app.channelStates(), app.outputs(),
                             {.deviceId = [&] { return app.connection().deviceID(); },
                              .channelTitle = [](int ch) { return std::to_string(ch); }});
  if (const std::string started = run.StartLoggingWith({"1000", false, false}); started != "ok") {
    state.SkipWithError(started.c_str());
    return;
  }
  measurement.setMonitoringQuietly(false);  // only the benchmark runs cycles

  double plainNs = 0;
  double loggedNs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto plain = measurement.measureOnce();
    plainNs += nsSince(start);

    start = Clock::now();
    auto readings = measurement.measureOnce();
    run.onCycle({.readings = readings, .answered = true});
    loggedNs += nsSince(start);

    if (plain.size() != kChannels || readings.size() != kChannels || !readings.back().VOK) {
      state.SkipWithError("cycle without readings");
      return;
    }
    benchmark::DoNotOptimize(readings);
  }
  const auto rows = std::filesystem::file_size(run.logFilePath());
  (void)run.finishLogging(true);
  app.shutdown();

  const double n = static_cast<double>(state.iterations());
  state.counters["cycle_ns"] = plainNs / n;
  state.counters["logged_cycle_ns"] = loggedNs / n;
  state.counters["ratio_logged"] = loggedNs / plainNs;
  state.counters["log_bytes"] = static_cast<double>(rows);
}
// The cycles mostly wait for the instrument: iterations follow the wall clock.
BENCHMARK(BM_LoggedCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
