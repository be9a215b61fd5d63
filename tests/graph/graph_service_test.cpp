// The graph service in the App: the reference times of the time axis before,
// during and after logging runs; the newest log file as a source while a run
// writes it and after it ended (also beside a running debug log); the graph
// reset against seeded database rows; and the answers without a database,
// in the configured language.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "record/csv.hpp"
#include "record/sqlite.hpp"
#include "record/timestamp.hpp"
#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct GraphFixture : test::DemoAppTest {
  void start(const std::string& extraYaml = "", bool connect = false) {
    startDemo(extraYaml, connect);
  }
  std::string startRun(const std::string& hours) {
    return call("StartLoggingWith",
                json::array({{{"hours", hours}, {"outputsOff", false}, {"sendMail", false}}}))
        .get<std::string>();
  }
};

TEST_F(GraphFixture, AnchorsFollowTheProgramStartAndTheLastRun) {
  const std::int64_t startedMs = nowMs();
  start();
  advance(5s);
  EXPECT_EQ(call("GetGraphAnchors"),
            (json{{"programStartMs", startedMs}, {"logStartMs", 0}, {"logging", false}}));

  ASSERT_EQ(startRun("1"), "ok");
  const std::int64_t runMs = nowMs();
  advance(2s);
  EXPECT_EQ(call("GetGraphAnchors"),
            (json{{"programStartMs", startedMs}, {"logStartMs", runMs}, {"logging", true}}));

  shell.answer("No");  // keep the file
  call("StopLogging");
  advance(2s);
  // The last run's start stays the anchor after it ended.
  EXPECT_EQ(call("GetGraphAnchors"),
            (json{{"programStartMs", startedMs}, {"logStartMs", runMs}, {"logging", false}}));

  ASSERT_EQ(startRun("1"), "ok");
  EXPECT_EQ(call("GetGraphAnchors")["logStartMs"], nowMs());
}

// The rows of a log file per channel: (time text, voltage, current).
using Row = std::tuple<std::string, double, double>;
std::map<int, std::vector<Row>> logRows(const std::filesystem::path& path) {
  std::istringstream lines(test::readFile(path));
  std::string line;
  std::getline(lines, line);  // header
  std::map<int, std::vector<Row>> rows;
  while (std::getline(lines, line)) {
    auto fields = parseCsvRecord(line);
    if (!fields || fields->size() != 5) continue;
    rows[std::stoi((*fields)[2])].emplace_back((*fields)[1], std::stod((*fields)[3]),
                                               std::stod((*fields)[4]));
  }
  return rows;
}

std::map<int, std::vector<Row>> answerRows(const json& answer) {
  std::map<int, std::vector<Row>> rows;
  for (const auto& [channel, points] : answer["data"].items())
    for (const json& p : points)
      rows[std::stoi(channel)].emplace_back(p["time"].get<std::string>(),
                                            p["voltage"].get<double>(), p["current"].get<double>());
  return rows;
}

TEST_F(GraphFixture, TheRunsLogFileIsTheSourceWhileItIsWrittenAndAfterwards) {
  start("", true);
  // A debug log in the same folder, written all the time, is no log file
  // of measurements.
  ASSERT_EQ(call("SetDebug", json::array({true}))["enabled"], true);
  EXPECT_EQ(call("GetGraphData", json::array({json::array()}))["error"], "No log files found");

  ASSERT_EQ(startRun("1"), "ok");
  const auto path = app->logging().logFilePath();
  ASSERT_TRUE(test::eventually([&] { return logRows(path)[4].size() >= 2; }));
  // Every answer covers the rows written up to its reading: as many as the
  // file held just before, at most as many as it holds just after.
  for (int round = 0; round < 3; ++round) {
    const auto before = logRows(path);
    const json answer = call("GetGraphData", json::array({json::array()}));
    const auto after = logRows(path);
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["channels"], json::array({1, 2, 3, 4}));
    const auto got = answerRows(answer);
    for (int ch = 1; ch <= 4; ++ch) {
      const auto& rows = got.at(ch);
      ASSERT_GE(rows.size(), before.at(ch).size()) << "channel " << ch;
      ASSERT_LE(rows.size(), after.at(ch).size()) << "channel " << ch;
      EXPECT_TRUE(std::equal(rows.begin(), rows.end(), after.at(ch).begin())) << "channel " << ch;
    }
    const auto seen = before.at(4).size();
    ASSERT_TRUE(test::eventually([&] { return logRows(path)[4].size() > seen; }));
  }
  // Channels asked for by the page are the only ones answered.
  EXPECT_EQ(answerRows(call("GetGraphData", json::array({json::array({2})}))).size(), 1u);

  shell.answer("No");
  call("StopLogging");
  const json after = call("GetGraphData", json::array({json::array()}));
  EXPECT_EQ(answerRows(after), logRows(path));
  for (const auto& [channel, points] : after["data"].items())
    for (const json& p : points)
      EXPECT_EQ(p["timeMs"], timestampMillis(p["time"].get<std::string>()));
}

