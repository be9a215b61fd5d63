/*
 * Converts between system clock moments and local time text, and steps back by calendar months, in
 * both cases through the C library's broken-down std::tm. Text passes a shape check, a digit check
 * and a calendar check before mktime sees it, because mktime would normalise a wrong field instead
 * of refusing it. Nothing is kept between calls.
 */
#include "record/timestamp.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>

namespace korvel {

namespace {

std::tm localFields(SystemClock::time_point at) {
  std::time_t seconds = SystemClock::to_time_t(at);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

// Does no bounds check: pos + count must lie within the text, which the length test in
// timestampMillis ensures.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string localTimestamp(SystemClock::time_point at) {
  std::tm t = localFields(at);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::int64_t timestampMillis(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return 0;
  for (std::size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] != 'd' && text[i] != kShape[i]) return 0;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return 0;
  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows month lengths and leap years, so 2023-02-29 gives 0 here instead of turning into 1
  // March.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return 0;

  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  fields.tm_isdst = -1;  // let the zone rules decide
  std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return 0;
  return static_cast<std::int64_t>(seconds) * 1000;
}

SystemClock::time_point monthsBefore(SystemClock::time_point at, int months) {
  std::tm fields = localFields(at);
  // From January (0), two months back gives -2, which mktime reads as November of the year before.
  fields.tm_mon -= months;  // mktime carries the month and an overlong day over
  // The flag taken from the starting moment may not hold in the earlier month.
  fields.tm_isdst = -1;
  return SystemClock::from_time_t(std::mktime(&fields));
}

}  // namespace korvel
