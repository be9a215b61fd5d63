/*
 * Exercises DataStore on real SQLite files in a temporary folder: schema, storing and reading
 * back, thinning long ranges, deleting old rows, failed opens, and use by several threads.
 * InsertMeasurement takes no time argument, so tests that need rows at chosen moments first open
 * and close a store to create the table, then write through a raw second connection and open the
 * store again. PurgeTest builds on the same fixture with a file that holds old and recent rows.
 */
#include "record/data_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A second connection of the test's own, as another program would have one.
sqlite::Database rawConnection(const std::filesystem::path& path) {
  auto db = sqlite::Database::open(path);
  // These helpers return values or run deep inside a test, where ASSERT cannot end it; an
  // exception does, and gtest reports it as a failure.
  if (!db) throw std::runtime_error(db.error().text());
  return std::move(*db);
}

void mustExec(sqlite::Database& db, std::string_view sql) {
  auto status = db.exec(sql);
  if (!status) throw std::runtime_error(status.error().text());
}

struct Row {
  std::string time;
  int channel;
  double voltage;
  double current = 0;
};

// The measurements table must exist already, so callers open a store on the path first.
void insertRows(const std::filesystem::path& path, const std::vector<Row>& rows) {
  auto db = rawConnection(path);
  // One transaction holds all rows, which spares a commit for each of them; a test may insert
  // thousands.
  auto tx = sqlite::Transaction::begin(db);
  auto insert = db.prepare(
      "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, ?, ?, ?)");
  if (!tx || !insert) throw std::runtime_error("cannot insert test rows");
  for (const Row& row : rows) {
    // SQLite refuses new bindings on a statement that has been run and not reset.
    insert->reset();
    if (!insert->bindAll(row.time, row.channel, row.voltage, row.current) || !insert->run())
      throw std::runtime_error("cannot insert test row");
  }
  if (!tx->commit()) throw std::runtime_error("cannot commit test rows");
}

// Returns the first column of the first row as text, or "" for a null. It opens a connection of
// its own, so it sees what the file holds and not some state private to the store's connection.
std::string firstValue(const std::filesystem::path& path, std::string_view pragma) {
  auto db = rawConnection(path);
  auto statement = db.prepare(pragma);
  if (!statement || !statement->step()) throw std::runtime_error("pragma failed");
  return std::string(statement->columnText(0).value_or(""));
}

// False both at the end of the rows and on an error, so either one ends a while loop.
bool nextRow(sqlite::Statement& statement) {
  auto row = statement.step();
  return row && *row;
}

// Tests give each row its own voltage as a mark; this list then shows which rows came back and in
// what order.
std::vector<double> voltages(const std::vector<DBPoint>& points) {
  std::vector<double> result;
  for (const auto& p : points) result.push_back(p.voltage);
  return result;
}

// Consecutive seconds from a fixed local time on; row i has voltage i.
std::vector<Row> rowsEverySecond(int count, int channel, SystemClock::time_point from) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({localTimestamp(from + seconds(i)), channel, double(i), 0.5});
  return rows;
}

class DataStoreTest : public ::testing::Test {
 protected:
  // Months of 0 means no retention. That matters for rows around origin_, which lies years back: a
  // retention of 6 would delete them before the query. On failure the result is null, so callers
  // assert it before use.
  std::unique_ptr<DataStore> openStore(int months = 0) {
    auto store = DataStore::open(path_, months);
    if (!store) ADD_FAILURE() << store.error().text();
    return store ? std::move(*store) : nullptr;
  }

