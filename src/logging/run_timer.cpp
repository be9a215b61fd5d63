/*
 * Turns typed hours into a run length, and a start, end and current moment into percent, countdown
 * and end time. Nothing here keeps state or reads the clock; callers pass the moment in. An empty
 * result means refused input from the parser, but a run past its end from progressAt, whose
 * closing values finishedProgress supplies.
 */
#include "logging/run_timer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace korvel {

std::optional<RunDuration> parseRunHours(std::string_view typed) {
  std::string number(text::trim(typed));
  std::ranges::replace(number, ',', '.');
  std::string_view digits = number;
  // from_chars accepts no leading plus. All of the rest must parse: "1,5" gives 1.5 h, or 5400 s,
  // while "1.5h" gives none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double hours = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hours);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return {};
  if (!std::isfinite(hours) || hours <= 0) return {};
  // A length beyond the clock's range would wrap round into the past.
  const double ns = std::trunc(hours * 3600.0 * 1e9);
  // As a double the limit rounds up to 2^63, one past the largest count, so equality is refused
  // too.
  if (ns >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return {};
  return RunDuration{hours, std::chrono::nanoseconds(static_cast<std::int64_t>(ns))};
}

void to_json(nlohmann::json& j, const ProgressUpdate& p) {
  j = {{"progress", p.Progress}, {"remainingStr", p.RemainingStr}, {"endMs", p.EndMs}};
}

std::int64_t unixMs(TimePoint at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::optional<ProgressUpdate> progressAt(TimePoint start, TimePoint end, TimePoint now) {
  if (now >= end) return {};
  using Seconds = std::chrono::duration<double>;
  double total = Seconds(end - start).count();
  if (total <= 0) total = 1;
  const double elapsed = Seconds(now - start).count();
  // Rounded down: 15 minutes into a one-hour run gives 25 % and "00:45:00", and the last second
  // already shows "00:00:00".
  const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
  return ProgressUpdate{.Progress = std::clamp(elapsed / total * 100, 0.0, 100.0),
                        .RemainingStr = fmt::format("{:02}:{:02}:{:02}", remaining / 3600,
                                                    remaining / 60 % 60, remaining % 60),
                        .EndMs = unixMs(end)};
}

ProgressUpdate finishedProgress(TimePoint end) {
  return {.Progress = 100, .RemainingStr = "00:00:00", .EndMs = unixMs(end)};
}

}  // namespace korvel
