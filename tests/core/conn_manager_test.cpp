/*
 * Exercises connManager without a device: its notice list, the connection state, the wake and stop
 * signals and the scaling of waits, plus the backoffDelay table. Tests that depend on exact times
 * pass in ManualClock's function and move the clock through its ms, so 30 s go by without waiting.
 * The blocking calls get an hour as their limit, so they return in time only if a wake or a stop
 * ends them.
 */
#include "core/conn_manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;

TEST(NoticesTest, SameCodeAndTextWithinThirtySecondsIsStoredOnce) {
  test::ManualClock clock;
  connManager conn(clock.fn());
  struct Step {
    std::int64_t advanceMs;
    std::string code, text;
    bool stored;
  };
  // Traced in ms from the start: the first notice is stored at 0, its repeat at 29,999 is dropped
  // and the next one at 30,000 is stored, so a dropped repeat does not extend the window.
  const std::vector<Step> steps{
      {0, "conn.failed", "refused", true},
      {29'999, "conn.failed", "refused", false},  // still inside the window
      {0, "conn.failed", "other text", true},     // the text is part of the key
      {0, "conn.lost", "refused", true},          // so is the code
      {1, "conn.failed", "refused", true},        // 30 s after the first
      {0, "status", "Monitoring", true},          // status lines are never suppressed
      {0, "status", "Monitoring", true},
      {0, "", "plain", true},  // nor notices without a code
      {0, "", "plain", true},
  };
  for (const Step& s : steps) {
    *clock.ms += s.advanceMs;
    EXPECT_EQ(conn.addNotice("warn", s.code, s.text).has_value(), s.stored)
        << s.code << " " << s.text << " at +" << s.advanceMs;
  }
  const auto notices = conn.notices();
  // Nine steps less the dropped one; index 3 is the repeat stored at 30,000 ms.
  ASSERT_EQ(notices.size(), 8u);
  EXPECT_EQ(notices.front().TimeMs, 1'700'000'000'000);
  EXPECT_EQ(notices[3].TimeMs, 1'700'000'030'000);
}

TEST(NoticesTest, KeepsTheNewestHundredOldestFirst) {
  connManager conn;
  for (int i = 0; i < 130; ++i) conn.addNotice("info", "n", std::to_string(i));
  const auto notices = conn.notices();
  ASSERT_EQ(notices.size(), 100u);
  EXPECT_EQ(notices.front().Text, "30");
  EXPECT_EQ(notices.back().Text, "129");
}

TEST(ConnManagerTest, StateChangeMovesSinceOnlyWhenTheStateChanges) {
  test::ManualClock clock;
  connManager conn(clock.fn());
  EXPECT_EQ(conn.info().State, "disconnected");
  *clock.ms += 10;
  // setConn applies the callback and hands back the state from before it together with the record
  // after it.
  auto change = conn.setConn([](ConnectionInfo& i) { i.State = "connecting"; });
  EXPECT_EQ(change.oldState, "disconnected");
  EXPECT_EQ(change.info.SinceMs, *clock.ms);
  *clock.ms += 10;
  // Only Attempt changes, so SinceMs keeps the earlier time, now 10 ms behind the clock.
  change = conn.setConn([](ConnectionInfo& i) { i.Attempt = 2; });
  EXPECT_EQ(change.oldState, "connecting");
  EXPECT_EQ(change.info.SinceMs, *clock.ms - 10);
}

TEST(ConnManagerTest, RecordSuccessTellsAReplacedDevice) {
  connManager conn;
  auto first = conn.recordSuccess("A,1");
  EXPECT_FALSE(first.connectedBefore);
  EXPECT_FALSE(first.differentDevice);
  auto same = conn.recordSuccess("A,1");
  EXPECT_TRUE(same.connectedBefore);
  EXPECT_FALSE(same.differentDevice);
  EXPECT_TRUE(conn.recordSuccess("B,2").differentDevice);
}

TEST(ConnManagerTest, WakesCollapseIntoOne) {
  connManager conn;
  conn.wake();
  conn.wake();
  EXPECT_TRUE(conn.sleep(1h));  // the pending wake
  // No second wake is left: this sleep ends only by quit.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    conn.stop();
  });
  EXPECT_FALSE(conn.sleep(1h));
}

TEST(ConnManagerTest, OnlyQuitEndsTheRestartWait) {
  connManager conn;
  std::jthread other([&] {
    conn.wake();
    std::this_thread::sleep_for(20ms);
    conn.stop();
    conn.stop();  // a second stop is harmless
  });
  EXPECT_TRUE(conn.waitForQuit(1h));
  EXPECT_TRUE(conn.stopped());
  // Once stopped, sleep reports false even if the wake from the other thread is still pending.
  EXPECT_FALSE(conn.sleep(1h));
}

TEST(ConnManagerTest, WaitsAreScaled) {
  connManager conn(systemNowMs, 0.001);
  EXPECT_EQ(conn.scaled(30s), 30ms);
}

// n counts from 0: 0 gives 1 s, 3 gives 10 s, and from 4 on the last value holds, still so at
// 1000.
TEST(BackoffTest, TableThenThirtySecondsForever) {
  const std::vector<std::chrono::seconds> expected{1s, 2s, 5s, 10s, 30s, 30s, 30s};
  for (int n = 0; n < static_cast<int>(expected.size()); ++n)
    EXPECT_EQ(backoffDelay(n), expected[n]) << n;
  EXPECT_EQ(backoffDelay(1000), 30s);
}

}  // namespace
}  // namespace korvel