  // Must be declared before path_, whose initialiser uses it; members are initialised in order of
  // declaration.
  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "scpi_data.db";
  SystemClock::time_point origin_ =
      SystemClock::from_time_t(1'700'000'000);  // a fixed moment in 2023
};

TEST_F(DataStoreTest, CreatesTheSchemaInWalMode) {
  auto store = openStore();
  ASSERT_TRUE(store);
  auto db = rawConnection(path_);
  auto columns = db.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
  ASSERT_TRUE(columns && columns->bindAll("measurements"));
  std::vector<std::string> described;
  while (nextRow(*columns))
    described.push_back(
        std::string(*columns->columnText(0)) + " " + std::string(*columns->columnText(1)) + " " +
        std::to_string(*columns->columnInt64(2)) + " " + std::to_string(*columns->columnInt64(3)));
  EXPECT_THAT(described, ElementsAre("id INTEGER 0 1", "timestamp TEXT 1 0", "channel INTEGER 1 0",
                                     "voltage REAL 1 0", "current REAL 1 0"));

  // sqlite_master keeps the text of the CREATE statements, so even a change of spacing in the
  // schema fails here.
  auto indexes = db.prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'measurements' "
      "ORDER BY name");
  ASSERT_TRUE(indexes);
  std::vector<std::string> found;
  while (nextRow(*indexes)) found.push_back(std::string(*indexes->columnText(1)));
  EXPECT_THAT(found, ElementsAre("CREATE INDEX idx_meas_ch_id ON measurements(channel, id)",
                                 "CREATE INDEX idx_meas_time ON measurements(timestamp)"));
  EXPECT_THAT(firstValue(path_, "SELECT sql FROM sqlite_master WHERE name = 'measurements'"),
              ::testing::HasSubstr("id INTEGER PRIMARY KEY AUTOINCREMENT"));
  // WAL mode is recorded in the file, which is why a second connection can report it.
  EXPECT_EQ(firstValue(path_, "PRAGMA journal_mode"), "wal");
}

TEST_F(DataStoreTest, EmptyDatabaseGivesEmptyListsForEveryChannel) {
  auto store = openStore();
  ASSERT_TRUE(store);
  auto stats = store->Stats();
  EXPECT_EQ(stats.rows, 0);
  EXPECT_EQ(stats.oldest, "");

  auto newest = store->QueryGraphData({1, 2, 3}, 0);
  auto since = store->QueryGraphDataSince({1, 2, 3}, origin_, 2000);
  for (auto* result : {&newest, &since}) {
    ASSERT_TRUE(*result) << result->error().text();
    // The size is checked before operator[] is used, since that would itself add a missing channel
    // to the map. Channels without rows must be present with an empty list.
    EXPECT_THAT(**result, SizeIs(3));
    for (int channel : {1, 2, 3}) EXPECT_THAT((**result)[channel], IsEmpty());
  }
}

TEST_F(DataStoreTest, InsertedReadingsComeBackNewestPerChannelOldestFirst) {
  auto store = openStore();
  ASSERT_TRUE(store);
  auto before = SystemClock::now();
  // Channel 1 gets voltages 0 to 599. Channel 2 gets a row at i = 0, 200 and 400, so 1000, 1200
  // and 1400, which makes 603 rows in total. Mixing the channels shows that the limit counts rows
  // per channel.
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(store->InsertMeasurement(1, i, i / 100.0));
    if (i % 200 == 0) {
      ASSERT_TRUE(store->InsertMeasurement(2, 1000 + i, 0));
    }
  }
  auto after = SystemClock::now();

  // The channels are asked for out of order, and channel 3 has no rows; the result is still found
  // by channel number.
  auto result = store->QueryGraphData({2, 1, 3}, 0);
  ASSERT_TRUE(result) << result.error().text();
  const auto& one = (*result)[1];
  // Of 600 rows the newest 500 remain, hence voltages 100 to 599.
  ASSERT_THAT(one, SizeIs(500));  // limit 0 means 500
  EXPECT_EQ(one.front().voltage, 100);
  EXPECT_EQ(one.back().voltage, 599);
  EXPECT_DOUBLE_EQ(one.back().current, 5.99);
  for (std::size_t i = 1; i < one.size(); ++i) ASSERT_LT(one[i - 1].voltage, one[i].voltage);
  EXPECT_THAT(voltages((*result)[2]), ElementsAre(1000, 1200, 1400));
  EXPECT_THAT((*result)[3], IsEmpty());

  const DBPoint& last = one.back();
  EXPECT_EQ(last.channel, 1);
  EXPECT_EQ(timestampMillis(last.time), last.timeMs);
  auto ms = [](SystemClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // Stored times have whole seconds, so the lower bound is cut down to the second: 12700 ms
  // becomes 12000. Without this a row stored at once would seem older than the start of the test.
  EXPECT_GE(last.timeMs, ms(before) / 1000 * 1000);
  EXPECT_LE(last.timeMs, ms(after));

  // The limit picks from the newest end, but the order stays oldest first.
  auto two = store->QueryGraphData({1}, 2);
  ASSERT_TRUE(two);
  EXPECT_THAT(voltages((*two)[1]), ElementsAre(598, 599));

  auto stats = store->Stats();
  EXPECT_EQ(stats.rows, 603);
  // Compares texts; the timestamp form sorts the same way as the times it stands for.
  EXPECT_LE(stats.oldest, (*result)[2].front().time);
  EXPECT_GE(timestampMillis(stats.oldest), ms(before) / 1000 * 1000);
}

