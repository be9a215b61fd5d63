#pragma once
// Reads the records of a CSV log file as they stream past, holding one chunk
// of the file and never a whole file. The reading is lenient, as for a file a
// person may have touched: fields split at commas, leading blanks of a field
// dropped, a field that then starts with a double quote runs to the closing
// quote (doubled quotes inside it are one quote, it may span lines), any other
// double quote is an ordinary character, CRLF ends a line like LF, empty lines
// are no records and a UTF-8 byte order mark at the start is ignored.
//
// The graph uses only the last four fields of a record, so only those are
// kept. A record longer than Options::maxRecord bytes (an unclosed quote swallowing the
// file, a line without end) is dropped and reading goes on after the line it
// started in, so that memory stays bounded whatever the file holds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel {

struct LogRecord {
  std::uint64_t start = 0;   // file offset of its first byte
  std::uint64_t end = 0;     // file offset just after it (after its line feed)
  bool terminated = false;   // ended by a line feed rather than by the end of the file
  bool atLeastFive = false;  // it has five fields or more
  // The last four fields (fewer when the record has fewer), oldest first:
  // tail[3] is the last field. Valid until the next call of next().
  std::array<std::string_view, 4> tail;
};

class LogRecordReader {
 public:
  struct Options {
    std::size_t chunk = 128 * 1024;     // bytes per read
    std::size_t maxRecord = 64 * 1024;  // longer records are dropped
    // Every line by the full rules, none by the quicker split of the lines a
    // run writes (the results are the same; tests compare the two).
    bool fullRulesOnly = false;
  };

  // Reads from fd (not owned, read with pread) from offset from on.
  LogRecordReader(int fd, std::uint64_t from) : LogRecordReader(fd, from, Options{}) {}
  LogRecordReader(int fd, std::uint64_t from, Options options);

  // The next record: true with record filled, false at the end of the file.
  // A read error of the file ends the reading with that error.
  [[nodiscard]] Result<bool> next(LogRecord& record);

  // Goes on reading from offset (which should be the start of a record).
  void seek(std::uint64_t offset);

 private:
  enum class Parsed { Record, Dropped, NeedMore };
  // Reads more of the file behind what is held; false at the end of the file.
  Result<bool> fill();
  Parsed parseQuoted(LogRecord& record);
  void finishFields(LogRecord& record);

  int fd_;
  std::size_t chunk_;
  std::size_t maxRecord_;
  bool fullRulesOnly_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;        // first unread byte in buf_
  std::size_t end_ = 0;          // end of the bytes held in buf_
  std::uint64_t bufOffset_ = 0;  // file offset of buf_[0]
  std::uint64_t readAt_ = 0;     // file offset of the next read
  bool eof_ = false;
  bool skipLine_ = false;  // dropping the rest of an overlong line

  // Fields of the record being parsed the slow way: the last four, each
  // either in buf_ or in scratch_ (quoted fields with their quotes resolved).
  struct FieldRef {
    bool inScratch;
    std::size_t pos, len;
  };
  std::array<FieldRef, 4> ring_{};
  std::size_t fieldCount_ = 0;
  std::string scratch_;
};

// The values a log record gives the graph, read from its last four fields
// (trimmed): time text, channel (decimal integer), voltage and current
// (finite decimal numbers). Taking them from the end keeps a device field
// with unquoted commas harmless. Each is absent when it does not read; all
// are absent for a record of fewer than five fields.
struct LogFields {
  std::string_view time;
  std::optional<int> channel;
  std::optional<double> voltage;
  std::optional<double> current;
};
LogFields logRecordFields(const LogRecord& record);

// What a pass over the whole file needs to know of a record, without
// converting its values: logRecordFields gives a channel and readable
// voltage and current exactly when this gives that channel and readable.
struct LogRow {
  std::optional<int> channel;
  bool readable = false;
};
LogRow logRecordRow(const LogRecord& record);

// Reads the whole of text as the numbers of a log field.
std::optional<int> parseChannelField(std::string_view text);
std::optional<double> parseValueField(std::string_view text);
bool isValueField(std::string_view text);

}  // namespace korvel
