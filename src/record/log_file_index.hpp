#pragma once
// What the graph needs of a CSV log file, gathered in one streaming pass: the
// channels found and, per channel, where its readable rows lie. The points
// themselves are read again only for the few rows a graph keeps. A log file
// grows while its run writes it; the index reads on from where it stopped.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "record/data_store.hpp"

namespace korvel {

// At most this many points per channel come from a log file.
inline constexpr std::size_t kLogGraphPoints = 500;

// Which of n rows a log-file graph keeps: all of them up to keep, else
// exactly keep, the first always and the others evenly spread by index
// (index i × (n − 1) ÷ (keep − 1), truncated, in double precision).
std::vector<std::size_t> evenlySpread(std::size_t n, std::size_t keep = kLogGraphPoints);

// Ascending file offsets, four bytes each while neighbours lie less than
// 4 GiB apart, kept in blocks: growing copies nothing and takes memory from
// the heap in small pieces.
class OffsetList {
 public:
  void push(std::uint64_t offset) {
    const std::uint64_t delta = offset - last_;
    last_ = offset;
    if (used_ == kBlock) {
      blocks_.push_back(std::make_unique<std::uint32_t[]>(kBlock));
      used_ = 0;
    }
    if (delta < kFar) {
      blocks_.back()[used_++] = std::uint32_t(delta);
    } else {
      blocks_.back()[used_++] = kFar;
      far_.push_back(delta);
    }
    ++size_;
  }
  std::size_t size() const { return size_; }
  // The offsets at the given positions (ascending, each below size()).
  std::vector<std::uint64_t> at(const std::vector<std::size_t>& positions) const;

 private:
  static constexpr std::uint32_t kFar = 0xFFFFFFFF;  // the delta is in far_
  static constexpr std::size_t kBlock = 8192;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::size_t used_ = kBlock;  // of the last block
  std::size_t size_ = 0;
  std::vector<std::uint64_t> far_;
  std::uint64_t last_ = 0;
};

class LogFileIndex {
 public:
  LogFileIndex() = default;
  LogFileIndex(const LogFileIndex&) = delete;
  LogFileIndex& operator=(const LogFileIndex&) = delete;

  // Reads fd from where the last call stopped (the start the first time) to
  // its present end. The first record of the file is its header.
  [[nodiscard]] Status extend(int fd);

  // Offset just after the last complete record read; the next extend starts
  // there. A last line without its line feed (a run still writing it) is
  // counted as it stands, and read again by the next extend.
  std::uint64_t resumeAt() const { return resume_; }

  // Every channel of a record with at least five fields, ascending, whether
  // or not its values read.
  std::vector<int> channels() const;

  // Up to kLogGraphPoints points of each channel (evenlySpread), in file
  // order, read again from fd.
  [[nodiscard]] Result<ChannelPoints> points(int fd, const std::vector<int>& channels) const;

 private:
  struct Rows {
    OffsetList readable;  // records whose time, voltage and current read
  };
  Rows& rowsOf(int channel);

  std::map<int, Rows> rows_;  // node addresses stay, so direct_ may point in
  std::array<Rows*, 64> direct_{};
  std::uint64_t resume_ = 0;
  bool headerSeen_ = false;
  // The last record when the file ended inside it.
  struct Unfinished {
    std::uint64_t start;
    int channel;
    bool readable;
  };
  std::optional<Unfinished> unfinished_;
};

// The parsed newest log file, kept between requests. An unchanged file (same
// size and modification time) is not read again; a file that only grew is
// read on from where it was left; anything else is read afresh.
class LogFileCache {
 public:
  struct Answer {
    std::vector<int> channels;
    ChannelPoints data;
  };

  // The points of channels in file (when channels is empty: those found in
  // the file, or 1..channelCount when it has none). A file that cannot be
  // opened or read gives the error; nothing half read is kept.
  [[nodiscard]] Result<Answer> read(const std::filesystem::path& file, std::vector<int> channels,
                                    int channelCount);

 private:
  struct Entry {
    std::filesystem::path path;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    std::string head;  // the first bytes and those before resumeAt(), to tell
    std::string seam;  // that the file only grew since
    std::unique_ptr<LogFileIndex> index;
    // The last answer and what it was asked for, to give it again.
    std::vector<int> request;
    int requestCount = 0;
    std::optional<Answer> answer;
  };

  std::mutex mu_;
  std::optional<Entry> entry_;  // guarded by mu_
};

}  // namespace korvel