TEST_F(DataStoreTest, SinceQueryThinsToTheMaximumAndEndsWithTheNewest) {
  struct Case {
    int rows;
    int maximum;
    std::vector<double> kept;
  };
  auto everyNth = [](int n, int upTo) {
    std::vector<double> v;
    for (int i = 0; i <= upTo; i += n) v.push_back(i);
    return v;
  };
  auto withNewest = [](std::vector<double> v, double newest) {
    v.push_back(newest);
    return v;
  };
  // The step is the row count divided by the maximum, rounded up. For 4001 rows and 2000 it is 3,
  // which keeps 0, 3, up to 3999, or 1334 points; the newest, 4000, is not among them and is
  // added, giving 1335. For 10 rows and 3 it is 4: rows 0, 4 and 8, then 9. That makes four
  // points, so the added newest may exceed the maximum by one.
  const Case cases[] = {
      {4001, 2000, withNewest(everyNth(3, 3999), 4000)},  // step 3, 1335 points
      {2000, 2000, everyNth(1, 1999)},                    // step 1, all
      {2001, 2000, everyNth(2, 2000)},                    // step 2, the newest among them
      {10, 3, withNewest(everyNth(4, 8), 9)},
      {5, 1, everyNth(1, 4)},  // a maximum below 2 means 2000
      {1, 2000, {0}},
  };
  // Opens and closes a store just to create the table that insertRows needs.
  openStore().reset();
  int channel = 0;
  // Each case has a channel of its own, so one file serves them all. The loop below must number
  // the channels in the same order.
  for (const auto& c : cases) insertRows(path_, rowsEverySecond(c.rows, ++channel, origin_));

  auto store = openStore();
  ASSERT_TRUE(store);
  channel = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, maximum " << c.maximum);
    ++channel;
    auto result = store->QueryGraphDataSince({channel}, origin_, c.maximum);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(voltages((*result)[channel]), ElementsAreArray(c.kept));
  }
  auto big = store->QueryGraphDataSince({1}, origin_, 2000);
  EXPECT_THAT((*big)[1], SizeIs(1335));
}

TEST_F(DataStoreTest, SinceQueryStartsAtTheWholeSecondAndOrdersByTime) {
  // Inserted out of time order; two rows share a second.
  openStore().reset();
  insertRows(path_, {{localTimestamp(origin_ + seconds(5)), 1, 5},
                     {localTimestamp(origin_ - seconds(1)), 1, -1},
                     {localTimestamp(origin_), 1, 0},
                     {localTimestamp(origin_ + seconds(2)), 1, 2},
                     {localTimestamp(origin_ + seconds(2)), 1, 2.5},
                     {localTimestamp(origin_ + seconds(3)), 2, 99}});
  auto store = openStore();
  ASSERT_TRUE(store);
  // The start lies 0.9 s after origin_ and is cut down to the whole second, as stored times have
  // no fraction; otherwise the row at origin_ would be missed. The row one second earlier stays
  // out, and the two rows that share a second keep their order of insertion.
  auto result = store->QueryGraphDataSince({1}, origin_ + std::chrono::milliseconds(900), 2000);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_THAT(voltages((*result)[1]), ElementsAre(0, 2, 2.5, 5));
  EXPECT_EQ((*result)[1].front().time, localTimestamp(origin_));
  EXPECT_EQ(
      (*result)[1].front().timeMs,
      std::chrono::duration_cast<std::chrono::milliseconds>(origin_.time_since_epoch()).count());
}

