// The monitoring loop with the real connection loop: against scpi-sim on
// 127.0.0.1 and in demo mode, with the events the page receives, the
// monitoring switch, a logging run and the cycle observers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "support/app_fixture.hpp"
#include "support/fake_run.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

using nlohmann::json;

const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

// Waits are a hundredth of their real length: a cycle every 10 ms. What the
// App's loops may call lives in the fixture: TearDown shuts the App down
// before any of it goes.
struct LoopFixture : test::AppTest {
  test::FakeRun run;

  void start(const std::string& configYaml) {
    folder.writeConfig(configYaml + "update_interval_sec: 1\n");
    AppOptions options;
    options.timeScale = 0.01;
    app = std::make_unique<App>(bridge, options);
    app->bind(bridge.operations);
    app->startup(shell);
  }

  std::int64_t cycles() const { return app->measurement().cycleCount(); }
  // Waits for a "measurement" in which every channel has both values.
  bool waitForFullMeasurement(std::size_t channels) {
    return events.waitFor("measurement", [&](const std::vector<json>& all) {
      return std::ranges::any_of(all, [&](const json& s) {
        return s["connected"] == true && s["channels"].size() == channels &&
               std::ranges::all_of(s["channels"], [](const json& c) {
                 return c["vOk"] == true && c["cOk"] == true;
               });
      });
    });
  }
  std::size_t rowsOf(int ch) {
    auto rows = app->store().get()->QueryGraphData({ch}, 100);
    return rows ? (*rows)[ch].size() : 0;
  }
};

TEST_F(LoopFixture, CyclesRunWhileMonitoringIsOnAndStopWhenItIsSwitchedOff) {
  test::ScpiSimProcess sim(kScpiSim, "SCPI_HMP4040.yaml");
  start(test::ethernetConfig("SCPI_HMP4040.yaml", sim.port()));

  ASSERT_TRUE(waitForFullMeasurement(4));
  ASSERT_TRUE(events.waitFor("graph-refresh", [](const auto& all) { return all.size() >= 2; }));
  ASSERT_TRUE(events.waitFor("channel-update", [](const std::vector<json>& all) {
    std::set<int> seen;
    for (const json& u : all) seen.insert(u["channel"].get<int>());
    return seen == std::set<int>{1, 2, 3, 4};
  }));
  for (int ch = 1; ch <= 4; ++ch) EXPECT_GE(rowsOf(ch), 1u) << "channel " << ch;

  auto off = bridge.operations.call("SetMonitoring", json::array({false}));
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, false);
  EXPECT_TRUE(events.waitFor("monitoring-state", [](const std::vector<json>& all) {
    return !all.empty() && all.back() == false;
  }));
  EXPECT_TRUE(events.waitFor("measurement", [](const std::vector<json>& all) {
    return !all.empty() && all.back()["monitoring"] == false;
  }));

  // With monitoring off the connection loop probes *IDN? every 50 ms; three
  // probes span several intervals in which at most the cycle already under
  // way may finish.
  const std::int64_t stoppedAt = cycles();
  app->instrument().supply().ClearLog();
  ASSERT_TRUE(test::eventually([&] {
    const auto log = app->instrument().supply().GetLog();
    return std::ranges::count_if(
               log, [](const auto& e) { return e.Direction == ">>" && e.Content == "*IDN?"; }) >= 3;
  }));
  EXPECT_LE(cycles() - stoppedAt, 1);

  auto on = bridge.operations.call("SetMonitoring", json::array({true}));
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, true);
  const std::int64_t resumedAt = cycles();
  EXPECT_TRUE(test::eventually([&] { return cycles() >= resumedAt + 2; }));
}

TEST_F(LoopFixture, MonitoringCannotBeSwitchedOffDuringALoggingRun) {
  start("demo: true\n");
  app->measurement().setRunGuard(&run);
  run.active = true;
  auto result = bridge.operations.call("SetMonitoring", json::array({false}));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, true);
  EXPECT_TRUE(app->measurement().monitoring());
  EXPECT_TRUE(events.payloads("monitoring-state").empty());

  EXPECT_FALSE(bridge.operations.call("SetMonitoring", json::array({"off"})));
}

TEST_F(LoopFixture, DemoModeMeasuresTheSimulatedSupplyIntoTheDemoDatabase) {
  start("demo: true\n");
  ASSERT_TRUE(waitForFullMeasurement(4));
  EXPECT_TRUE(test::eventually([&] { return rowsOf(1) >= 1 && rowsOf(4) >= 1; }));
  EXPECT_TRUE(std::filesystem::exists(folder.dir / "scpi_data_demo.db"));
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "scpi_data.db"));

  auto state = bridge.operations.call("GetInstrumentState", json::array());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["channels"][2]["mode"], "CC");  // the demo's third channel limits its current
}

TEST_F(LoopFixture, AnUnusableDatabaseIsReportedAndMeasuringGoesOn) {
  // Not a database at all: opening fails, the cycle must still run and show values.
  folder.dir.write("scpi_data_demo.db", std::string(8192, 'x'));
  start("demo: true\n");
  ASSERT_TRUE(waitForFullMeasurement(4));
  EXPECT_FALSE(test::noticesWithCode(*app, "db").empty());
  EXPECT_EQ(app->store().get(), nullptr);
}

// Collects the cycles it is given; outlives the App's loops (the fixture's
// TearDown shuts the App down first).
class CycleLog : public CycleObserver {
 public:
  void onCycle(const MeasuredCycle& cycle) override {
    std::lock_guard lock(mu_);
    cycles_.push_back(cycle);
  }
  std::vector<MeasuredCycle> cycles() const {
    std::lock_guard lock(mu_);
    return cycles_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<MeasuredCycle> cycles_;
};

struct ObserverFixture : LoopFixture {
  CycleLog log;
};

TEST_F(ObserverFixture, EveryMeasuredCycleReachesTheObservers) {
  folder.writeConfig("demo: true\nupdate_interval_sec: 1\n");
  AppOptions options;
  options.timeScale = 0.01;
  app = std::make_unique<App>(bridge, options);
  app->measurement().addObserver(log);
  app->startup(shell);
  ASSERT_TRUE(test::eventually([&] { return log.cycles().size() >= 2; }));
  const auto cycles = log.cycles();
  for (const MeasuredCycle& cycle : cycles) {
    ASSERT_EQ(cycle.readings.size(), 4u);
    for (int ch = 1; ch <= 4; ++ch) EXPECT_EQ(cycle.readings[ch - 1].Channel, ch);
  }
  EXPECT_LE(cycles[0].start, cycles[1].start);
}

}  // namespace
}  // namespace korvel
