#pragma once
// The arithmetic of a logging run's duration: the hours as the user typed
// them, and the progress at a moment.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct RunDuration {
  double hours = 0;
  std::chrono::nanoseconds length{0};  // hours × 3600 s, truncated to whole nanoseconds
};

// The typed hours, with a comma or a point as the decimal separator. None
// for anything but a finite number above 0 whose length the clock can hold.
std::optional<RunDuration> parseRunHours(std::string_view typed);

// Payload of "progress-update".
struct ProgressUpdate {
  double Progress = 0;       // percent of the run's time elapsed, 0..100
  std::string RemainingStr;  // "%02d:%02d:%02d"; the hours may have more digits
  std::int64_t EndMs = 0;    // planned end, Unix ms
  bool operator==(const ProgressUpdate&) const = default;
};
void to_json(nlohmann::json& j, const ProgressUpdate& p);

using TimePoint = std::chrono::system_clock::time_point;

// The progress at now of a run from start to end; none once end is reached.
std::optional<ProgressUpdate> progressAt(TimePoint start, TimePoint end, TimePoint now);
// What the page shows when a run ended by its time: 100 % and "00:00:00".
ProgressUpdate finishedProgress(TimePoint end);

std::int64_t unixMs(TimePoint at);

}  // namespace korvel