TEST_F(DataStoreTest, UnreadableRowsAreSkippedAndUnreadableTimesGiveZero) {
  openStore().reset();
  insertRows(path_, rowsEverySecond(3, 1, origin_ + seconds(1)));
  {
    auto db = rawConnection(path_);
    auto insert = db.prepare(
        "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, 1, ?, 0)");
    ASSERT_TRUE(insert);
    // SQLite column types are only a preference, so a REAL column stores this text as it is and
    // such a row can exist.
    ASSERT_TRUE(insert->bindAll(localTimestamp(origin_), "not a number") && insert->run());
    insert->reset();
    ASSERT_TRUE(insert->bindAll("not a time", 7) && insert->run());
  }
  auto store = openStore();
  ASSERT_TRUE(store);

  auto newest = store->QueryGraphData({1}, 0);
  ASSERT_TRUE(newest);
  // The newest rows are picked by order of insertion: the row with the text voltage drops out, and
  // the one with the bad time, inserted last, comes last.
  EXPECT_THAT(voltages((*newest)[1]), ElementsAre(0, 1, 2, 7));
  EXPECT_EQ((*newest)[1].back().time, "not a time");
  EXPECT_EQ((*newest)[1].back().timeMs, 0);

  // By time the unreadable row comes first and "not a time" last (text order).
  // Five rows counted make step 3; the unreadable one is not numbered, so the
  // readable ones are 0 (kept), 1, 2 and 3 (kept).
  auto since = store->QueryGraphDataSince({1}, origin_, 2);
  ASSERT_TRUE(since);
  EXPECT_THAT(voltages((*since)[1]), ElementsAre(0, 7));
}

TEST_F(DataStoreTest, PointsReachThePageUnderTheirKeys) {
  // The values are given in the order time, timeMs, voltage, current, channel. JSON objects
  // compare by key and value, so a renamed, missing or extra key fails, but the order of keys does
  // not matter.
  nlohmann::json j = DBPoint{"2024-06-01 12:00:00", 1717243200000, 12.5, 0.25, 3};
  EXPECT_EQ(j, nlohmann::json::parse(R"({"time": "2024-06-01 12:00:00", "timeMs": 1717243200000,
                                         "voltage": 12.5, "current": 0.25, "channel": 3})"));
}

class PurgeTest : public DataStoreTest {
 protected:
  // Rows one day either side of the six-month cut-off, and some long gone.
  void SetUp() override {
    openStore().reset();
    // The rows lie a full day on either side of the cut-off, so the time that passes before the
    // purge computes its own cannot carry a row across.
    auto cutoff = monthsBefore(SystemClock::now(), 6);
    std::vector<Row> rows =
        rowsEverySecond(2000, 1, SystemClock::from_time_t(946'684'800));  // 2000
    rows.push_back({localTimestamp(cutoff - std::chrono::hours(24)), 2, 1});
    rows.push_back({localTimestamp(cutoff + std::chrono::hours(24)), 2, 2});
    rows.push_back({localTimestamp(SystemClock::now()), 3, 3});
    insertRows(path_, rows);
  }
  // Pages not yet moved into the main file sit in the -wal file beside it. A missing file counts
  // as 0, since both mean nothing is waiting.
  std::int64_t walSize() {
    auto wal = std::filesystem::path(path_.string() + "-wal");
    return std::filesystem::exists(wal) ? std::int64_t(std::filesystem::file_size(wal)) : 0;
  }
  // The 2000 rows from the year 2000 and the one a day before the cut-off. They are inserted
  // first, so their ids are 1 to 2001; two rows stay.
  static constexpr std::int64_t kOld = 2001;  // the first rows by id
};

