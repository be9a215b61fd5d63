/*
 * Creates a run's CSV log, appends rows to it and builds the texts for its values and file name.
 * Each row becomes one CSV line, which append hands over whole or takes back. After opening, a
 * mutex guards the descriptor, the size and the sync time. Periodic syncing rides on the rows:
 * with no new row, only Flush or Close forces data to disk.
 */
#include "record/log_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/text.hpp"
#include "record/csv.hpp"
#include "record/timestamp.hpp"

namespace korvel {

namespace {

constexpr auto kSyncEvery = std::chrono::seconds(5);

// write may take only part of the data, so the loop offers the rest again.
Status writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write " + path.string(), errno));
    data.remove_prefix(std::size_t(n));
  }
  return ok();
}

}  // namespace

LogWriter::LogWriter(int fd, std::filesystem::path path, off_t size)
    : fd_(fd), path_(std::move(path)), size_(size), lastSync(std::chrono::steady_clock::now()) {}

LogWriter::~LogWriter() {
  Close();
}

Result<std::unique_ptr<LogWriter>> LogWriter::open(const std::filesystem::path& path,
                                                   std::string_view header) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(systemError("open " + path.string(), errno));
  // From here the writer owns fd, so the error returns below close it through the destructor.
  std::unique_ptr<LogWriter> writer(new LogWriter(fd, path, 0));
  header = text::trim(header);
  auto fields = parseCsvRecord(header.empty() ? kLogHeader : header);
  if (!fields) return fail(Error::prefixed("log header", fields.error()));
  if (auto st = writer->append(csvRecord(*fields)); !st) return fail(st.error());
  return writer;
}

// size_ grows only once the whole line is out, so after a failure it still marks the end of the
// last whole line. Truncating does not move the file position; without the seek the next write
// would leave a gap of zero bytes.
Status LogWriter::append(const std::string& line) {
  if (auto st = writeAll(fd_, line, path_); !st) {
    // A line cut short (a full disk) would run into the next one: take it back.
    if (::ftruncate(fd_, size_) == 0) ::lseek(fd_, size_, SEEK_SET);
    return st;
  }
  size_ += off_t(line.size());
  return ok();
}

Status LogWriter::Write(std::string_view device, std::chrono::system_clock::time_point time,
                        int channel, double voltage, double current) {
  return writeRow(device, time, channel, fmt::format("{:.3f}", voltage),
                  fmt::format("{:.3f}", current));
}

Status LogWriter::writeRow(std::string_view device, std::chrono::system_clock::time_point time,
                           int channel, std::string_view voltage, std::string_view current) {
  const std::string fields[] = {std::string(device), localTimestamp(time), std::to_string(channel),
                                std::string(voltage), std::string(current)};
  const std::string line = csvRecord(fields);
  // The line is built before locking, so the lock covers only the file work. fd_ is tested under
  // it because Close may run on another thread.
  std::lock_guard lock(mu);
  if (fd_ < 0) return ok();
  if (auto st = append(line); !st) return st;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastSync >= kSyncEvery) {
    // Set before the sync, so a failing one is tried again after another interval, not on the very
    // next row. The row is already in the file then, although the error is returned.
    lastSync = now;
    if (::fdatasync(fd_) != 0) return fail(systemError("sync " + path_.string(), errno));
  }
  return ok();
}

Status LogWriter::Flush() {
  std::lock_guard lock(mu);
  if (fd_ < 0) return ok();
  lastSync = std::chrono::steady_clock::now();
  if (::fsync(fd_) != 0) return fail(systemError("sync " + path_.string(), errno));
  return ok();
}

void LogWriter::Close() {
  std::lock_guard lock(mu);
  if (fd_ < 0) return;
  ::fsync(fd_);
  ::close(fd_);
  fd_ = -1;
}

std::string logValueText(bool ok, double value, std::string_view raw) {
  if (ok) return fmt::format("{:.3f}", value);
  return raw.empty() ? "ERR" : std::string(raw);
}

std::string sanitizeFilename(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    out += keep ? char(c) : '_';
    // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
    std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    std::size_t k = 1;
    // Stops at a byte that is no continuation, so a cut-off sequence does not swallow what
    // follows: 0xE2 before "a" gives "_a", while the two bytes of "é" give one "_".
    while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80)
      ++k;
    i += k;
  }
  return out.empty() ? "nobody" : out;
}

std::string logFileName(std::chrono::system_clock::time_point start, std::string_view nickname,
                        bool demo) {
  const std::time_t t = std::chrono::system_clock::to_time_t(start);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}_{}{}.log", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, demo ? "DEMO_" : "",
                     sanitizeFilename(nickname));
}

}  // namespace korvel
