/*
 * Checks the conversions between time points and local "YYYY-MM-DD HH:MM:SS" text, and the step
 * back by whole months. Inputs are built from local calendar fields by localTime, so the expected
 * texts hold in whatever zone the tests run.
 */
#include "record/timestamp.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace korvel {
namespace {

SystemClock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // -1 leaves it to mktime to find out whether daylight saving time applies on that date; 0 would
  // shift summer times by an hour in many zones.
  fields.tm_isdst = -1;
  return SystemClock::from_time_t(std::mktime(&fields));
}

std::int64_t unixMillis(SystemClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

TEST(Timestamp, FormatsFixedWidthAndReadsBack) {
  struct Case {
    SystemClock::time_point at;
    const char* text;
  };
  const Case cases[] = {
      {localTime(2024, 2, 29, 7, 5, 9), "2024-02-29 07:05:09"},
      {localTime(1999, 12, 31, 23, 59, 59), "1999-12-31 23:59:59"},
      {localTime(2030, 1, 1, 0, 0, 0), "2030-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(localTimestamp(c.at), c.text);
    EXPECT_EQ(timestampMillis(c.text), unixMillis(c.at));
  }
}

TEST(Timestamp, DropsTheFractionOfASecond) {
  auto whole = localTime(2024, 6, 1, 12, 0, 0);
  // 999 ms are cut off, not rounded up to 12:00:01.
  EXPECT_EQ(localTimestamp(whole + std::chrono::milliseconds(999)), "2024-06-01 12:00:00");
}

TEST(Timestamp, TextOfAnotherFormIsZero) {
  // Right digits in the right places are not enough: 2024-04-31 or 2023-02-29 must give 0 and not
  // roll over into the next month, as mktime would do.
  for (const char* text :
       {"", "garbage", "2024-06-01", "2024-06-01T12:00:00", "2024-06-01 12:00:00.5",
        " 2024-06-01 12:00:00", "2024-6-01 12:00:00", "2024-13-01 12:00:00", "2023-02-29 12:00:00",
        "2024-04-31 12:00:00", "2024-06-01 24:00:00", "2024-06-01 12:60:00", "2024-06-01 12:00:60",
        "2024-06-01 12:0a:00", "2024/06/01 12:00:00"}) {
    EXPECT_EQ(timestampMillis(text), 0) << text;
  }
}

TEST(Timestamp, MonthsBeforeKeepsDayAndTimeAndRollsOverShortMonths) {
  struct Case {
    SystemClock::time_point at;
    int months;
    const char* expected;
  };
  // The month is moved first, then a day it doesn't have runs on into the next. From 31 March back
  // one month is 31 February: with 29 days in 2024 that is 2 March, with 28 days in 2023 it is 3
  // March.
  const Case cases[] = {
      {localTime(2024, 5, 15, 10, 20, 30), 6, "2023-11-15 10:20:30"},
      {localTime(2024, 1, 10, 8, 0, 0), 13, "2022-12-10 08:00:00"},
      {localTime(2024, 3, 31, 12, 0, 0), 1, "2024-03-02 12:00:00"},  // 31 Feb of a leap year
      {localTime(2023, 3, 31, 12, 0, 0), 1, "2023-03-03 12:00:00"},
      {localTime(2024, 6, 1, 12, 0, 0), 600, "1974-06-01 12:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Compared as local text, so the time of day must stay the same even where daylight saving
    // time differs between the two dates.
    EXPECT_EQ(localTimestamp(monthsBefore(c.at, c.months)), c.expected);
  }
}

}  // namespace
}  // namespace korvel