TEST_F(PurgeTest, RemovesOldRowsAndShrinksTheFile) {
  auto store = openStore(0);  // no purge at opening
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Stats().rows, kOld + 2);
  // The -wal file is added because part of the data may still be there and not in the main file.
  auto sizeBefore = std::filesystem::file_size(path_) + walSize();

  auto deleted = store->PurgeNow(6);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, kOld);
  auto left = store->QueryGraphData({1, 2, 3}, 0);
  EXPECT_THAT((*left)[1], IsEmpty());
  EXPECT_THAT(voltages((*left)[2]), ElementsAre(2));
  EXPECT_THAT(voltages((*left)[3]), ElementsAre(3));

  // A DELETE alone only puts the emptied pages on the free list and leaves the file as long as
  // before; the VACUUM gives them back. In WAL mode its result reaches the main file with the
  // checkpoint, so the size is compared after both.
  EXPECT_EQ(firstValue(path_, "PRAGMA freelist_count"), "0");  // vacuumed
  EXPECT_EQ(walSize(), 0);                                     // checkpointed
  EXPECT_LT(std::filesystem::file_size(path_), sizeBefore);
}

// The insert statement is kept between readings: a VACUUM rebuilds the file
// under it, and readings before and after must all arrive.
TEST_F(PurgeTest, ReadingsStoredAroundAVacuumAllArrive) {
  auto store = openStore(0);
  ASSERT_TRUE(store);
  // This row is stored now and therefore inside the retention, so the number deleted below is
  // still kOld.
  ASSERT_TRUE(store->InsertMeasurement(3, 4, 0));
  auto deleted = store->PurgeNow(6);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, kOld);
  EXPECT_EQ(firstValue(path_, "PRAGMA freelist_count"), "0");  // the VACUUM ran
  auto after = store->InsertMeasurement(3, 5, 0);
  ASSERT_TRUE(after) << after.error().text();
  auto left = store->QueryGraphData({3}, 0);
  ASSERT_TRUE(left);
  EXPECT_THAT(voltages((*left)[3]), ElementsAre(3, 4, 5));
}

TEST_F(PurgeTest, NothingToDeleteCheckpointsWithoutVacuum) {
  {
    // Free pages that only a VACUUM would give back.
    auto db = rawConnection(path_);
    mustExec(db, "DELETE FROM measurements WHERE id <= 2001");
  }
  auto store = openStore(0);
  ASSERT_TRUE(store);
  // The new row gives the checkpoint something to move. The two checks that follow establish the
  // starting state, without which an empty -wal file and a filled free list at the end would prove
  // nothing.
  ASSERT_TRUE(store->InsertMeasurement(4, 4, 4));
  ASSERT_GT(walSize(), 0);
  ASSERT_NE(firstValue(path_, "PRAGMA freelist_count"), "0");

  auto none = store->PurgeNow(6);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(walSize(), 0);
  // The free pages are still there, so no VACUUM ran when no row was deleted.
  EXPECT_NE(firstValue(path_, "PRAGMA freelist_count"), "0");
}

TEST_F(PurgeTest, RefusesARetentionBelowOneMonth) {
  auto store = openStore(0);
  ASSERT_TRUE(store);
  // A retention of 0 means no purge when given at opening, but PurgeNow refuses it as an error;
  // the row count at the end shows that nothing was deleted.
  for (int months : {0, -3}) {
    auto deleted = store->PurgeNow(months);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().text(), "retention must be at least one month");
  }
  EXPECT_EQ(store->Stats().rows, kOld + 2);
}

TEST_F(PurgeTest, OpeningPurgesOnlyWithARetention) {
  auto kept = openStore(0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Stats().rows, kOld + 2);
  // Ends the first store before the same file is opened again with a retention.
  kept->Close();

  auto purged = openStore(6);
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->Stats().rows, 2);
}

TEST_F(PurgeTest, MaintenanceTaskPurgesWhileTheStoreRuns) {
  auto opened = DataStore::open(path_, 6, {.purgeEvery = std::chrono::milliseconds(20)});
  ASSERT_TRUE(opened) << opened.error().text();
  auto& store = *opened;
  // The purge at opening is over by now, so rows inserted after this point can only be removed by
  // the repeating task.
  ASSERT_EQ(store->Stats().rows, 2);

  insertRows(path_, rowsEverySecond(5, 1, SystemClock::from_time_t(946'684'800)));
  // Polls with a deadline instead of sleeping for a fixed time: the loop ends as soon as the count
  // is back from 7 to 2, and a slow machine has 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (store->Stats().rows != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(store->Stats().rows, 2);
}

