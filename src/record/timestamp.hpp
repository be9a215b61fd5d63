#pragma once
// Time stamps of the database and the log files: local wall-clock time as
// "YYYY-MM-DD hh:mm:ss" (fixed width, 24-hour clock, no zone, no fraction), so
// that text order is time order.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

using SystemClock = std::chrono::system_clock;

// The moment as local time text, cut down to the whole second.
std::string localTimestamp(SystemClock::time_point at);

// The text read as local time, in Unix milliseconds; 0 when it is not a valid
// time of exactly that form.
std::int64_t timestampMillis(std::string_view text);

// The same local day and time of day, the given number of calendar months
// earlier. A day the earlier month lacks rolls over into the next month
// (31 March minus one month is 2 or 3 March).
SystemClock::time_point monthsBefore(SystemClock::time_point at, int months);

}  // namespace korvel
