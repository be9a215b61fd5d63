// Any bytes as a log file: reading them never crashes, hangs or overruns, and
// gives the same records whatever the chunk size and whether the quick split
// or only the full rules are used; a file read in two steps, as while a run
// appends to it, gives the same graph as the whole file read at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "record/log_file_index.hpp"
#include "record/log_file_reader.hpp"

namespace {

using korvel::LogRecord;
using korvel::LogRecordReader;

struct MemoryFile {
  int fd = memfd_create("log", 0);
  ~MemoryFile() { close(fd); }
  void append(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = write(fd, data, size);
      if (n <= 0) abort();
      data += n;
      size -= std::size_t(n);
    }
  }
};

std::vector<std::string> records(int fd, LogRecordReader::Options options) {
  LogRecordReader reader(fd, 0, options);
  std::vector<std::string> seen;
  LogRecord record;
  for (;;) {
    auto more = reader.next(record);
    if (!more) abort();
    if (!*more) return seen;
    std::string text = std::to_string(record.start) + "-" + std::to_string(record.end) +
                       (record.atLeastFive ? "+" : "") + (record.terminated ? "" : "~");
    for (auto field : record.tail) text.append("|").append(field);
    const korvel::LogFields fields = korvel::logRecordFields(record);
    const korvel::LogRow row = korvel::logRecordRow(record);
    if (row.channel != fields.channel ||
        (row.channel && row.readable != (fields.voltage && fields.current)))
      abort();  // the pass over the file and the points disagree
    seen.push_back(std::move(text));
  }
}

std::string graph(int fd, const korvel::LogFileIndex& index) {
  auto channels = index.channels();
  auto points = index.points(fd, channels);
  if (!points) abort();
  std::string text;
  for (const auto& [channel, list] : *points) {
    text += "#" + std::to_string(channel);
    for (const auto& p : list)
      text += " " + p.time + "/" + std::to_string(p.voltage) + "/" + std::to_string(p.current);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the file is cut for the two-step read.
  const std::size_t cut = std::size_t(data[0]) * (size - 1) / 255;
  ++data;
  --size;

  MemoryFile whole;
  whole.append(data, size);
  const auto expected = records(whole.fd, {.chunk = 4096, .maxRecord = 64});
  for (std::size_t chunk : {1, 7, 64}) {
    if (records(whole.fd, {.chunk = chunk, .maxRecord = 64}) != expected) abort();
    if (records(whole.fd, {.chunk = chunk, .maxRecord = 64, .fullRulesOnly = true}) != expected)
      abort();
  }
  (void)records(whole.fd, {});

  korvel::LogFileIndex once;
  if (!once.extend(whole.fd)) abort();
  MemoryFile growing;
  korvel::LogFileIndex twice;
  growing.append(data, cut);
  if (!twice.extend(growing.fd)) abort();
  growing.append(data + cut, size - cut);
  if (!twice.extend(growing.fd)) abort();
  if (once.channels() != twice.channels() || graph(whole.fd, once) != graph(growing.fd, twice))
    abort();
  return 0;
}
