#pragma once
// The points behind the graph view: from the database (the newest points, or
// all since a moment, thinned) or from the newest CSV log file, and the
// reference times of its time axis. Every failure is an answer with an error
// text, never a failed call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "record/data_store.hpp"
#include "record/log_file_index.hpp"

namespace korvel {

class Translator;

// The answer of both sources (DBGraphResponse and GraphResponse).
struct GraphResponse {
  std::vector<int> channels;  // the channels the answer covers
  ChannelPoints data;         // channel → points, oldest first
  std::string error;          // why there are no points; empty otherwise
};
void to_json(nlohmann::json& j, const GraphResponse& response);

struct GraphAnchors {
  std::int64_t programStartMs = 0;
  std::int64_t logStartMs = 0;  // 0 when no logging run started since the program did
  bool logging = false;
};
void to_json(nlohmann::json& j, const GraphAnchors& anchors);

GraphAnchors graphAnchors(SystemClock::time_point programStart,
                          std::optional<SystemClock::time_point> logStart, bool logging);

// Unix seconds of a graph reset at now.
std::int64_t graphResetSeconds(SystemClock::time_point now);

// The newest 500 points per channel (channels 1..channelCount when none are
// given), without those before a graph reset at resetSeconds (0 = none).
GraphResponse graphDataDB(DataStore* store, std::vector<int> channels, int channelCount,
                          std::int64_t resetSeconds, const Translator* texts);

// All points from sinceMs (Unix ms, cut to the whole second) on, thinned to
// about 2000 per channel; a graph reset does not apply.
GraphResponse graphDataDBSince(DataStore* store, std::vector<int> channels, int channelCount,
                               std::int64_t sinceMs, const Translator* texts);

// The newest "*.log" file in folder by modification time; a file whose time
// cannot be read is compared by path (the greater first). Nothing when there
// is none or the folder cannot be listed.
std::optional<std::filesystem::path> newestLogFile(const std::filesystem::path& folder);

// The points of the newest log file in folder (channels: those asked for,
// else those found in the file, else 1..channelCount), at most 500 per
// channel, through cache.
GraphResponse graphDataLog(LogFileCache& cache, const std::filesystem::path& folder,
                           std::vector<int> channels, int channelCount, const Translator* texts);

}  // namespace korvel