TEST_F(DataStoreTest, ClosedStoreRefusesEveryCall) {
  auto store = openStore(6);  // with a 24-hour maintenance task, which Close must end
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->InsertMeasurement(1, 1, 1));
  store->Close();
  // A second Close must be allowed and do nothing.
  store->Close();

  auto insert = store->InsertMeasurement(1, 1, 1);
  auto newest = store->QueryGraphData({1}, 0);
  auto since = store->QueryGraphDataSince({1}, origin_, 0);
  // The retention of 0 is invalid as well, yet the expected text is the one for a closed database:
  // that check comes first.
  auto purge = store->PurgeNow(0);
  for (const Error& e : {insert.error(), newest.error(), since.error(), purge.error()})
    EXPECT_EQ(e.text(), "database not open");
  // Stats has no way to return an error, so a closed store looks like an empty one here.
  auto stats = store->Stats();
  EXPECT_EQ(stats.rows, 0);
  EXPECT_EQ(stats.oldest, "");

  // The row written before closing is still in the file.
  auto reopened = openStore();
  EXPECT_EQ(reopened->Stats().rows, 1);
}

TEST_F(DataStoreTest, BrokenFilesFailToOpenWithTheirCause) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> prepare;
    std::string text;
    ErrorKind kind;
  };
  // SQLite does not read a file's content when opening it, so the garbage file fails at the first
  // statement, the one that sets the journal mode. The other two fail in the open itself: SQLite
  // creates a missing file but not a missing folder, and cannot open a folder as a file.
  const Case cases[] = {
      {"garbage", [&] { return dir_.write("garbage.db", std::string(8192, 'x')); },
       "journal_mode: file is not a database", ErrorKind::Invalid},
      {"missing folder", [&] { return dir_ / "no/such/folder/scpi_data.db"; },
       "open db: unable to open database file", ErrorKind::IO},
      {"a folder",
       [&] {
         std::filesystem::create_directory(dir_ / "folder.db");
         return dir_ / "folder.db";
       },
       "open db: unable to open database file", ErrorKind::IO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = DataStore::open(c.prepare(), 6);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text(), c.text);
    EXPECT_TRUE(store.error().is(c.kind));
  }
}

TEST_F(DataStoreTest, CorruptPagesAreReportedNotFollowed) {
  openStore().reset();
  insertRows(path_, rowsEverySecond(2000, 1, origin_));
  {
    // Overwrite everything after the header page with noise.
    auto size = std::filesystem::file_size(path_);
    // All connections are closed by now. The last one to close moves the WAL content into the main
    // file, so the rows to be damaged are in here.
    std::FILE* f = std::fopen(path_.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fseek(f, 4096, SEEK_SET);
    // The noise is computed, not random, so each run damages the file in the same way; the
    // remainder stays below 251 and fits a byte.
    for (auto i = 4096u; i < size; ++i) std::fputc(int(i * 7919 % 251), f);
    std::fclose(f);
  }
  // The header and schema page are intact, so opening works; reading the
  // rows finds the damage.
  auto store = DataStore::open(path_, 0);
  ASSERT_TRUE(store) << store.error().text();
  // Reads by channel and time, which has to go through the damaged pages; the damage must come
  // back as an error and not as a short or empty list.
  auto result = (*store)->QueryGraphDataSince({1}, origin_, 2000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "database disk image is malformed");
  EXPECT_TRUE(result.error().is(ErrorKind::Invalid));
}

TEST_F(DataStoreTest, LockedFileFailsAfterTheBusyWait) {
  auto other = rawConnection(path_);
  // The raw connection creates the file without switching to WAL. In this rollback mode an
  // exclusive transaction shuts out readers as well, so the store cannot even set the journal
  // mode. Opening waits for the lock before it gives up.
  mustExec(other, "CREATE TABLE other (v)");
  mustExec(other, "BEGIN EXCLUSIVE");
  mustExec(other, "INSERT INTO other VALUES (1)");

  auto store = DataStore::open(path_, 6);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text(), "journal_mode: database is locked");
  EXPECT_TRUE(store.error().is(ErrorKind::Timeout));
}

