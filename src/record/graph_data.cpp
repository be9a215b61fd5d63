/*
 * Builds the graph view's answers from the database or from the newest log file in a folder. Each
 * request function copies the asked channels into a GraphResponse, asks the store or the log
 * cache, and puts either the points or an error text into that same response. Nothing is kept here
 * between calls: the caller owns store and cache. The to_json functions turn the finished structs
 * into JSON.
 */
#include "record/graph_data.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/translator.hpp"

namespace korvel {

namespace {

constexpr int kNewestPoints = 500;
constexpr int kSincePoints = 2000;
// The page sends any number; beyond this a time no longer fits the clock's
// nanoseconds (the year 2255), and no reading lies there anyway.
constexpr std::int64_t kLatestMs = 9'000'000'000'000;

std::int64_t unixMillis(SystemClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// An empty list with channelCount 3 becomes 1, 2, 3; a list that names channels passes through
// unchanged, order and repeats included.
std::vector<int> allChannels(std::vector<int> channels, int channelCount) {
  if (channels.empty())
    for (int ch = 1; ch <= channelCount; ++ch) channels.push_back(ch);
  return channels;
}

}  // namespace

void to_json(nlohmann::json& j, const GraphResponse& response) {
  auto data = nlohmann::json::object();
  // The keys become text because a map with int keys would come out as an array of pairs, not as
  // an object.
  for (const auto& [channel, points] : response.data) data[std::to_string(channel)] = points;
  j = nlohmann::json{{"channels", response.channels}, {"data", std::move(data)}};
  if (!response.error.empty()) j["error"] = response.error;
}

void to_json(nlohmann::json& j, const GraphAnchors& anchors) {
  j = nlohmann::json{{"programStartMs", anchors.programStartMs},
                     {"logStartMs", anchors.logStartMs},
                     {"logging", anchors.logging}};
}

GraphAnchors graphAnchors(SystemClock::time_point programStart,
                          std::optional<SystemClock::time_point> logStart, bool logging) {
  return GraphAnchors{unixMillis(programStart), logStart ? unixMillis(*logStart) : 0, logging};
}

// Cut to the whole second, so graphDataDB keeps points from the start of that second: a reset at
// 10.7 s gives 10, and a point at 10,200 ms stays.
std::int64_t graphResetSeconds(SystemClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

GraphResponse graphDataDB(DataStore* store, std::vector<int> channels, int channelCount,
                          std::int64_t resetSeconds, const Translator* texts) {
  GraphResponse response{channels, {}, {}};
  if (!store) {
    response.error = Tr(texts, "error.nodb");
    return response;
  }
  response.channels = allChannels(std::move(channels), channelCount);
  auto points = store->QueryGraphData(response.channels, kNewestPoints);
  if (!points) {
    response.error = points.error().text();
    return response;
  }
  response.data = std::move(*points);
  // This filters the newest points already fetched, so a channel can end with an empty list but
  // keeps its key.
  if (resetSeconds > 0) {
    // Unreadable times (0) go too: nothing shows they are after the reset.
    const std::int64_t from = resetSeconds * 1000;
    for (auto& [channel, list] : response.data)
      std::erase_if(list, [from](const DBPoint& p) { return p.timeMs < from; });
  }
  return response;
}

GraphResponse graphDataDBSince(DataStore* store, std::vector<int> channels, int channelCount,
                               std::int64_t sinceMs, const Translator* texts) {
  GraphResponse response{channels, {}, {}};
  if (!store) {
    response.error = Tr(texts, "error.nodb");
    return response;
  }
  response.channels = allChannels(std::move(channels), channelCount);
  // The clamp must come before the cast: 9'000'000'000'000 ms are 9.0e18 ns, just under the
  // 9.22e18 a signed 64-bit count holds; larger values would overflow.
  const auto since = SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
      std::chrono::milliseconds(std::clamp(sinceMs, -kLatestMs, kLatestMs))));
  auto points = store->QueryGraphDataSince(response.channels, since, kSincePoints);
  if (!points) {
    response.error = points.error().text();
    return response;
  }
  response.data = std::move(*points);
  return response;
}

std::optional<std::filesystem::path> newestLogFile(const std::filesystem::path& folder) {
  struct Candidate {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> modified;
  };
  auto newer = [](const Candidate& a, const Candidate& b) {
    // Only two known and different times decide. Otherwise the paths are compared as text, so
    // run_9.log wins over run_10.log.
    if (a.modified && b.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
    return a.path > b.path;
  };
  std::optional<Candidate> best;
  // With error codes a file system error does not throw: a missing folder gives no pass at all,
  // and a failure midway ends the loop with the best file so far.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& entry = *it;
    if (!entry.path().filename().string().ends_with(".log")) continue;
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;  // a folder named x.log is no log
    std::error_code timeError;
    Candidate candidate{entry.path(), std::nullopt};
    if (auto modified = entry.last_write_time(timeError); !timeError) candidate.modified = modified;
    if (!best || newer(candidate, *best)) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return best->path;
}

GraphResponse graphDataLog(LogFileCache& cache, const std::filesystem::path& folder,
                           std::vector<int> channels, int channelCount, const Translator* texts) {
  GraphResponse response{channels, {}, {}};
  auto newest = newestLogFile(folder);
  if (!newest) {
    response.error = Tr(texts, "error.nofiles");
    return response;
  }
  // The channels can be moved away because response already holds a copy, which an error answer
  // still carries.
  auto answer = cache.read(*newest, std::move(channels), channelCount);
  if (!answer) {
    response.error = answer.error().text();
    return response;
  }
  response.channels = std::move(answer->channels);
  response.data = std::move(answer->data);
  return response;
}

}  // namespace korvel
