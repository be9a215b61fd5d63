/*
 * Writes small log files, reads them back with LogRecordReader and compares the records with
 * expected text. readAll reduces a whole file to one string per record, so a table entry states
 * byte offsets, last four fields and flags together, and the same entry is checked for many chunk
 * sizes. The seek test steps a reader by hand instead, because it has to go back in the middle of
 * a file. The last test needs no file: it fills LogRecord values itself and checks how
 * logRecordFields turns their text into numbers.
 */
#include "record/log_file_reader.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using ::testing::ElementsAreArray;

// Each record as "start-end tail0|tail1|tail2|tail3", with "+" when it has
// five fields or more and "~" when the file ended inside it.
std::vector<std::string> readAll(const std::filesystem::path& path,
                                 LogRecordReader::Options options) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open test file");
  LogRecordReader reader(fd, 0, options);
  std::vector<std::string> seen;
  LogRecord record;
  for (;;) {
    // Three outcomes share this result: an error, false at the end of the file, and true with the
    // record filled in. The error has to be ruled out before the bool inside is looked at.
    auto more = reader.next(record);
    if (!more) throw std::runtime_error(more.error().text());
    if (!*more) break;
    std::string text = std::to_string(record.start) + "-" + std::to_string(record.end) + " ";
    // Always four slots, however many fields the line had. Missing ones are empty and stand in
    // front, so "x,y" gives "||x|y".
    for (std::size_t i = 0; i < 4; ++i) text += std::string(record.tail[i]) + (i < 3 ? "|" : "");
    if (record.atLeastFive) text += "+";
    if (!record.terminated) text += "~";
    seen.push_back(text);
  }
  ::close(fd);
  return seen;
}

