/*
 * Checks how graph answers are built from two sources, CSV log files and a measurements database,
 * and how they turn into JSON. The log tests write files into a temporary directory and ask
 * graphDataLog for an answer through a LogFileCache that lives as long as the test, so a second
 * call in the same test meets what the first one left behind. The database tests put rows into the
 * SQLite file over a second connection and read them back through the open DataStore. Test rows
 * carry voltages that encode their position or channel, so comparing voltages shows which rows
 * were kept and in what order.
 */
#include "record/graph_data.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "i18n/translator.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The columns stand in the order row() writes them. The reader takes the first line of a file for
// the header whatever it holds, so generated text has to start with this or lose its first row.
constexpr std::string_view kHeader = "Device,Timestamp,Channel,Voltage,Current\n";
const SystemClock::time_point kOrigin = SystemClock::from_time_t(1'700'000'000);  // a fixed moment in 2023

// Gives the unit of timeMs and of the since argument. The cast is needed because the clock may
// tick finer than a millisecond.
std::int64_t millis(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// One row as a run writes it: the quoted *IDN? reply first.
std::string row(int second, int channel, const std::string& voltage,
                const std::string& current = "0.500") {
  // The quoted device holds three commas, so a reader that splits without regard to quotes would
  // shift the later fields. Voltage and current are text so that a test can pass "ERR" or an empty
  // field.
  return "\"KORVEL,PSU-4,SN42,8.0\"," + localTimestamp(kOrigin + seconds(second)) + "," +
         std::to_string(channel) + "," + voltage + "," + current + "\n";
}

// n rows of channel 1, one a second; row i has voltage i.
std::string rowsOfChannelOne(int n) {
  std::string text(kHeader);
  for (int i = 0; i < n; ++i) text += row(i, 1, std::to_string(i));
  return text;
}

// Keeps the order of the points, so a comparison checks order as well as content.
std::vector<double> voltages(const std::vector<DBPoint>& points) {
  std::vector<double> result;
  for (const auto& p : points) result.push_back(p.voltage);
  return result;
}

// The stream is flushed and closed when it goes out of scope, so the bytes are in the file before
// the next fetch looks at it.
void append(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Sets the modification time, to make a change the cache cannot see by it.
void setModified(const std::filesystem::path& path, timespec when) {
  // The first entry is the access time, the second the modification time.
  timespec times[2] = {when, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat failed");
}

// GoogleTest builds a new fixture object for each test, so directory and cache start empty every
// time.
class LogSourceTest : public ::testing::Test {
 protected:
  // An empty channel list asks for the channels found in the file. Without a translator the error
  // texts come out in English.
  GraphResponse fetch(std::vector<int> channels = {}, int channelCount = 4) {
    return graphDataLog(cache_, dir_.path(), std::move(channels), channelCount, nullptr);
  }

  test::TempDir dir_;
  LogFileCache cache_;
};

TEST_F(LogSourceTest, BadInputGivesGapsNeverFailures) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> channels;  // as found in the file
    std::vector<double> one;    // voltages of channel 1
  };
  const std::string h(kHeader);
  // The unclosed quote must not swallow the good row on the next line. With unquoted device commas
  // the last four fields are still time, channel, voltage and current. A bad current drops the
  // whole point, even where the voltage is good, and "nan" counts as non-numeric. With a
  // 19-character timestamp the 46-character cut ends just after the channel's comma, so no voltage
  // is there yet. The last-field cut removes just the newline, so that row counts.
  const Case cases[] = {
      {"a malformed line among good ones",
       h + row(0, 1, "1") + "garbage,,\n\"unclosed,2\n" + row(1, 1, "2"),
       {1},
       {1, 2}},
      {"unquoted commas in the device field",
       h + "KORVEL,PSU-4,SN42," + localTimestamp(kOrigin) + ",1,3.5,0.1\n",
       {1},
       {3.5}},
      {"quoted last fields",
       h + "\"d\",\"" + localTimestamp(kOrigin) + "\",\"1\",\"4\",\"5\"\n",
       {1},
       {4}},
      {"CRLF endings",
       "Device,Timestamp,Channel,Voltage,Current\r\n\"d\"," + localTimestamp(kOrigin) +
           ",1,5,6\r\n",
       {1},
       {5}},
      {"a byte order mark before the header", "\xEF\xBB\xBF" + h + row(0, 1, "6"), {1}, {6}},
      {"header only", h, {}, {}},
      {"empty file", "", {}, {}},
      {"no header: the first row is taken for it", row(0, 1, "7") + row(1, 1, "8"), {1}, {8}},
      {"non-numeric values are gaps, their channel is still found",
       h + row(0, 1, "ERR") + row(1, 1, "1", "OVER") + row(2, 2, "") + row(3, 1, "nan") +
           row(4, 1, "9"),
       {1, 2},
       {9}},
      {"a run still writing its last line",
       h + row(0, 1, "1") + row(1, 1, "2").substr(0, 46),
       {1},
       {1}},
      {"a last line cut in its current field",
       h + row(0, 1, "1") + row(1, 1, "2", "0.5").substr(0, row(1, 1, "2", "0.5").size() - 1),
       {1},
       {1, 2}},
      {"times out of order stay in file order",
       h + row(5, 1, "1") + row(0, 1, "2") + row(3, 1, "3"),
       {1},
       {1, 2, 3}},
      {"channels found in any order",
       h + row(0, 3, "1") + row(0, 1, "2") + row(1, 3, "3"),
       {1, 3},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory and cache per case keep an earlier case's file from being picked as the newest
    // or answered from memory.
    test::TempDir dir;
    dir.write("2025-03-14_093005_Lab.log", c.text);
    LogFileCache cache;
    GraphResponse answer = graphDataLog(cache, dir.path(), {}, 2, nullptr);
    EXPECT_EQ(answer.error, "");
    // Without channels in the file the device's channels stand in.
    const std::vector<int> expected = c.channels.empty() ? std::vector<int>{1, 2} : c.channels;
    EXPECT_EQ(answer.channels, expected);
    EXPECT_THAT(voltages(answer.data[1]), ElementsAreArray(c.one));
  }
}

TEST_F(LogSourceTest, PointsCarryTheirTimeAsTextAndMilliseconds) {
  dir_.write("a.log", std::string(kHeader) + row(7, 2, "12.000", "0.250") + "d,not a time,2,1,1\n");
  GraphResponse answer = fetch({2});
  // Stops the test here if a point is missing, since the lines below index both.
  ASSERT_THAT(answer.data[2], SizeIs(2));
  const DBPoint& p = answer.data[2][0];
  EXPECT_EQ(p.time, localTimestamp(kOrigin + seconds(7)));
  EXPECT_EQ(p.timeMs, millis(kOrigin + seconds(7)));
  EXPECT_EQ(p.voltage, 12.0);
  EXPECT_EQ(p.current, 0.25);
  EXPECT_EQ(p.channel, 2);
  // An unreadable time does not cost the point: the text is kept as it stands and the milliseconds
  // become 0.
  EXPECT_EQ(answer.data[2][1].time, "not a time");
  EXPECT_EQ(answer.data[2][1].timeMs, 0);
}

TEST_F(LogSourceTest, LongFilesAreThinnedToFiveHundredEvenlySpreadPoints) {
  dir_.write("a.log", rowsOfChannelOne(1200));
  // Voltage equals row index, so the values below read as indexes. They fit a step of 1199/499,
  // about 2.403, rounded down: 2.40, 4.81, 7.21, 9.61 and 12.01 give 2, 4, 7, 9 and 12, and the
  // 500th point lands on 1199.
  auto thinned = voltages(fetch({1}).data[1]);
  ASSERT_THAT(thinned, SizeIs(500));
  EXPECT_THAT(std::vector<double>(thinned.begin(), thinned.begin() + 6),
              ElementsAre(0, 2, 4, 7, 9, 12));
  EXPECT_EQ(thinned.back(), 1199);

  // Exactly 500 rows is the limit itself, so nothing is dropped. The file also shrinks under the
  // same name, which the cache has to notice.
  dir_.write("a.log", rowsOfChannelOne(500));
  auto all = voltages(fetch({1}).data[1]);
  ASSERT_THAT(all, SizeIs(500));
  EXPECT_EQ(all.back(), 499);
}

TEST(EvenlySpread, FirstAlwaysThenEvenByIndex) {
  EXPECT_THAT(evenlySpread(3), ElementsAre(0, 1, 2));
  EXPECT_THAT(evenlySpread(0), IsEmpty());
  // 501 is the tightest case, where just one index is left out; the large counts would show
  // rounding that drifts over many steps.
  for (std::size_t n : {501u, 1200u, 999'999u, 2'400'000u}) {
    SCOPED_TRACE(n);
    auto picked = evenlySpread(n);
    ASSERT_THAT(picked, SizeIs(500));
    EXPECT_EQ(picked.front(), 0u);
    // Leaves room for the last pick to be the last index or the one before it.
    EXPECT_GE(picked.back(), n - 2);
    EXPECT_TRUE(std::ranges::is_sorted(picked));
    // Sorted and without equal neighbours means strictly rising, so no row is picked twice.
    EXPECT_EQ(std::ranges::adjacent_find(picked), picked.end());
  }
}

TEST_F(LogSourceTest, RequestedChannelsOnlyAndDetectedOnesWhenNoneAsked) {
  // The voltage is channel times ten plus row, so 21 is the second row of channel 2 and a mixed-up
  // channel shows at once.
  std::string text(kHeader);
  for (int i = 0; i < 3; ++i)
    for (int ch = 1; ch <= 3; ++ch) text += row(i, ch, std::to_string(ch * 10 + i));
  dir_.write("a.log", text);

  GraphResponse two = fetch({2});
  EXPECT_THAT(two.channels, ElementsAre(2));
  // One entry means that nothing is handed out for channels 1 and 3, though the file has them.
  ASSERT_THAT(two.data, SizeIs(1));
  EXPECT_THAT(voltages(two.data[2]), ElementsAre(20, 21, 22));

  GraphResponse found = fetch();
  EXPECT_THAT(found.channels, ElementsAre(1, 2, 3));
  EXPECT_THAT(voltages(found.data[3]), ElementsAre(30, 31, 32));

  GraphResponse absent = fetch({4});
  // Indexing inserts an empty list for a missing key, so this holds whether the answer has an
  // empty entry for channel 4 or none.
  EXPECT_THAT(absent.data[4], IsEmpty());
}

TEST_F(LogSourceTest, NoLogFilesIsAnErrorInTheLanguageOfThePage) {
  EXPECT_EQ(fetch({1}).error, "No log files found");
  // Valid rows under another extension and a directory with the right one: neither counts as a log
  // file.
  dir_.write("notes.txt", rowsOfChannelOne(3));
  std::filesystem::create_directory(dir_ / "folder.log");
  const Translator de = NewTranslator("de");
  GraphResponse answer = graphDataLog(cache_, dir_.path(), {1}, 4, &de);
  EXPECT_EQ(answer.error, "Keine Logdateien gefunden");
  // The requested channels come back even with an error, while the data stays empty.
  EXPECT_THAT(answer.channels, ElementsAre(1));
  EXPECT_THAT(answer.data, IsEmpty());
  // A directory that does not exist gives the same answer as an empty one.
  EXPECT_EQ(graphDataLog(cache_, dir_ / "missing", {}, 4, nullptr).error, "No log files found");
}

TEST_F(LogSourceTest, TheNewestFileByModificationTimeIsRead) {
  // The dates in the names contradict the modification times, so choosing by name would fail. One
  // row against two tells which file was read.
  auto older = dir_.write("2025-01-01_000000_a.log", rowsOfChannelOne(1));
  auto newer = dir_.write("2024-01-01_000000_b.log", rowsOfChannelOne(2));
  setModified(older, {1'700'000'000, 0});
  setModified(newer, {1'700'000'100, 0});
  EXPECT_EQ(newestLogFile(dir_.path()), newer);
  EXPECT_THAT(fetch({1}).data[1], SizeIs(2));

  // The other file becomes the newest, so the cache must not answer with the rows of the file it
  // read last.
  setModified(older, {1'700'000'200, 0});
  EXPECT_EQ(newestLogFile(dir_.path()), older);
  EXPECT_THAT(fetch({1}).data[1], SizeIs(1));
}

TEST_F(LogSourceTest, AnUnchangedFileIsServedFromTheCache) {
  auto path = dir_.write("a.log", rowsOfChannelOne(3));
  setModified(path, {1'700'000'000, 0});
  EXPECT_THAT(voltages(fetch({1}).data[1]), ElementsAre(0, 1, 2));

  // The same size and time: the file is not read again, so a change that
  // keeps both is not seen.
  std::string text = test::readFile(path);
  // The last ",2," is the voltage of the final row. The replacement has the same length, so the
  // file size does not change.
  text.replace(text.rfind(",2,"), 3, ",1,");
  dir_.write("a.log", text);
  // Writing the file moved its time, so it is put back to make size and time both match the cached
  // state.
  setModified(path, {1'700'000'000, 0});
  EXPECT_THAT(voltages(fetch({1}).data[1]), ElementsAre(0, 1, 2));

  // A new time: read afresh.
  setModified(path, {1'700'000'001, 0});
  EXPECT_THAT(voltages(fetch({1}).data[1]), ElementsAre(0, 1, 1));
}

TEST_F(LogSourceTest, AGrowingFileIsReadOnAndMatchesAFreshRead) {
  auto path = dir_.write("run.log", rowsOfChannelOne(400));
  EXPECT_THAT(fetch({1}).data[1], SizeIs(400));

  // A cycle half written, then completed, then many more.
  std::string next = row(400, 1, "400", "0.750");
  // Leaves off "50" and the newline, so the line ends in "0.7", which already reads as a valid
  // current.
  append(path, next.substr(0, next.size() - 3));
  auto partial = fetch({1}).data[1];
  ASSERT_THAT(partial, SizeIs(401));
  EXPECT_EQ(partial.back().current, 0.7);
  append(path, next.substr(next.size() - 3));
  // The unfinished line was already handed out as 0.7, so it has to be parsed again and replaced;
  // keeping it would leave a wrong current or add a second point.
  EXPECT_EQ(fetch({1}).data[1].back().current, 0.75);

  std::string more;
  for (int i = 401; i < 1200; ++i) more += row(i, 1, std::to_string(i));
  // Brings the file to 1200 rows, past the 500-point limit. Thinning has to work on all rows read
  // so far to match a cache that starts from nothing.
  append(path, more);
  GraphResponse grown = fetch();
  LogFileCache fresh;
  GraphResponse afresh = graphDataLog(fresh, dir_.path(), {}, 4, nullptr);
  EXPECT_EQ(nlohmann::json(grown), nlohmann::json(afresh));
  EXPECT_THAT(grown.data[1], SizeIs(500));
  EXPECT_EQ(grown.data[1].back().voltage, 1199);
}

TEST_F(LogSourceTest, AFileRewrittenInPlaceIsReadAfresh) {
  auto path = dir_.write("run.log", rowsOfChannelOne(50));
  EXPECT_THAT(fetch({1}).data[1], SizeIs(50));
  // Same file, new and longer content: not a file that only grew.
  std::string text(kHeader);
  // Both contents begin with the same header and the new one is larger, so neither the first line
  // nor the size gives the rewrite away.
  for (int i = 0; i < 60; ++i) text += row(i, 2, std::to_string(100 + i));
  {
    // Truncating keeps the same file on disk, unlike replacing it with a new one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  GraphResponse answer = fetch();
  // A channel 1 here would mean that rows of the old content survived.
  EXPECT_THAT(answer.channels, ElementsAre(2));
  EXPECT_THAT(answer.data[2], SizeIs(60));
}

TEST_F(LogSourceTest, AnUnreadableFileIsAnErrorAndTheCacheStaysUsable) {
  auto path = dir_.write("a.log", rowsOfChannelOne(3));
  EXPECT_THAT(fetch({1}).data[1], SizeIs(3));
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir_ / "gone.log.target", path);  // dangling: no log
  EXPECT_EQ(fetch({1}).error, "No log files found");

  // A log that vanishes between listing and opening.
  auto answer = cache_.read(dir_ / "vanished.log", {1}, 4);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), ::testing::StartsWith("open "));
  EXPECT_TRUE(answer.error().is(ErrorKind::NotFound));

  // The dangling link is still in the directory and must not keep the good log from being found.
  dir_.write("b.log", rowsOfChannelOne(2));
  EXPECT_THAT(fetch({1}).data[1], SizeIs(2));
}

// ---- database source

class DatabaseSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DataStore::open(dir_ / "scpi_data.db", 0);
    // A fatal failure in SetUp skips the test body, so no test runs with a null store_.
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = std::move(*opened);
  }

  // Rows straight into the file, with the times the test chooses.
  void insert(const std::vector<std::tuple<std::string, int, double>>& rows) {
    // An ASSERT leaves just this function: the test is marked as failed, but its body goes on
    // after the call.
    auto db = sqlite::Database::open(dir_ / "scpi_data.db");
    ASSERT_TRUE(db);
    // One transaction covers all rows, so the test with about 18,000 of them pays for a single
    // commit.
    auto tx = sqlite::Transaction::begin(*db);
    ASSERT_TRUE(tx);
    auto statement = db->prepare(
        "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, ?, ?, 0.5)");
    ASSERT_TRUE(statement);
    for (const auto& [time, channel, voltage] : rows) {
      // SQLite takes new bindings only after a statement that has run is reset.
      statement->reset();
      ASSERT_TRUE(statement->bindAll(time, channel, voltage) && statement->run());
    }
    ASSERT_TRUE(tx->commit());
  }

  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // file.
  test::TempDir dir_;
  std::unique_ptr<DataStore> store_;
};

TEST_F(DatabaseSourceTest, NewestPointsHideThoseBeforeAReset) {
  const auto reset = kOrigin + seconds(10);
  // One row a second before the reset, one exactly at it, one with no readable time and one after
  // it on another channel.
  insert({{localTimestamp(reset - seconds(1)), 1, 1},
          {localTimestamp(reset), 1, 2},
          {"not a time", 1, 3},
          {localTimestamp(reset + seconds(5)), 2, 4}});

  // A reset of 0 hides nothing, not even the unreadable time.
  GraphResponse all = graphDataDB(store_.get(), {}, 2, 0, nullptr);
  EXPECT_EQ(all.error, "");
  EXPECT_THAT(all.channels, ElementsAre(1, 2));
  EXPECT_THAT(voltages(all.data[1]), ElementsAre(1, 2, 3));

  GraphResponse after = graphDataDB(store_.get(), {}, 2, graphResetSeconds(reset), nullptr);
  // The row at the very second of the reset stays, so the limit is inclusive.
  EXPECT_THAT(voltages(after.data[1]), ElementsAre(2));  // the unreadable time goes too
  EXPECT_THAT(voltages(after.data[2]), ElementsAre(4));

  // The reset does not reach the points since a moment.
  GraphResponse since = graphDataDBSince(store_.get(), {1}, 2, millis(kOrigin), nullptr);
  EXPECT_THAT(voltages(since.data[1]), ElementsAre(1, 2, 3));
}

TEST_F(DatabaseSourceTest, SinceThinsEveryChannelInOnePassAndCutsToTheSecond) {
  std::vector<std::tuple<std::string, int, double>> rows;
  // Four channels as the cycle writes them, channel 3 only every other cycle,
  // and a channel nobody asks for.
  for (int i = 0; i < 4001; ++i)
    for (int ch = 1; ch <= 5; ++ch)
      if (ch != 3 || i % 2 == 0) rows.emplace_back(localTimestamp(kOrigin + seconds(i)), ch, i);
  // Channel 3 has 2001 rows and the others 4001, so each channel needs a step from its own count,
  // not one shared by all.
  insert(rows);

  // The 999 milliseconds are cut off, so the row at second 0 still belongs to the answer.
  GraphResponse answer = graphDataDBSince(store_.get(), {}, 4, millis(kOrigin) + 999, nullptr);
  EXPECT_THAT(answer.channels, ElementsAre(1, 2, 3, 4));
  ASSERT_THAT(answer.data, SizeIs(4));
  for (int ch : {1, 2, 4}) {
    SCOPED_TRACE(ch);
    auto kept = voltages(answer.data[ch]);
    // Every third of 4001 rows gives 1334, from 0 to 3999; row 4000 is off that grid and is added,
    // which makes 1335.
    ASSERT_THAT(kept, SizeIs(1335));  // step 3 and the newest
    EXPECT_EQ(kept[1], 3);
    EXPECT_EQ(kept.back(), 4000);
  }
  // 2001 rows: step 2, the newest among them.
  auto three = voltages(answer.data[3]);
  // Every second of 2001 rows gives 1001 and already ends on the newest, which must not appear
  // twice. The rows are two seconds apart, so the second one kept is 4.
  ASSERT_THAT(three, SizeIs(1001));
  EXPECT_EQ(three[1], 4);
  EXPECT_EQ(three.back(), 4000);
}

TEST_F(DatabaseSourceTest, AnyAnchorGivesAnAnswer) {
  insert({{localTimestamp(kOrigin), 1, 1}});
  const std::int64_t future = millis(SystemClock::now() + std::chrono::hours(24 * 365));
  // The extremes of the 64-bit range must neither overflow on the way to a timestamp nor turn into
  // an error: too late gives no points, too early gives them all.
  for (std::int64_t since : {future, std::numeric_limits<std::int64_t>::max()}) {
    GraphResponse answer = graphDataDBSince(store_.get(), {1}, 1, since, nullptr);
    EXPECT_EQ(answer.error, "");
    EXPECT_THAT(answer.data[1], IsEmpty());
  }
  for (std::int64_t since : {std::int64_t(0), std::numeric_limits<std::int64_t>::min()}) {
    GraphResponse answer = graphDataDBSince(store_.get(), {1}, 1, since, nullptr);
    EXPECT_THAT(voltages(answer.data[1]), ElementsAre(1));
  }
}

TEST_F(DatabaseSourceTest, WithoutOrWithAClosedDatabaseTheAnswerSaysWhy) {
  const Translator de = NewTranslator("de");
  for (const GraphResponse& answer : {graphDataDB(nullptr, {1, 2}, 4, 0, nullptr),
                                      graphDataDBSince(nullptr, {1, 2}, 4, 0, nullptr)}) {
    EXPECT_EQ(answer.error, "No database");
    EXPECT_THAT(answer.channels, ElementsAre(1, 2));
    EXPECT_THAT(answer.data, IsEmpty());
  }
  EXPECT_EQ(graphDataDB(nullptr, {}, 4, 0, &de).error, "Keine Datenbank");

  // The object outlives Close, so this pointer is not null and the answer carries a different text
  // from the one for no database.
  store_->Close();
  GraphResponse closed = graphDataDB(store_.get(), {}, 2, 0, nullptr);
  EXPECT_EQ(closed.error, "database not open");
  EXPECT_THAT(closed.channels, ElementsAre(1, 2));
  EXPECT_EQ(graphDataDBSince(store_.get(), {}, 2, 0, nullptr).error, "database not open");
}

TEST(GraphJson, AnswersReachThePageUnderTheirKeys) {
  GraphResponse answer{{1, 2}, {}, ""};
  answer.data[1].push_back(DBPoint{"2024-06-01 12:00:00", 1717243200000, 12.5, 0.25, 1});
  // Indexing alone creates the entry, so a channel without points must appear as an empty list and
  // not be left out.
  answer.data[2];
  EXPECT_EQ(nlohmann::json(answer), nlohmann::json::parse(R"({"channels": [1, 2], "data": {
      "1": [{"time": "2024-06-01 12:00:00", "timeMs": 1717243200000, "voltage": 12.5,
             "current": 0.25, "channel": 1}],
      "2": []}})"));
  // The error key appears only when there is a text; the answer above, with an empty one, has no
  // such key.
  EXPECT_EQ(nlohmann::json(GraphResponse{{}, {}, "No database"}),
            nlohmann::json::parse(R"({"channels": [], "data": {}, "error": "No database"})"));

  // A log start that is not set becomes 0 and not null, so the page gets a number either way.
  EXPECT_EQ(nlohmann::json(graphAnchors(kOrigin, std::nullopt, false)),
            nlohmann::json::parse(
                R"({"programStartMs": 1700000000000, "logStartMs": 0, "logging": false})"));
  EXPECT_EQ(
      nlohmann::json(graphAnchors(kOrigin, kOrigin + std::chrono::milliseconds(1500), true)),
      nlohmann::json::parse(
          R"({"programStartMs": 1700000000000, "logStartMs": 1700000001500, "logging": true})"));
}

}  // namespace
}  // namespace korvel