// Runs in a child process that gives up root first, so the file's mode binds.
void openReadOnlyAndReport(const std::filesystem::path& path) {
  // The exit code tells the parent what happened: 0 for a refusal of the expected kind, 1 if the
  // store opened, 2 for another kind of error, 3 if root could not be given up. _exit skips the
  // exit handlers copied from the parent; the message still gets out because stderr is not
  // buffered.
  if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
  auto store = DataStore::open(path, 6);
  if (store) _exit(1);
  std::fprintf(stderr, "%s\n", store.error().text().c_str());
  _exit(store.error().is(ErrorKind::Permission) ? 0 : 2);
}

TEST_F(DataStoreTest, ReadOnlyFileFailsToOpen) {
  openStore().reset();
  // The unprivileged child must be able to pass through the folder to reach the file; otherwise
  // the open would fail for a different reason.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(path_, std::filesystem::perms(0444));
  // Both must hold: exit code 0 and the message on the child's stderr.
  EXPECT_EXIT(openReadOnlyAndReport(path_), ::testing::ExitedWithCode(0),
              "open db: attempt to write a readonly database");
}

TEST_F(DataStoreTest, ThreadsShareTheStoreWhileAnotherConnectionReads) {
  auto store = openStore(6);
  ASSERT_TRUE(store);
  constexpr int kWriters = 4, kPerWriter = 150;
  std::atomic<int> writersLeft = kWriters;
  std::atomic<int> failures = 0;
  // Declared after the store and the counters, so if the test leaves early the threads are joined
  // before what they use is destroyed.
  std::vector<std::jthread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i)
        if (!store->InsertMeasurement(w + 1, i, 0)) ++failures;
      // Reached even when inserts failed, as otherwise the two readers would loop without end.
      --writersLeft;
    });
  auto since = SystemClock::now() - std::chrono::hours(1);
  threads.emplace_back([&] {
    while (writersLeft > 0) {
      if (!store->QueryGraphData({1, 2, 3, 4}, 50)) ++failures;
      if (!store->QueryGraphDataSince({1, 2, 3, 4}, since, 20)) ++failures;
      (void)store->Stats();
    }
  });
  threads.emplace_back([&] {
    auto db = rawConnection(path_);
    std::int64_t seen = 0;
    while (writersLeft > 0) {
      auto count = db.prepare("SELECT COUNT(*) FROM measurements");
      if (!count || !count->step()) {
        ++failures;
        continue;
      }
      // An unreadable count becomes -1, which is below anything seen and so counts as a failure.
      // The rows are fresh, so the retention of 6 months takes none away and the count can only
      // grow.
      auto now = count->columnInt64(0).value_or(-1);
      if (now < seen) ++failures;  // a reader never sees rows vanish
      seen = now;
    }
  });
  // Joins the threads; the counters and totals below are final only after this.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(store->Stats().rows, kWriters * kPerWriter);
  auto newest = store->QueryGraphData({1, 2, 3, 4}, 0);
  // 150 rows per channel is below the default limit of 500, so each writer's rows come back
  // complete.
  for (int channel = 1; channel <= kWriters; ++channel)
    EXPECT_THAT((*newest)[channel], SizeIs(kPerWriter));
}

TEST_F(DataStoreTest, ClosingUnderUseTurnsCallsIntoErrors) {
  auto store = openStore(6);
  ASSERT_TRUE(store);
  std::atomic<int> succeeded = 0;
  std::atomic<int> unexpected = 0;
  std::vector<std::jthread> threads;
  // Thread 0 inserts and the other two read, each until its first error, so both kinds of call are
  // in progress when the store closes.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (;;) {
        Status status = ok();
        if (t == 0)
          status = store->InsertMeasurement(1, 1, 1);
        else if (auto points = store->QueryGraphData({1}, 10); !points)
          status = fail(points.error());
        if (status) {
          ++succeeded;
          continue;
        }
        // Closing may show itself only as this text; a raw SQLite error would mean that a call had
        // reached the connection while it was going away.
        if (status.error().text() != "database not open") ++unexpected;
        return;
      }
    });
  // Waits for 30 successful calls so that Close falls into real use, with a deadline in case the
  // calls fail from the start.
  auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (succeeded < 30 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  store->Close();
  // The join returns only because each call after Close fails and ends its thread's loop.
  threads.clear();
  EXPECT_EQ(unexpected, 0);
}

}  // namespace
}  // namespace korvel