TEST(LogRecordReader, SplitsRecordsLenientlyWhateverTheChunkSizeOrPath) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxRecord;
    std::vector<std::string> records;
  };
  // Offsets count bytes of the file, and the end lies after the line feed. In the first case
  // "a,b,c,d,e" and its line feed make 0-10, the empty line at byte 10 gives no record, and "x,y"
  // is 11-15. Skipped bytes still count: a byte order mark makes the first record start at 3, and
  // a dropped line of 40 characters after a 10-byte record puts the next one at 51.
  const Case cases[] = {
      {"plain, with fewer fields and an empty line",
       "a,b,c,d,e\n\nx,y\n",
       1024,
       {"0-10 b|c|d|e+", "11-15 ||x|y"}},
      {"quoted device with commas and a doubled quote",
       "\"K,\"\"P\"\",1\",t,1,2.5,3\n",
       1024,
       {"0-22 t|1|2.5|3+"}},
      {"a quoted field alone", "\"a,b\"\n", 1024, {"0-6 |||a,b"}},
      {"long quoted first fields, the second longer than a quick split takes",
       "\"" + std::string(70, 'x') + "\",t,1,2,3\n\"" + std::string(130, 'y') + "\",t,2,2,3\n",
       1024,
       {"0-81 t|1|2|3+", "81-222 t|2|2|3+"}},
      {"quoted fields among the last four",
       "d,\"2025-01-01 00:00:00\",\"1\",\"1,5\",\"x\"\"y\"\n",
       1024,
       {"0-41 2025-01-01 00:00:00|1|1,5|x\"y+"}},
      {"a stray quote is an ordinary character, in and after quotes",
       "ab\"c,\"q\"x,y\",1,2,3\n",
       1024,
       {"0-19 q\"x,y|1|2|3+"}},
      {"leading blanks are dropped, except inside quotes",
       "d, t, 1,\t2, 3\n\" q\", x\n",
       1024,
       {"0-14 t|1|2|3+", "14-22 || q|x"}},
      {"blanks before an opening quote are dropped",
       "d,  \"a,b\",1,2,3\n",
       1024,
       {"0-16 a,b|1|2|3+"}},
      {"CRLF endings, also after a closing quote",
       "d,t,1,2,3\r\n\"d\",t,1,2,\"3\"\r\n\r\n",
       1024,
       {"0-11 t|1|2|3+", "11-26 t|1|2|3+"}},
      {"a byte order mark at the start",
       "\xEF\xBB\xBF\"Device\",Timestamp,Channel,Voltage,Current\n",
       1024,
       {"3-46 Timestamp|Channel|Voltage|Current+"}},
      {"a quoted field across lines",
       "\"line\none\",t,1,2,3\nd,t,2,2,3\n",
       1024,
       {"0-19 t|1|2|3+", "19-29 t|2|2|3+"}},
      {"the last line without its line feed",
       "d,t,1,2,3\nd,t,1,2.0",
       1024,
       {"0-10 t|1|2|3+", "10-19 d|t|1|2.0~"}},
      {"the file ends inside quotes",
       "d,t,1,2,3\n\"d,t,1",
       1024,
       {"0-10 t|1|2|3+", "10-16 |||d,t,1~"}},
      {"an overlong line is dropped, reading goes on after it",
       "d,t,1,2,3\n" + std::string(40, 'x') + "\nd,t,2,2,3\n",
       16,
       {"0-10 t|1|2|3+", "51-61 t|2|2|3+"}},
      {"an unclosed quote is dropped with its first line only",
       "\"open,t,1,2,3\nd,t,2,2,3\nd,t,3,2,3\n",
       20,
       {"14-24 t|2|2|3+", "24-34 t|3|2|3+"}},
      {"an overlong last line without line feed",
       "d,t,1,2,3\n" + std::string(40, 'x'),
       16,
       {"0-10 t|1|2|3+"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("case.log", c.text);
    // Small chunks cut the text inside doubled quotes, CRLF pairs and the byte order mark, while
    // 4096 holds any of these files whole. Each file is read sixteen times, eight chunk sizes with
    // and without fullRulesOnly, and must give the same records every time.
    for (bool fullRulesOnly : {false, true})
      for (std::size_t chunk : {1, 2, 3, 5, 8, 13, 64, 4096})
        EXPECT_THAT(readAll(path, {chunk, c.maxRecord, fullRulesOnly}), ElementsAreArray(c.records))
            << "chunk " << chunk << (fullRulesOnly ? ", full rules only" : "");
  }
}

TEST(LogRecordReader, SeekReadsOneRecordAgain) {
  test::TempDir dir;
  auto path = dir.write("run.log", "h\n\"a,b\",t1,1,2,3\n\"c\",t2,1,4,5\n");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  LogRecordReader reader(fd, 0, {.chunk = 4});
  LogRecord record;
  ASSERT_TRUE(reader.next(record).value());  // the header
  ASSERT_TRUE(reader.next(record).value());
  ASSERT_TRUE(reader.next(record).value());
  EXPECT_EQ(record.tail[0], "t2");
  // Offset 2 is where the second record begins, right after "h" and its line feed. By now the
  // reader has passed the third record, so this is a step backwards, over more than one chunk of 4
  // bytes.
  reader.seek(2);
  ASSERT_TRUE(reader.next(record).value());
  EXPECT_EQ(record.start, 2u);
  EXPECT_EQ(record.tail[0], "t1");
  ::close(fd);
}

TEST(LogRecordFields, ReadsTheLastFourFieldsTrimmed) {
  struct Case {
    std::string channel, voltage, current;
    std::optional<int> ch;
    std::optional<double> v, c;
  };
  // A value counts only if the whole trimmed text is a finite decimal number that fits its type.
  // So "1.5e" and "1,5" give nothing rather than 1.5 or 1, "1.0" is no channel because a channel
  // is an integer, and 99999999999 is too large for an int.
  const Case cases[] = {
      {" 2 ", " 12.000 ", "0.500\r", 2, 12.0, 0.5},
      {"+3", "-1.5e-3", "+7", 3, -0.0015, 7.0},
      {"1", "ERR", "OVER", 1, std::nullopt, std::nullopt},
      {"x", "", "nan", std::nullopt, std::nullopt, std::nullopt},
      {"1.0", "inf", "1e999", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", "+-1", "1.5e", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999", "0x10", "1,5", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " " + c.voltage + " " + c.current);
    LogRecord record;
    record.atLeastFive = true;
    record.tail = {" 2025-03-14 09:30:05 ", c.channel, c.voltage, c.current};
    LogFields fields = logRecordFields(record);
    EXPECT_EQ(fields.time, "2025-03-14 09:30:05");
    EXPECT_EQ(fields.channel, c.ch);
    EXPECT_EQ(fields.voltage, c.v);
    EXPECT_EQ(fields.current, c.c);
  }
  // The tail holds a readable channel "1", but atLeastFive is not set here, and that alone must
  // keep the channel empty.
  LogRecord four;
  four.tail = {"t", "1", "2", "3"};
  EXPECT_FALSE(logRecordFields(four).channel);  // fewer than five fields
}

}  // namespace
}  // namespace korvel
