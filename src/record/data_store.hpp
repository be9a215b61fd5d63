#pragma once
// The measurement database: every answered reading of the measurement cycle,
// one row per channel, read back by the graph and trimmed to the retention.
// One SQLite connection serves all threads, one statement at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "record/sqlite.hpp"
#include "record/timestamp.hpp"

namespace korvel {

// The database file in the program folder: demo readings have their own.
std::string_view databaseFileName(bool demo);
// That file's path in the program folder.
std::filesystem::path dbPath(bool demo);

// One stored reading as the graph receives it.
struct DBPoint {
  std::string time;         // the time stamp text as stored
  std::int64_t timeMs = 0;  // that text as local time in Unix ms; 0 when unreadable
  double voltage = 0;
  double current = 0;
  int channel = 0;
};
void to_json(nlohmann::json& j, const DBPoint& point);

// Channel number → its points, oldest first.
using ChannelPoints = std::map<int, std::vector<DBPoint>>;

struct StoreStats {
  std::int64_t rows = 0;
  std::string oldest;  // the oldest time stamp text; empty for an empty table
};

class DataStore {
 public:
  struct Options {
    // How often the running store drops rows past the retention.
    std::chrono::milliseconds purgeEvery = std::chrono::hours(24);
  };

  // Opens or creates the database at path. With retentionMonths above 0, rows
  // older than that go now and then once per purgeEvery until Close.
  [[nodiscard]] static Result<std::unique_ptr<DataStore>> open(const std::filesystem::path& path,
                                                               int retentionMonths);
  [[nodiscard]] static Result<std::unique_ptr<DataStore>> open(const std::filesystem::path& path,
                                                               int retentionMonths,
                                                               Options options);

  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;
  ~DataStore();

  // Stores one reading with the current local time.
  [[nodiscard]] Status InsertMeasurement(int channel, double voltage, double current);

  // The newest limit points (500 when limit ≤ 0) of each channel. Every
  // requested channel has a list, empty when it has no rows.
  [[nodiscard]] Result<ChannelPoints> QueryGraphData(const std::vector<int>& channels, int limit);

  // All points from since (cut to the whole second) on, thinned to about
  // maxPoints (2000 when below 2) per channel: every step-th row, plus the
  // newest so that a list always ends with it. One pass over the time index
  // serves all channels; only the rows kept are read whole.
  [[nodiscard]] Result<ChannelPoints> QueryGraphDataSince(const std::vector<int>& channels,
                                                          SystemClock::time_point since,
                                                          int maxPoints);

  // Deletes rows older than months and shrinks the file when any went.
  // Returns the number of rows deleted.
  [[nodiscard]] Result<std::int64_t> PurgeNow(int months);

  // Row count and oldest time stamp; zero and empty when they cannot be read.
  StoreStats Stats();

  // Stops the maintenance task and closes the connection. Later calls on the
  // store fail with "database not open". Safe to call more than once.
  void Close();

 private:
  explicit DataStore(sqlite::Database db) : db_(std::move(db)) {}
  void maintain(std::stop_token stop, int months, std::chrono::milliseconds every);
  // Deletes rows older than months; the caller holds mu_ and db_ is open.
  [[nodiscard]] Result<std::int64_t> deleteOlderThan(int months);
  void purgeOld(int months);

  std::mutex mu_;  // the one connection: a statement at a time
  std::optional<sqlite::Database> db_;
  std::optional<sqlite::Statement> insert_;  // of db_, made at the first reading
  std::mutex closeMu_;
  std::jthread maintenance_;
};

}  // namespace korvel
