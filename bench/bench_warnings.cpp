// What the warnings add to a measurement cycle: 64 warnings (16 per channel
// of a 4-channel "select" profile, the shipped HMP4040 with its warnings
// replaced) against scpi-sim on loopback. The baseline is the cycle alone,
// measured in the same run; then cycles run while another thread checks
// every warning back to back (the warnings loop when every interval has
// passed, the worst case). Counters: cycle_alone_ms, cycle_with_ms, the
// ratio of the two, the time one warning's transaction takes
// (warning_tx_ms), and the added time per cycle in such transactions
// (added_in_warning_tx: the warnings wait while a cycle runs, so a cycle
// waits at most for the one warning transaction in progress when it
// starts: about 1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "platform/embedded.hpp"
#include "support/app_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSimProfile = "SCPI_HMP4040.yaml";
constexpr int kChannels = 4;
constexpr int kBaselineCycles = 20;

std::filesystem::path buildDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The shipped profile with 16 warnings per channel on queries the simulated
// supply answers.
std::string benchProfile() {
  const auto shipped = korvel::embedded::find(std::string("devices/") + kSimProfile);
  std::string profile(shipped.value_or(""));
  profile = profile.substr(0, profile.find("\nwarnings:")) + "\nwarnings:\n";
  const char* const commands[] = {"OUTPut:STATe?", "VOLTage:PROTection?", "MEASure:VOLTage:DC?",
                                  "MEASure:CURRent:DC?"};
  for (int i = 0; i < 16; ++i)
    profile += "  - {label: \"CH{ch} W" + std::to_string(i) + "\", command: \"" + commands[i % 4] +
               "\", condition: \"> 1000\", interval_sec: 60, for_each_channel: true}\n";
  return profile;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_WarningsBesideTheCycle(benchmark::State& state) {
  korvel::test::ScpiSimProcess sim(buildDir() / "tools" / "scpi-sim", kSimProfile);
  korvel::test::ProgramFolder folder;
  folder.write("devices/bench_warnings.yaml", benchProfile());
  folder.writeConfig(korvel::test::ethernetConfig("bench_warnings.yaml", sim.port()));
  korvel::test::TestShell shell;
  korvel::Bridge bridge;
  korvel::AppOptions options;
  options.superviseConnection = false;
  options.monitorAtStart = false;
  options.superviseWarnings = false;  // the benchmark checks the warnings itself
  options.timeScale = 1000;           // the App's other loops stay idle
  korvel::App app(bridge, options);
  app.startup(shell);
  if (auto connected = app.connection().connectAndIdentify(); !connected) {
    state.SkipWithError(connected.error().text().c_str());
    return;
  }
  if (app.instrument().profile()->Warnings.size() != 16 * kChannels) {
    state.SkipWithError("the profile does not expand to 64 warnings");
    return;
  }
  auto cycle = [&] {
    const auto readings = app.measurement().measureOnce();
    return readings.size() == kChannels && readings.back().VOK;
  };

  // One warning's transaction: a full check over all of them.
  auto start = Clock::now();
  if (app.warnings().ForceRefreshWarnings().size() != 16 * kChannels) {
    state.SkipWithError("warnings not evaluated");
    return;
  }
  const double warningTxMs = ms(Clock::now() - start) / (16 * kChannels);

  start = Clock::now();
  for (int i = 0; i < kBaselineCycles; ++i) {
    if (!cycle()) {
      state.SkipWithError("cycle without readings");
      return;
    }
  }
  const double aloneMs = ms(Clock::now() - start) / kBaselineCycles;

  std::atomic<bool> done{false};
  std::jthread warnings([&] {
    while (!done) (void)app.warnings().ForceRefreshWarnings();
  });
  start = Clock::now();
  for (auto _ : state) {
    if (!cycle()) {
      state.SkipWithError("cycle without readings");
      break;
    }
  }
  const double withMs = ms(Clock::now() - start) / static_cast<double>(state.iterations());
  done = true;
  warnings.join();
  app.shutdown();

  state.counters["cycle_alone_ms"] = aloneMs;
  state.counters["cycle_with_ms"] = withMs;
  state.counters["ratio_to_alone"] = withMs / aloneMs;
  state.counters["warning_tx_ms"] = warningTxMs;
  state.counters["added_in_warning_tx"] = (withMs - aloneMs) / warningTxMs;
}
// The cycle mostly waits for the instrument: iterations follow the wall clock.
BENCHMARK(BM_WarningsBesideTheCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
