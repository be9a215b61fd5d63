/*
 * Serves graph points from a growing CSV log without parsing the whole file at each request.
 * LogFileCache::read decides under its lock whether the kept index still fits the file, can read
 * on or must start afresh. LogFileIndex::extend then streams the new records and notes only where
 * each channel's rows start, and points reads an even selection of them again. The index holds
 * offsets, not the descriptor, so extend and points must be given the same file.
 */
#include "record/log_file_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "record/log_file_reader.hpp"
#include "record/timestamp.hpp"

namespace korvel {

namespace {

// How much of the file before the resume point must be unchanged for the
// file to count as only grown.
constexpr std::size_t kSeam = 64;
// Kept rows are read again one by one: small reads.
constexpr std::size_t kRereadChunk = 4096;

// Closes the descriptor on every way out of read. It cannot be copied, as two owners would close
// the same number twice. After a failed open fd() is negative.
class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Up to length bytes at offset; what could be read.
std::string bytesAt(int fd, std::uint64_t offset, std::size_t length) {
  // pread leaves the descriptor's file position alone. At the file's end or on an error the result
  // is shorter than asked, so it cannot match the longer remembered text in read.
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, bytes.data() + got, length - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::vector<std::size_t> evenlySpread(std::size_t n, std::size_t keep) {
  std::vector<std::size_t> picked;
  // A keep below 2 is handled here because the step divides by keep − 1; a keep of 0 still gives
  // one row when there is one.
  if (n <= keep || keep < 2) {
    picked.resize(std::min(n, std::max<std::size_t>(keep, 1)));
    for (std::size_t i = 0; i < picked.size(); ++i) picked[i] = i;
    return picked;
  }
  // For n = 10 and keep = 4 the step is 3, giving 0, 3, 6, 9. As n exceeds keep here, the step is
  // above 1 and no index comes twice.
  const double step = double(n - 1) / double(keep - 1);
  picked.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i)
    picked.push_back(std::min(n - 1, static_cast<std::size_t>(double(i) * step)));
  return picked;
}

// Only distances are stored, so the walk adds them up from the first row and stops after the last
// position wanted. Offsets 100, 250 and 5,000,000,250 are held as 100, 150 and kFar with
// 5,000,000,000 in far_. A repeated position would never match again and would hold up those after
// it.
std::vector<std::uint64_t> OffsetList::at(const std::vector<std::size_t>& positions) const {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(positions.size());
  std::uint64_t offset = 0;
  std::size_t far = 0, wanted = 0;
  for (std::size_t i = 0; i < size_ && wanted < positions.size(); ++i) {
    const std::uint32_t delta = blocks_[i / kBlock][i % kBlock];
    offset += delta == kFar ? far_[far++] : delta;
    if (positions[wanted] == i) {
      offsets.push_back(offset);
      ++wanted;
    }
  }
  return offsets;
}

// Channels 0 to 63 skip the map search after their first row; others, negative ones included, go
// through the map.
LogFileIndex::Rows& LogFileIndex::rowsOf(int channel) {
  if (channel >= 0 && std::size_t(channel) < direct_.size()) {
    Rows*& slot = direct_[std::size_t(channel)];
    if (!slot) slot = &rows_[channel];
    return *slot;
  }
  return rows_[channel];
}

Status LogFileIndex::extend(int fd) {
  // That record lies at or after resume_ and is read again now; keeping the old note could count
  // it twice.
  unfinished_.reset();
  LogRecordReader reader(fd, resume_);
  LogRecord record;
  for (;;) {
    auto more = reader.next(record);
    if (!more) return fail(more.error());
    if (!*more) return ok();
    if (!headerSeen_) {
      // The header, skipped; an unfinished one is looked at again next time.
      if (record.terminated) {
        headerSeen_ = true;
        resume_ = record.end;
      }
      continue;
    }
    const LogRow row = logRecordRow(record);
    const bool readable = row.channel && row.readable;
    if (!record.terminated) {
      // Kept apart from the offset list, which cannot take an entry back: once its line feed
      // arrives, the same record is read again and pushed then.
      if (row.channel) unfinished_ = Unfinished{record.start, *row.channel, readable};
      continue;
    }
    resume_ = record.end;
    if (!row.channel) continue;
    // Called even for an unreadable row, so that channels() lists the channel.
    Rows& rows = rowsOf(*row.channel);
    if (readable) rows.readable.push(record.start);
  }
}

std::vector<int> LogFileIndex::channels() const {
  std::vector<int> found;
  found.reserve(rows_.size() + 1);
  for (const auto& entry : rows_) found.push_back(entry.first);
  if (unfinished_ && !rows_.contains(unfinished_->channel)) {
    found.push_back(unfinished_->channel);
    std::ranges::sort(found);
  }
  return found;
}

Result<ChannelPoints> LogFileIndex::points(int fd, const std::vector<int>& channels) const {
  ChannelPoints result;
  LogRecordReader reader(fd, 0, {.chunk = kRereadChunk});
  LogRecord record;
  for (int channel : channels) {
    auto& points = result[channel];
    auto found = rows_.find(channel);
    const std::size_t stored = found == rows_.end() ? 0 : found->second.readable.size();
    const bool withUnfinished =
        unfinished_ && unfinished_->channel == channel && unfinished_->readable;
    const auto picked = evenlySpread(stored + (withUnfinished ? 1 : 0));
    std::vector<std::uint64_t> offsets;
    if (stored > 0) offsets = found->second.readable.at(picked);
    // The unfinished row takes the position just past the stored ones. With 3 stored rows the
    // picks are 0 to 3; at() yields three offsets and this adds the fourth.
    if (withUnfinished && !picked.empty() && picked.back() == stored)
      offsets.push_back(unfinished_->start);

    points.reserve(offsets.size());
    for (std::uint64_t offset : offsets) {
      reader.seek(offset);
      auto read = reader.next(record);
      if (!read) return fail(read.error());
      if (!*read) continue;  // the file shrank meanwhile
      const LogFields fields = logRecordFields(record);
      // The file may have changed since it was indexed, so the row is checked again and dropped if
      // it no longer fits.
      if (fields.channel != channel || !fields.voltage || !fields.current) continue;
      std::string time(fields.time);
      const std::int64_t millis = timestampMillis(time);
      points.push_back(DBPoint{std::move(time), millis, *fields.voltage, *fields.current, channel});
    }
  }
  return result;
}

Result<LogFileCache::Answer> LogFileCache::read(const std::filesystem::path& file,
                                                std::vector<int> channels, int channelCount) {
  OpenFile opened(file);
  if (opened.fd() < 0) return fail(systemError("open " + file.string(), errno));
  const int fd = opened.fd();
  struct stat st {};
  // Taken from the descriptor, so it describes the file being read even if the path is replaced.
  // Rows written after this moment may be indexed already; the larger size next time just makes
  // extend go on from resumeAt().
  if (::fstat(fd, &st) != 0) return fail(systemError("stat " + file.string(), errno));

  std::lock_guard lock(mu_);
  const bool sameFile =
      entry_ && entry_->path == file && entry_->device == st.st_dev && entry_->inode == st.st_ino;
  const bool unchanged = sameFile && entry_->size == st.st_size &&
                         entry_->modified.tv_sec == st.st_mtim.tv_sec &&
                         entry_->modified.tv_nsec == st.st_mtim.tv_nsec;
  if (!unchanged) {
    // A larger size alone could also be a rewritten file, hence the two byte checks. With
    // resumeAt() at 1000 the seam is bytes 936 to 999; it is never longer than resumeAt(), so the
    // subtraction stays at 0 or above.
    const bool grown = sameFile && st.st_size > entry_->size &&
                       bytesAt(fd, 0, entry_->head.size()) == entry_->head &&
                       bytesAt(fd, entry_->index->resumeAt() - entry_->seam.size(),
                               entry_->seam.size()) == entry_->seam;
    std::unique_ptr<LogFileIndex> index =
        grown ? std::move(entry_->index) : std::make_unique<LogFileIndex>();
    // The index has to be moved out before this, or the reset would destroy it.
    entry_.reset();  // an error leaves nothing half read behind
    if (auto status = index->extend(fd); !status)
      return fail(Error::prefixed(file.string(), status.error()));
    const std::uint64_t resume = index->resumeAt();
    const std::size_t seam = std::size_t(std::min<std::uint64_t>(resume, kSeam));
    entry_ = Entry{file,
                   st.st_dev,
                   st.st_ino,
                   st.st_size,
                   st.st_mtim,
                   bytesAt(fd, 0, std::size_t(std::min<std::uint64_t>(resume, kSeam))),
                   bytesAt(fd, resume - seam, seam),
                   std::move(index),
                   {},
                   0,
                   std::nullopt};
  }

  // The request must match in order too, and channelCount counts because it can decide the
  // channels of an empty request.
  if (entry_->answer && entry_->request == channels && entry_->requestCount == channelCount)
    return *entry_->answer;
  // Saved before the defaults are filled in; otherwise a repeated empty request would not match
  // the kept one.
  std::vector<int> request = channels;
  if (channels.empty()) channels = entry_->index->channels();
  if (channels.empty())
    for (int ch = 1; ch <= channelCount; ++ch) channels.push_back(ch);
  auto data = entry_->index->points(fd, channels);
  if (!data) {
    entry_.reset();
    return fail(Error::prefixed(file.string(), data.error()));
  }
  Answer answer{std::move(channels), std::move(*data)};
  entry_->request = std::move(request);
  entry_->requestCount = channelCount;
  entry_->answer = answer;
  return answer;
}

}  // namespace korvel