// Seeds the demo database with one row a second for channels 1 and 2 from
// the given moment on; row i of channel c has voltage c × 1000 + i.
void seedDatabase(const std::filesystem::path& path, SystemClock::time_point from, int count) {
  {
    auto created = DataStore::open(path, 0);
    ASSERT_TRUE(created) << created.error().text();
  }
  auto db = sqlite::Database::open(path);
  ASSERT_TRUE(db) << db.error().text();
  auto tx = sqlite::Transaction::begin(*db);
  auto insert = db->prepare(
      "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(tx && insert);
  for (int ch = 1; ch <= 2; ++ch)
    for (int i = 0; i < count; ++i) {
      insert->reset();
      ASSERT_TRUE(insert->bindAll(localTimestamp(from + std::chrono::seconds(i)), ch,
                                  ch * 1000.0 + i, 0.5) &&
                  insert->run());
    }
  ASSERT_TRUE(tx->commit());
}

std::vector<double> voltages(const json& points) {
  std::vector<double> v;
  for (const json& p : points) v.push_back(p["voltage"].get<double>());
  return v;
}

TEST_F(GraphFixture, ResetHidesOlderDatabasePointsFromTheNewestOnly) {
  // The clock of the App stands in the middle of 100 seeded seconds.
  const auto from = SystemClock::time_point(std::chrono::milliseconds(nowMs())) - 50s;
  seedDatabase(folder / "scpi_data_demo.db", from, 100);
  start("db_retention_months: 600\n");
  advance(300ms);  // within the second of row 50

  const json all = call("GetGraphDataDB", json::array({json::array()}));
  EXPECT_FALSE(all.contains("error")) << all.dump();
  // No channels asked for: every channel of the instrument.
  std::vector<int> expected;
  for (int ch = 1; ch <= app->instrument().channels(); ++ch) expected.push_back(ch);
  EXPECT_EQ(all["channels"], json(expected));
  EXPECT_EQ(all["data"]["1"].size(), 100u);
  EXPECT_EQ(all["data"]["3"], json::array());

  call("ResetGraphTime");
  const json fresh = call("GetGraphDataDB", json::array({json::array({2})}));
  EXPECT_EQ(fresh["channels"], json::array({2}));
  const auto kept = voltages(fresh["data"]["2"]);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), 2050.0);  // the reset's own second stays
  EXPECT_EQ(kept.back(), 2099.0);

  // The anchored query is not affected: from the seed's tenth second on.
  const auto sinceMs =
      std::chrono::duration_cast<std::chrono::milliseconds>((from + 10s).time_since_epoch())
          .count();
  const json since = call("GetGraphDataDBSince", json::array({json::array({1, 2}), sinceMs + 999}));
  EXPECT_EQ(voltages(since["data"]["1"]).size(), 90u);
  EXPECT_EQ(voltages(since["data"]["1"]).front(), 1010.0);
}

TEST_F(GraphFixture, WithoutDatabaseOrLogFilesTheAnswersSayWhyInTheUsersLanguage) {
  // A folder where the database file belongs: it cannot be opened.
  std::filesystem::create_directories(folder / "scpi_data_demo.db");
  start("language: de\n");
  for (const json& answer : {call("GetGraphDataDB", json::array({json::array({1})})),
                             call("GetGraphDataDBSince", json::array({json::array({1}), 0}))}) {
    EXPECT_EQ(answer,
              (json{{"channels", {1}}, {"data", json::object()}, {"error", "Keine Datenbank"}}));
  }
  EXPECT_EQ(call("GetGraphData", json::array({json::array()})),
            (json{{"channels", json::array()},
                  {"data", json::object()},
                  {"error", "Keine Logdateien gefunden"}}));
}

}  // namespace
}  // namespace korvel
