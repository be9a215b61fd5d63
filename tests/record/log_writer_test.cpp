// The CSV writer of logging runs: header, quoting, rows as they are written,
// closing, the file name, and whole lines whatever happens to the process
// (a kill -9 at any moment, a file that cannot grow).
#include "record/log_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "record/csv.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using Time = std::chrono::system_clock::time_point;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const Time kAt = Time(std::chrono::seconds(1709647629));  // 2024-03-05 14:07:09 UTC

// Runs every test in UTC with a folder of its own, so that kAt is written as 14:07:09 whatever the
// zone of the machine.
class LogWriterTest : public ::testing::Test {
 protected:
  // tz_ is a member and therefore set before SetUp runs; tzset then makes the C library take up
  // the new TZ.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  test::ScopedEnv tz_{"TZ", "UTC"};
  test::TempDir dir_;
};

// Unwraps an opened writer. A failed open becomes an exception, which GoogleTest reports as a
// failure of the running test.
std::unique_ptr<LogWriter> must(Result<std::unique_ptr<LogWriter>> w) {
  if (!w) throw std::runtime_error(w.error().text());
  return std::move(*w);
}

TEST_F(LogWriterTest, RowsAreInTheFileAsSoonAsWritten) {
  const auto path = dir_ / "run.log";
  auto writer = must(LogWriter::open(path));
  // The header is written by open itself, before there is any row.
  EXPECT_EQ(test::readFile(path), "Device,Timestamp,Channel,Voltage,Current\n");
  // Write takes numbers and rounds them to three decimals, so 1.23456 becomes 1.235, and -0.0004
  // becomes -0.000 with its sign kept. writeRow below takes the values as text and changes nothing
  // but the quoting.
  ASSERT_TRUE(writer->Write("ACME,PSU,SN1,1.0", kAt, 1, 1.23456, -0.0004));
  ASSERT_TRUE(writer->writeRow("ACME,PSU,SN1,1.0", kAt, 2, "OVER", ""));
  ASSERT_TRUE(writer->writeRow(" lead \"q\"", kAt, 3, "1.2,3", "a\nb"));
  EXPECT_EQ(test::readFile(path),
            "Device,Timestamp,Channel,Voltage,Current\n"
            "\"ACME,PSU,SN1,1.0\",2024-03-05 14:07:09,1,1.235,-0.000\n"
            "\"ACME,PSU,SN1,1.0\",2024-03-05 14:07:09,2,OVER,\n"
            "\" lead \"\"q\"\"\",2024-03-05 14:07:09,3,\"1.2,3\",\"a\nb\"\n");
  ASSERT_TRUE(writer->Flush());
  writer->Close();
  writer->Close();
  // After Close, which may be called twice, writing and flushing still report success but do
  // nothing: the file must still end with the row of channel 3.
  EXPECT_TRUE(writer->writeRow("x", kAt, 1, "1", "1"));
  EXPECT_TRUE(writer->Flush());
  EXPECT_THAT(test::readFile(path), testing::EndsWith(",\"a\nb\"\n"));
}

TEST_F(LogWriterTest, HeaderIsOneCsvRecord) {
  struct Case {
    std::string header, written;
  };
  // A blank header means the default one. Otherwise only the first line counts, blanks around it
  // are trimmed, and the quoting inside it is kept.
  const std::vector<Case> cases = {
      {"", "Device,Timestamp,Channel,Voltage,Current\n"},
      {"  \n", "Device,Timestamp,Channel,Voltage,Current\n"},
      {" Gerät,\"Zeit, lokal\",Kanal ", "Gerät,\"Zeit, lokal\",Kanal\n"},
      {"a,\"b\"\"c\"\r\nignored,line", "a,\"b\"\"c\"\n"},
  };
  for (const auto& c : cases) {
    const auto path = dir_ / "h.log";
    // The returned writer is destroyed at the end of this statement, so the file holds the header
    // and nothing else.
    must(LogWriter::open(path, c.header));
    EXPECT_EQ(test::readFile(path), c.written) << c.header;
  }
  // Three ways to break the quoting: a quote inside an unquoted field, a quote never closed, and
  // text after a closing quote. LogRecordReader accepts such text in a log, but a header is
  // refused.
  for (const std::string bad : {"a,b\"c", "\"open", "\"a\"b"}) {
    auto w = LogWriter::open(dir_ / "bad.log", bad);
    ASSERT_FALSE(w) << bad;
    EXPECT_THAT(w.error().text(), StartsWith("log header: parse error on line 1")) << bad;
  }
}

