// The duration of a run as typed, and its progress at a moment.
#include "logging/run_timer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvel {
namespace {

using namespace std::chrono_literals;

TEST(RunHours, AcceptsAPositiveNumberWithPointOrComma) {
  const struct {
    const char* typed;
    double hours;
    // Compared exactly, unlike the hours, so the conversion from a fraction must land on the very
    // nanosecond: 0.001 h has to give 3.6 s sharp.
    std::chrono::nanoseconds length;
  } cases[] = {
      {"0,5", 0.5, 30min},      {"1,5", 1.5, 90min},     {" 2 ", 2, 2h},  {"+3", 3, 3h},
      {"0.001", 0.001, 3600ms}, {"1e-3", 0.001, 3600ms}, {"96", 96, 96h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto parsed = parseRunHours(c.typed);
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->hours, c.hours);
    EXPECT_EQ(parsed->length, c.length);
  }
}

TEST(RunHours, RefusesWhatIsNoPositiveFiniteDurationTheClockCanHold) {
  // "1,5,3" has one comma too many; "3e6" is a plain number, but 3,000,000 h is about 1.08e19 ns,
  // past the 9.22e18 that signed 64-bit nanoseconds can hold.
  for (const char* typed :
       {"0", "-1", "abc", "", " ", "0,0", "1,5,3", "1.5h", "inf", "nan", "-0", "1e300", "3e6"}) {
    EXPECT_FALSE(parseRunHours(typed)) << typed;
  }
}

TEST(RunProgress, ShareElapsedTimeLeftAndPlannedEnd) {
  const TimePoint start{std::chrono::milliseconds(1'700'000'000'000)};
  // Over 99 hours, so the hours need three digits, and an even number of seconds, so the midpoint
  // falls on a whole second.
  const TimePoint end = start + 100h + 10min + 14s;

  const auto half = progressAt(start, end, start + 50h + 5min + 7s);
  ASSERT_TRUE(half);
  EXPECT_DOUBLE_EQ(half->Progress, 50);
  EXPECT_EQ(half->RemainingStr, "50:05:07");
  // 614 s are the 10 min 14 s beyond the 100 hours.
  EXPECT_EQ(half->EndMs, 1'700'000'000'000 + (100 * 3600 + 614) * 1000);
  EXPECT_EQ(
      nlohmann::json(*half),
      (nlohmann::json{{"progress", 50.0}, {"remainingStr", "50:05:07"}, {"endMs", half->EndMs}}));

  // The hours are not cut to two digits; part seconds left are not counted.
  EXPECT_EQ(progressAt(start, end, start + 5min + 6s + 900ms)->RemainingStr, "100:05:07");
  EXPECT_DOUBLE_EQ(progressAt(start, end, start)->Progress, 0);
  // The end itself already counts as over: progressAt gives no value there, and the 100 % update
  // comes from finishedProgress.
  EXPECT_FALSE(progressAt(start, end, end));
  EXPECT_FALSE(progressAt(start, end, end + 1s));
  EXPECT_EQ(finishedProgress(end), (ProgressUpdate{100, "00:00:00", half->EndMs}));
}

}  // namespace
}  // namespace korvel
