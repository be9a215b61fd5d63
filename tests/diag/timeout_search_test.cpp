/*
 * Checks the search for the shortest reply time-out at which an instrument still answers reliably,
 * and the storing of the result. The search lowers the time-out in steps of 50 ms, asks three
 * times per step, ends at the first miss and adds 100 ms to the last value that passed. The first
 * tests drive it through callbacks on a fake without any waiting. The later ones use a TCP peer
 * and a config file, and check that transport and file agree with the reported value.
 */
#include "diag/timeout_search.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "config/timeout_patch.hpp"
#include "session/power_supply.hpp"
#include "support/instrument_double.hpp"
#include "support/temp_dir.hpp"

namespace korvel::diag {
namespace {

using namespace std::chrono_literals;
using test::Action;
using test::InstrumentDouble;

// The path is captured by copy, so the returned function does not depend on the caller's argument
// staying alive.
std::function<Status(int)> saveTo(const std::filesystem::path& config) {
  return [config](int ms) { return updateTimeoutInFile(config, ms); };
}

// An instrument whose answer depends on the time-out set and on the number
// of the query.
struct FakeInstrument {
  std::function<std::string(int timeoutMs, int query)> reply;
  int timeout = 0;
  int queries = 0;
  std::vector<int> timeoutsSet;

  // Queries are numbered from 1, because the counter is raised before reply sees it. The default
  // stop token has no source behind it and so never asks for a stop.
  std::optional<int> search(int configuredMs, const std::stop_token& stop = {}) {
    return searchShortestTimeout(
        configuredMs,
        [this](int ms) {
          timeout = ms;
          timeoutsSet.push_back(ms);
        },
        [this] { return reply(timeout, ++queries); }, stop);
  }
};

// The reply ERR stands for a miss. With 0 as the limit each time-out counts as reliable.
std::function<std::string(int, int)> reliableDownTo(int ms) {
  return [ms](int timeout, int) { return timeout >= ms ? "KORVEL,PSU" : "ERR"; };
}

TEST(TimeoutSearch, FindsTheShortestReliableTimeoutPlusMargin) {
  struct Case {
    const char* what;
    int configured;
    std::function<std::string(int, int)> reply;
    std::optional<int> result;
    int queries;
  };
  // From 1000 down to 300 there are 15 passing steps of 3 queries, plus the single miss at 250;
  // the result is 300 + 100. Starting from 2000, the 40 steps end at 50, giving 150. Without any
  // passing step the margin is added to the starting value: 800 becomes 900. A miss on query 7
  // falls in the third step, at 900, so 950 was the last to pass and 1050 results.
  const Case cases[] = {
      {"answers down to 300 ms", 1000, reliableDownTo(300), 400, 15 * 3 + 1},
      {"a configured time-out below 100 starts at 2000", 50, reliableDownTo(0), 150, 40 * 3},
      {"never answers", 800, [](int, int) { return "ERR"; }, 900, 1},
      {"an empty reply is no answer", 800, [](int, int) { return ""; }, 900, 1},
      {"answers only sometimes: the first miss ends the search", 1000,
       [](int, int query) { return query == 7 ? "ERR" : "KORVEL,PSU"; }, 1050, 7},
  };
  for (const auto& c : cases) {
    FakeInstrument fake{c.reply};
    EXPECT_EQ(fake.search(c.configured), c.result) << c.what;
    EXPECT_EQ(fake.queries, c.queries) << c.what;
  }

  FakeInstrument fake{reliableDownTo(300)};
  ASSERT_EQ(fake.search(400), 400);
  // The time-out is set once per step, not once per query, and the failing step at 250 is
  // included.
  EXPECT_EQ(fake.timeoutsSet, (std::vector<int>{400, 350, 300, 250}));
}

TEST(TimeoutSearch, StopEndsItWithoutAResult) {
  std::stop_source quit;
  // Query 5 is the second one at 950 ms. Its reply is good, so the stop request alone must prevent
  // a sixth query.
  FakeInstrument fake{[&](int, int query) {
    if (query == 5) quit.request_stop();
    return "KORVEL,PSU";
  }};
  EXPECT_EQ(fake.search(1000, quit.get_token()), std::nullopt);
  EXPECT_EQ(fake.queries, 5);
}

TEST(MeasureAndSaveTimeout, MeasuresTheReplyDelayOfARealPeerAndPatchesOnlyTheNumber) {
  constexpr auto kDelay = 170ms;
  InstrumentDouble dev([&](const std::string& line) {
    return line == "*IDN?" ? Action::reply("KORVEL,PSU,0,1").after(kDelay) : Action::silence();
  });
  session::PowerSupply ps;
  ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));

