// The parts behind the service context: notices, the connection record, the
// wake-up of the connection loop and the task runner.
#include <gtest/gtest.h>

#include <thread>

#include "core/connection_record.hpp"
#include "core/connection_service.hpp"
#include "core/notice_board.hpp"
#include "core/task_runner.hpp"
#include "core/wake_signal.hpp"
#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The debug lines written, as "<category> <text>".
struct RecordingTrail : DebugTrail {
  // Filled without a lock, so tests that compare it must write from one thread at a time.
  std::vector<std::string> lines;
  void debug(std::string_view category, std::string_view text) override {
    lines.push_back(std::string(category) + " " + std::string(text));
  }
  // The ACTION prefix marks these lines; an empty detail leaves a trailing space.
  void action(std::string_view operation, std::string_view detail) override {
    lines.push_back("ACTION " + std::string(operation) + " " + std::string(detail));
  }
  void snapshot(std::string_view label) override {
    lines.push_back("SNAPSHOT " + std::string(label));
  }
};

// A NoticeBoard with what it is built from. The order of the members matters: events refers to
// hub, and board takes events, clock and trail, so these must be built before it and destroyed
// after it. C++ builds members in the order declared, whatever the initialiser list says.
struct Board {
  explicit Board(NowMs now = systemNowMs) : clock(std::move(now)) {}
  EventHub hub;
  PageEvents events{hub};
  MsClock clock;
  RecordingTrail trail;
  NoticeBoard board{events, clock, trail};
};

TEST(NoticesTest, SameCodeAndTextWithinThirtySecondsIsStoredOnce) {
  test::ManualClock clock;
  Board b(clock.fn());
  struct Step {
    std::int64_t advanceMs;
    std::string code, text;
    bool stored;
  };
  // At 30,000 ms the first notice is exactly 30 s old and no longer blocks; the repeat dropped one
  // millisecond earlier does not restart the window.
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
    EXPECT_EQ(b.board.add(NoticeLevel::Warn, s.code, s.text).has_value(), s.stored)
        << s.code << " " << s.text << " at +" << s.advanceMs;
  }
  const auto notices = b.board.GetNotices();
  // Nine steps, one dropped. Index 3 comes after the first notice and the two other keys stored at
  // 29,999 ms.
  ASSERT_EQ(notices.size(), 8u);
  EXPECT_EQ(notices.front().TimeMs, 1'700'000'000'000);
  EXPECT_EQ(notices[3].TimeMs, 1'700'000'030'000);
}

// notify writes the trail line whether or not the board keeps the notice. The line holds level,
// code, colon and text, so an empty code leaves a space before the colon.
TEST(NoticesTest, EveryNoticeGoesToTheDebugTrailEvenARepeatThatIsDropped) {
  Board b;
  b.board.notify(NoticeLevel::Error, "conn.failed", "refused");
  b.board.notify(NoticeLevel::Error, "conn.failed", "refused");
  b.board.notify(NoticeLevel::Info, "", "plain");
  EXPECT_EQ(b.trail.lines,
            (std::vector<std::string>{"NOTICE error conn.failed: refused",
                                      "NOTICE error conn.failed: refused", "NOTICE info : plain"}));
  EXPECT_EQ(b.board.GetNotices().size(), 2u);
}

TEST(NoticesTest, KeepsTheNewestHundredOldestFirst) {
  Board b;
  // The texts all differ, so none is held back as a repeat; the 30 oldest, 0 to 29, fall out.
  for (int i = 0; i < 130; ++i) (void)b.board.add(NoticeLevel::Info, "n", std::to_string(i));
  const auto notices = b.board.GetNotices();
  ASSERT_EQ(notices.size(), 100u);
  EXPECT_EQ(notices.front().Text, "30");
  EXPECT_EQ(notices.back().Text, "129");
}

TEST(ConnectionRecordTest, StateChangeMovesSinceOnlyWhenTheStateChanges) {
  test::ManualClock clock;
  MsClock wall(clock.fn());
  ConnectionRecord record(wall);
  EXPECT_EQ(record.info().State, ConnState::Disconnected);
  *clock.ms += 10;
  // The callback sets only State; moving SinceMs to the current time is left to the record.
  auto change = record.change([](ConnectionInfo& i) { i.State = ConnState::Connecting; });
  EXPECT_EQ(change.oldState, ConnState::Disconnected);
  EXPECT_EQ(change.info.SinceMs, *clock.ms);
  *clock.ms += 10;
  change = record.change([](ConnectionInfo& i) { i.Attempt = 2; });
  EXPECT_EQ(change.oldState, ConnState::Connecting);
  EXPECT_EQ(change.info.SinceMs, *clock.ms - 10);
}

// The first success has no earlier identity to differ from, so it reports no replacement; B,2
// after A,1 does.
TEST(ConnectionRecordTest, RecordSuccessTellsAReplacedDevice) {
  MsClock wall;
  ConnectionRecord record(wall);
  auto first = record.recordSuccess("A,1");
  EXPECT_FALSE(first.connectedBefore);
  EXPECT_FALSE(first.differentDevice);
  auto same = record.recordSuccess("A,1");
  EXPECT_TRUE(same.connectedBefore);
  EXPECT_FALSE(same.differentDevice);
  EXPECT_TRUE(record.recordSuccess("B,2").differentDevice);
}

TEST(WakeSignalTest, WakesCollapseIntoOne) {
  WakeSignal signal;
  // Quit is not part of the signal: it comes in as a token with each sleep. A stop request ends
  // the sleep with false, a wake with true.
  std::stop_source quit;
  signal.wake();
  signal.wake();
  EXPECT_TRUE(signal.sleep(1h, quit.get_token()));  // the pending wake
  // No second wake is left: this sleep ends only by quit.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    quit.request_stop();
  });
  EXPECT_FALSE(signal.sleep(1h, quit.get_token()));
}

TEST(TaskRunnerTest, OnlyQuitEndsAWait) {
  Board b;
  // A scale of 1.0 leaves the hour at full length, so only stop can end the wait in time.
  TaskRunner tasks(b.board, 1.0);
  std::jthread other([&] {
    std::this_thread::sleep_for(20ms);
    tasks.stop();
    tasks.stop();  // a second stop is harmless
  });
  EXPECT_FALSE(tasks.wait(1h));
  EXPECT_TRUE(tasks.quitting());
  // The stop outlasts the wait it ended: a wait begun afterwards returns false at once.
  EXPECT_FALSE(tasks.wait(1h));
}

TEST(TaskRunnerTest, WaitsAreScaled) {
  Board b;
  TaskRunner tasks(b.board, 0.001);
  EXPECT_EQ(tasks.scaled(30s), 30ms);
}

TEST(BackoffTest, TableThenThirtySecondsForever) {
  const std::vector<std::chrono::seconds> expected{1s, 2s, 5s, 10s, 30s, 30s, 30s};
  for (int n = 0; n < static_cast<int>(expected.size()); ++n)
    EXPECT_EQ(backoffDelay(n), expected[n]) << n;
  // Far past the end of the table the last delay still applies, so n needs no upper limit from the
  // caller here.
  EXPECT_EQ(backoffDelay(1000), 30s);
}

}  // namespace
}  // namespace korvel
