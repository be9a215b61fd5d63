// The monitoring loop with the real connection loop: against scpi-sim on
// 127.0.0.1 and in demo mode, with the events the page receives, the
// monitoring switch and the hook of a logging run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "support/app_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

using nlohmann::json;

const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

// Waits are a hundredth of their real length: a cycle every 10 ms.
struct LoopFixture : test::AppTest {
  void start(const std::string& configYaml) {
    folder.writeConfig(configYaml + "update_interval_sec: 1\n");
    AppOptions options;
    options.timeScale = 0.01;
    app = NewApp(bridge, options);
    app->registerOperations(bridge.operations);
    app->startup(shell);
  }

  std::int64_t cycles() const {
    std::shared_lock lock(app->readMu);
    return app->cycleCount;
  }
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
    auto rows = app->db()->QueryGraphData({ch}, 100);
    return rows ? (*rows)[ch].size() : 0;
  }
};

TEST_F(LoopFixture, CyclesRunWhileMonitoringIsOnAndStopWhenItIsSwitchedOff) {
  test::ScpiSimProcess sim(kScpiSim, "SCPI_HMP4040.yaml");
  start(
      "interface: ETHERNET\nscpi_config_file: SCPI_HMP4040.yaml\n"
      "ethernet: {ip: 127.0.0.1, port: " +
      std::to_string(sim.port()) + "}\n");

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
  app->supply().ClearLog();
  ASSERT_TRUE(test::eventually([&] {
    const auto log = app->supply().GetLog();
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
  app->logging = true;
  auto result = bridge.operations.call("SetMonitoring", json::array({false}));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, true);
  EXPECT_TRUE(app->running);
  EXPECT_TRUE(events.payloads("monitoring-state").empty());

  EXPECT_FALSE(bridge.operations.call("SetMonitoring", json::array({"off"})));
  app->logging = false;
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
  EXPECT_EQ(app->db(), nullptr);
}

TEST_F(LoopFixture, OnlyCyclesDuringALoggingRunReachTheRunsHook) {
  std::mutex mu;
  std::vector<std::size_t> logged;  // readings per logged cycle
  auto loggedCycles = [&] {
    std::lock_guard lock(mu);
    return logged;
  };
  start("demo: true\n");
  app->setLogCycle([&](const std::vector<ChannelReading>& readings) {
    std::lock_guard lock(mu);
    logged.push_back(readings.size());
  });
  ASSERT_TRUE(waitForFullMeasurement(4));
  ASSERT_TRUE(test::eventually([&] { return cycles() >= 2; }));
  EXPECT_TRUE(loggedCycles().empty());

  app->logging = true;
  ASSERT_TRUE(test::eventually([&] { return loggedCycles().size() >= 2; }));
  app->logging = false;
  for (std::size_t n : loggedCycles()) EXPECT_EQ(n, 4u);
}

}  // namespace
}  // namespace korvel