TEST_F(LogWriterTest, ExistingFileIsTruncatedAndAMissingFolderIsAnError) {
  // The old content is far longer than the header, so without truncation the rest of the x's would
  // show up behind it.
  const auto path = dir_.write("run.log", std::string(1000, 'x'));
  must(LogWriter::open(path));
  EXPECT_EQ(test::readFile(path), "Device,Timestamp,Channel,Voltage,Current\n");
  auto w = LogWriter::open(dir_ / "no" / "run.log");
  ASSERT_FALSE(w);
  EXPECT_THAT(w.error().text(), testing::HasSubstr("No such file or directory"));
}

TEST(CsvTest, QuotingAndReadingBack) {
  // Commas, quotes, a carriage return and leading white space, the no-break space included, call
  // for quotes. An inner blank, a minus sign or an empty field does not.
  const std::vector<std::string> fields = {
      "plain", "", "a,b", "say \"hi\"", "cr\r", "\tlead", "\xc2\xa0nbsp", "in side", "-1.5"};
  const std::string line = csvRecord(fields);
  EXPECT_EQ(line,
            "plain,,\"a,b\",\"say \"\"hi\"\"\",\"cr\r\",\"\tlead\",\"\xc2\xa0nbsp\","
            "in side,-1.5\n");
  auto back = parseCsvRecord(line);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, fields);
  EXPECT_FALSE(parseCsvRecord(""));
}

TEST(LogValueTest, NumberWithThreeDecimalsElseTheReply) {
  EXPECT_EQ(logValueText(true, 1.23456, "1.23456"), "1.235");
  EXPECT_EQ(logValueText(false, 0, "OVER"), "OVER");
  // A failed reading with no reply text still needs something in its column, hence "ERR".
  EXPECT_EQ(logValueText(false, 0, ""), "ERR");
  EXPECT_EQ(logValueText(false, 0, "ERR"), "ERR");
}

TEST_F(LogWriterTest, FileName) {
  // Letters, digits, "-" and "_" stay, and each other character becomes one underscore. It goes by
  // characters, not bytes: "ä" takes two bytes in UTF-8 and gives one underscore, and so does a
  // stray byte such as \xff.
  EXPECT_EQ(sanitizeFilename("Lab #2/ä"), "Lab__2__");
  EXPECT_EQ(sanitizeFilename(""), "nobody");
  EXPECT_EQ(sanitizeFilename("a-b_C9"), "a-b_C9");
  EXPECT_EQ(sanitizeFilename("€\xff"), "__");
  EXPECT_EQ(logFileName(kAt, "Lab2", false), "2024-03-05_140709_Lab2.log");
  EXPECT_EQ(logFileName(kAt, "", true), "2024-03-05_140709_DEMO_nobody.log");
  EXPECT_EQ(logFileName(kAt, "Lab #2/ä", true), "2024-03-05_140709_DEMO_Lab__2__.log");
}

// The exact bytes Write must produce for row i, so it has to agree with the arguments used in the
// tests below. Row 5 has channel 5 % 4 + 1 = 2 and ends in "2,5.000,0.500".
std::string rowOf(int i) {
  return "\"ACME,PSU-4,SN1,1.0\",2024-03-05 14:07:09," + std::to_string(i % 4 + 1) + "," +
         std::to_string(i) + ".000,0.500\n";
}

