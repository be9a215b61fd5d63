#include "record/data_store.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "platform/program_dir.hpp"

namespace korvel {

namespace {

constexpr std::string_view kNotOpen = "database not open";
constexpr int kDefaultNewest = 500;
constexpr int kDefaultSinceMaximum = 2000;

struct Step {
  std::string_view name;  // named in the error when the step fails
  std::string_view sql;
};

constexpr std::array<Step, 6> kOpenSteps{{
    {"busy_timeout", "PRAGMA busy_timeout = 5000"},
    {"journal_mode", "PRAGMA journal_mode = WAL"},
    {"synchronous", "PRAGMA synchronous = NORMAL"},
    {"create table",
     "CREATE TABLE IF NOT EXISTS measurements ("
     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "timestamp TEXT NOT NULL, "
     "channel INTEGER NOT NULL, "
     "voltage REAL NOT NULL, "
     "current REAL NOT NULL)"},
    {"time index", "CREATE INDEX IF NOT EXISTS idx_meas_time ON measurements(timestamp)"},
    {"channel index", "CREATE INDEX IF NOT EXISTS idx_meas_ch_id ON measurements(channel, id)"},
}};

constexpr std::string_view kDeleteOld = "DELETE FROM measurements WHERE timestamp < ?";
constexpr std::string_view kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE)";

std::unexpected<Error> notOpen() {
  return fail(Error(std::string(kNotOpen)));
}

ChannelPoints emptyLists(const std::vector<int>& channels) {
  ChannelPoints result;
  for (int channel : channels) result[channel];
  return result;
}

// The values of a row of (timestamp, voltage, current); nothing when one of
// them does not read as its type. The text lives until the next step.
struct RowValues {
  std::string_view time;
  double voltage;
  double current;
};

std::optional<RowValues> readRow(const sqlite::Statement& row) {
  auto time = row.columnText(0);
  auto voltage = row.columnDouble(1);
  auto current = row.columnDouble(2);
  if (!time || !voltage || !current) return std::nullopt;
  return RowValues{*time, *voltage, *current};
}

DBPoint toPoint(std::string time, double voltage, double current, int channel) {
  std::int64_t millis = timestampMillis(time);
  return DBPoint{std::move(time), millis, voltage, current, channel};
}

}  // namespace

std::string_view databaseFileName(bool demo) {
  return demo ? "scpi_data_demo.db" : "scpi_data.db";
}

std::filesystem::path dbPath(bool demo) {
  return exeDir() / databaseFileName(demo);
}

void to_json(nlohmann::json& j, const DBPoint& point) {
  j = nlohmann::json{{"time", point.time},
                     {"timeMs", point.timeMs},
                     {"voltage", point.voltage},
                     {"current", point.current},
                     {"channel", point.channel}};
}

Result<std::unique_ptr<DataStore>> DataStore::open(const std::filesystem::path& path,
                                                   int retentionMonths) {
  return open(path, retentionMonths, Options{});
}

Result<std::unique_ptr<DataStore>> DataStore::open(const std::filesystem::path& path,
                                                   int retentionMonths, Options options) {
  auto db = sqlite::Database::open(path);
  if (!db) return fail(Error::prefixed("open db", db.error()));
  // SQLite quietly opens a file it may not write read-only; every insert
  // would then fail, so refuse the file now and say why.
  if (db->readOnly())
    return fail(Error::prefixed(
        "open db", Error(ErrorKind::Permission, "attempt to write a readonly database")));
  for (const Step& step : kOpenSteps)
    if (auto status = db->exec(step.sql); !status)
      return fail(Error::prefixed(step.name, status.error()));

  std::unique_ptr<DataStore> store(new DataStore(std::move(*db)));
  if (retentionMonths > 0) {
    store->purgeOld(retentionMonths);
    store->maintenance_ =
        std::jthread([self = store.get(), retentionMonths, options](std::stop_token stop) {
          self->maintain(std::move(stop), retentionMonths, options.purgeEvery);
        });
  }
  return store;
}

DataStore::~DataStore() {
  Close();
}

void DataStore::Close() {
  std::lock_guard closing(closeMu_);
  if (maintenance_.joinable()) {
    maintenance_.request_stop();
    maintenance_.join();
  }
  std::lock_guard lock(mu_);
  insert_.reset();
  db_.reset();
}

void DataStore::maintain(std::stop_token stop, int months, std::chrono::milliseconds every) {
  std::mutex waitMu;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + every;
  std::unique_lock lock(waitMu);
  for (;;) {
    // Only the stop request wakes this before the deadline.
    (void)wake.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    purgeOld(months);
    do next += every;  // a tick missed during a long purge is dropped
    while (next <= std::chrono::steady_clock::now());
  }
}

Result<std::int64_t> DataStore::deleteOlderThan(int months) {
  auto cutoff = localTimestamp(monthsBefore(SystemClock::now(), months));
  auto statement = db_->prepare(kDeleteOld);
  if (!statement) return fail(statement.error());
  if (auto status = statement->bindAll(cutoff); !status) return fail(status.error());
  if (auto status = statement->run(); !status) return fail(status.error());
  return db_->changes();
}

void DataStore::purgeOld(int months) {
  std::lock_guard lock(mu_);
  if (!db_ || months <= 0) return;
  (void)deleteOlderThan(months);  // the next purge tries again
}