  test::TempDir dir;
  // The comment, the mixed line ends and the neighbouring keys are there to show that patching
  // leaves them as they were.
  const std::string before =
      "# lab bench\ndemo: false\ntimeout_ms: 400    # reply time-out\r\nsmtp:\n  password: \"x\"\n";
  const auto config = dir.write("config.yaml", before);
  const auto measured = measureAndSaveTimeout(ps, "*IDN?", 400, saveTo(config));
  ASSERT_TRUE(measured.has_value());
  ASSERT_TRUE(measured->saved) << measured->saved.error().text();

  // 150 ms is below the delay; 200 ms covers it unless the machine stalls a
  // probe by 30 ms, which costs one step.
  EXPECT_TRUE(measured->ms == 300 || measured->ms == 350) << measured->ms;
  // A result of 300 means 200 was the last to pass: (400 - 200) / 50 + 1 = 5 steps and 16 queries.
  // A result of 350 means 4 steps and 13 queries.
  const int passedSteps = (400 - (measured->ms - 100)) / 50 + 1;
  EXPECT_EQ(dev.lines().size(), static_cast<std::size_t>(passedSteps * 3 + 1));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(ps.ReadTimeout()).count(),
            measured->ms);
  std::string after = before;
  after.replace(after.find("400"), 3, std::to_string(measured->ms));
  EXPECT_EQ(test::readFile(config), after);
}

TEST(MeasureAndSaveTimeout, SilentPeerAndAFileWithoutTheLine) {
  InstrumentDouble dev([](const std::string&) { return Action::silence(); });
  session::PowerSupply ps;
  ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));
  test::TempDir dir;
  const std::string before = "demo: false\n# timeout_ms: 300\n";
  const auto config = dir.write("config.yaml", before);

  // The first query at 200 ms already misses, so the result is 200 + 100. A commented-out
  // timeout_ms does not count as the setting, yet the failed save neither hides the measured value
  // nor keeps it from the transport.
  const auto measured = measureAndSaveTimeout(ps, "*IDN?", 200, saveTo(config));
  ASSERT_TRUE(measured.has_value());
  EXPECT_EQ(measured->ms, 300);
  ASSERT_FALSE(measured->saved);
  EXPECT_EQ(measured->saved.error().text(), "timeout_ms not found in config.yaml");
  EXPECT_EQ(test::readFile(config), before);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(ps.ReadTimeout()).count(), 300);
}

TEST(MeasureAndSaveTimeout, StoppedSearchRestoresTheTimeoutAndWritesNothing) {
  InstrumentDouble dev([](const std::string&) { return Action::reply("KORVEL,PSU"); });
  session::PowerSupply ps;
  ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));
  ps.SetReadTimeout(1234);
  test::TempDir dir;
  const auto config = dir.write("config.yaml", "timeout_ms: 1234\n");
  std::stop_source quit;
  // Stopped before the search begins. The peer would answer properly, so a missing result can come
  // from the stop alone.
  quit.request_stop();
  EXPECT_EQ(measureAndSaveTimeout(ps, "*IDN?", 1234, saveTo(config), quit.get_token()),
            std::nullopt);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(ps.ReadTimeout()).count(), 1234);
  EXPECT_EQ(test::readFile(config), "timeout_ms: 1234\n");
}

}  // namespace
}  // namespace korvel::diag