// Whether the file holds the header and then rows 0, 1, … as whole lines;
// the count of whole rows, or -1. A kill in the middle of a write may leave
// the start of the next row at the end (the kernel stops a write at a page
// boundary when the process is killed); that row was never acknowledged.
int wholeRows(const std::string& file) {
  const std::string header = "Device,Timestamp,Channel,Voltage,Current\n";
  if (!file.starts_with(header)) return -1;
  std::size_t at = header.size();
  int n = 0;
  while (at < file.size()) {
    const std::string want = rowOf(n);
    const std::string_view rest = std::string_view(file).substr(at);
    // Only the end of the file can be shorter than a row. A true beginning of the next row is
    // passed over there without being counted; anything else falls through to the comparison and
    // gives -1.
    if (rest.size() < want.size() && want.starts_with(rest)) break;
    if (file.compare(at, want.size(), want) != 0) return -1;
    at += want.size();
    ++n;
  }
  return n;
}

TEST_F(LogWriterTest, KillNineLeavesEveryWrittenRowWhole) {
  // The fixed seed gives the same series of kill points in every run.
  std::mt19937 rng(20240305);
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const auto path = dir_ / ("kill" + std::to_string(trial) + ".log");
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Writes rows without end, telling the parent how many are written.
      ::close(acks[0]);
      auto w = LogWriter::open(path);
      // _exit ends the child at once. Returning would unwind into the parent's test and clean up
      // the fixture a second time.
      if (!w) ::_exit(1);
      for (int i = 0;; ++i) {
        if (!(*w)->Write("ACME,PSU-4,SN1,1.0", kAt, i % 4 + 1, i, 0.5)) ::_exit(2);
        // Sent only after Write has succeeded, so the number never exceeds the rows that must be
        // in the file.
        const int done = i + 1;
        if (::write(acks[1], &done, sizeof done) != sizeof done) ::_exit(3);
      }
    }
    ::close(acks[1]);
    const int killAfter = std::uniform_int_distribution<int>(1, 400)(rng);
    int written = 0;
    while (written < killAfter) ASSERT_EQ(::read(acks[0], &written, sizeof written), 4);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone, so the file no longer changes when it is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(acks[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const int rows = wholeRows(test::readFile(path));
    // More rows than killAfter are fine, since the child keeps writing until the signal arrives. A
    // damaged file counts as -1 and fails here too.
    EXPECT_GE(rows, killAfter) << "a written row is missing or a line is torn";
  }
}

TEST_F(LogWriterTest, FullFileTakesBackThePartOfARowAndKeepsGoing) {
  const auto path = dir_ / "full.log";
  const std::string header = "Device,Timestamp,Channel,Voltage,Current\n";
  // In a child: the file may not grow past the header and three rows and a
  // half, as on a disk that fills up.
  const int code = test::runInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The header has 41 bytes and a row 55, so the limit is 41 + 165 + 27 = 233. After three rows
    // 27 bytes are left, too few for a fourth. With SIGXFSZ ignored, a write at the limit fails
    // with an error instead of killing the process.
    const rlim_t limit = header.size() + 3 * rowOf(0).size() + rowOf(0).size() / 2;
    rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    auto w = LogWriter::open(path);
    if (!w) return 11;
    for (int i = 0; i < 3; ++i)
      if (!(*w)->Write("ACME,PSU-4,SN1,1.0", kAt, i % 4 + 1, i, 0.5)) return 12;
    if ((*w)->Write("ACME,PSU-4,SN1,1.0", kAt, 4, 3, 0.5)) return 13;  // does not fit
    if ((*w)->Write("ACME,PSU-4,SN1,1.0", kAt, 4, 3, 0.5)) return 14;  // nor now
    return 0;
  });
  // Every step in the child returns its own number, so the code tells which one failed; 13, for
  // instance, means that the row beyond the limit was accepted.
  ASSERT_EQ(code, 0);
  EXPECT_EQ(wholeRows(test::readFile(path)), 3);
}

}  // namespace
}  // namespace korvel