Result<std::int64_t> DataStore::PurgeNow(int months) {
  std::lock_guard lock(mu_);
  if (!db_) return notOpen();
  if (months <= 0) return fail(ErrorKind::Invalid, "retention must be at least one month");
  auto deleted = deleteOlderThan(months);
  if (!deleted) return deleted;
  // Shrinking is a courtesy: the rows are gone whether or not it works.
  (void)db_->exec(kCheckpoint);
  if (*deleted > 0) {
    (void)db_->exec("VACUUM");
    (void)db_->exec(kCheckpoint);
  }
  return deleted;
}

Status DataStore::InsertMeasurement(int channel, double voltage, double current) {
  std::lock_guard lock(mu_);
  if (!db_) return notOpen();
  // Made once: compiling it again for every reading was most of an insert's cost.
  if (!insert_) {
    auto statement = db_->prepare(
        "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, ?, ?, ?)");
    if (!statement) return fail(statement.error());
    insert_.emplace(std::move(*statement));
  }
  insert_->reset();
  auto status = insert_->bindAll(localTimestamp(SystemClock::now()), channel, voltage, current);
  if (status) status = insert_->run();
  // Done with it: nothing stays active for a VACUUM or the closing connection.
  insert_->reset();
  return status;
}

Result<ChannelPoints> DataStore::QueryGraphData(const std::vector<int>& channels, int limit) {
  ChannelPoints result = emptyLists(channels);
  std::lock_guard lock(mu_);
  if (!db_) return notOpen();
  if (limit <= 0) limit = kDefaultNewest;
  auto statement = db_->prepare(
      "SELECT timestamp, voltage, current FROM measurements WHERE channel = ? "
      "ORDER BY id DESC LIMIT ?");
  if (!statement) return fail(statement.error());
  for (int channel : channels) {
    statement->reset();
    if (auto status = statement->bindAll(channel, limit); !status) return fail(status.error());
    auto& points = result[channel];
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (auto values = readRow(*statement))
        points.push_back(
            toPoint(std::string(values->time), values->voltage, values->current, channel));
    }
    std::reverse(points.begin(), points.end());
  }
  return result;
}

Result<ChannelPoints> DataStore::QueryGraphDataSince(const std::vector<int>& channels,
                                                     SystemClock::time_point since, int maxPoints) {
  ChannelPoints result = emptyLists(channels);
  std::lock_guard lock(mu_);
  if (!db_) return notOpen();
  const std::string from = localTimestamp(since);
  const std::int64_t limit = maxPoints < 2 ? kDefaultSinceMaximum : maxPoints;

  // One pass over the time index for all channels together: per channel the
  // rows counted and the ids of the readable ones, in time order. Only the
  // kept rows are read again, by id. The transaction keeps both statements
  // on the same snapshot while the measurement cycle goes on inserting.
  struct Seen {
    int channel;
    std::int64_t counted = 0;
    std::vector<std::int64_t> readable;
  };
  std::vector<Seen> seen;
  for (int channel : channels)
    if (std::ranges::find(seen, channel, &Seen::channel) == seen.end()) seen.push_back({channel});

  auto snapshot = sqlite::Transaction::begin(*db_);
  if (!snapshot) return fail(snapshot.error());
  auto scan = db_->prepare(
      "SELECT id, channel, timestamp, voltage, current FROM measurements WHERE timestamp >= ? "
      "ORDER BY timestamp ASC, id ASC");
  if (!scan) return fail(scan.error());
  if (auto status = scan->bindAll(from); !status) return fail(status.error());
  Seen* last = nullptr;  // rows of one cycle come channel after channel
  for (;;) {
    auto row = scan->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto channel = scan->columnInt64(1);
    if (!channel) continue;
    if (!last || last->channel != *channel) {
      auto found = std::ranges::find(seen, *channel, &Seen::channel);
      if (found == seen.end()) continue;
      last = &*found;
    }
    ++last->counted;
    // Any value but NULL reads as text: no need to convert the time here.
    if (!scan->columnIsNull(2) && scan->columnDouble(3) && scan->columnDouble(4))
      last->readable.push_back(*scan->columnInt64(0));
  }

  auto fetch = db_->prepare("SELECT timestamp, voltage, current FROM measurements WHERE id = ?");
  if (!fetch) return fail(fetch.error());
  for (const Seen& channel : seen) {
    const std::int64_t step = std::max<std::int64_t>(1, (channel.counted + limit - 1) / limit);
    const std::size_t n = channel.readable.size();
    auto& points = result[channel.channel];
    auto keep = [&](std::size_t k) -> Status {
      fetch->reset();
      if (auto status = fetch->bindAll(channel.readable[k]); !status) return status;
      auto row = fetch->step();
      if (!row) return fail(row.error());
      if (!*row) return ok();
      if (auto values = readRow(*fetch))
        points.push_back(
            toPoint(std::string(values->time), values->voltage, values->current, channel.channel));
      return ok();
    };
    // Every step-th readable row, and the newest one when the step missed it.
    for (std::size_t k = 0; k < n; k += std::size_t(step))
      if (auto status = keep(k); !status) return fail(status.error());
    if (n > 0 && (n - 1) % std::size_t(step) != 0)
      if (auto status = keep(n - 1); !status) return fail(status.error());
  }
  return result;
}

StoreStats DataStore::Stats() {
  std::lock_guard lock(mu_);
  if (!db_) return {};
  auto statement = db_->prepare("SELECT COUNT(*), MIN(timestamp) FROM measurements");
  if (!statement) return {};
  auto row = statement->step();
  if (!row || !*row) return {};
  StoreStats stats;
  stats.rows = statement->columnInt64(0).value_or(0);
  stats.oldest = std::string(statement->columnText(1).value_or(""));
  return stats;
}

}  // namespace korvel
