#include "record/log_file_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace korvel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  std::size_t from = 0, to = text.size();
  while (from < to && (isBlank(text[from]) || text[from] == '\n')) ++from;
  while (to > from && (isBlank(text[to - 1]) || text[to - 1] == '\n')) --to;
  return text.substr(from, to - from);
}

const char* find(const char* from, const char* to, char c) {
  return static_cast<const char*>(std::memchr(from, c, std::size_t(to - from)));
}

}  // namespace

LogRecordReader::LogRecordReader(int fd, std::uint64_t from, std::size_t chunk,
                                 std::size_t maxRecord)
    : fd_(fd),
      chunk_(chunk > 0 ? chunk : 1),
      maxRecord_(maxRecord > 0 ? maxRecord : 1),
      buf_(chunk_ + maxRecord_) {
  seek(from);
}

void LogRecordReader::seek(std::uint64_t offset) {
  begin_ = end_ = 0;
  eof_ = false;
  skipLine_ = false;
  if (offset == 0) {
    char head[3];
    ssize_t n = ::pread(fd_, head, sizeof head, 0);
    if (n == 3 && std::string_view(head, 3) == kByteOrderMark) offset = 3;
  }
  bufOffset_ = readAt_ = offset;
}

Result<bool> LogRecordReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    bufOffset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t want = std::min(chunk_, buf_.size() - end_);
  ssize_t n;
  do n = ::pread(fd_, buf_.data() + end_, want, off_t(readAt_));
  while (n < 0 && errno == EINTR);
  if (n < 0) return fail(systemError("read", errno));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += std::size_t(n);
  readAt_ += std::uint64_t(n);
  return true;
}

Result<bool> LogRecordReader::next(LogRecord& record) {
  for (;;) {
    const char* b = buf_.data();
    if (skipLine_) {
      if (const char* nl = find(b + begin_, b + end_, '\n')) {
        begin_ = std::size_t(nl - b) + 1;
        skipLine_ = false;
        continue;
      }
      begin_ = end_;
      auto more = fill();
      if (!more) return fail(more.error());
      if (!*more) return false;
      continue;
    }

    const char* nl = find(b + begin_, b + end_, '\n');
    if (!nl) {
      if (!eof_) {
        if (end_ - begin_ >= maxRecord_) {
          skipLine_ = true;  // the record is too long whatever follows
          continue;
        }
        auto more = fill();
        if (!more) return fail(more.error());
        continue;  // at the end of the file the last line ends there
      }
      if (begin_ == end_) return false;
    }

    const std::size_t lineEnd = nl ? std::size_t(nl - b) : end_;
    const std::size_t next = nl ? lineEnd + 1 : end_;
    std::size_t contentEnd = lineEnd;
    if (nl && contentEnd > begin_ && b[contentEnd - 1] == '\r') --contentEnd;
    if (contentEnd == begin_) {  // an empty line is no record
      begin_ = next;
      continue;
    }

    if (!find(b + begin_, b + contentEnd, '"')) {
      if (next - begin_ > maxRecord_) {
        begin_ = next;
        continue;
      }
      // Without quotes the fields are the spans between commas; the wanted
      // ones are at the end.
      record.tail = {};
      int found = 0;
      std::size_t fieldEnd = contentEnd;
      for (std::size_t i = contentEnd; i > begin_ && found < 4;) {
        if (b[--i] != ',') continue;
        record.tail[3 - found] = std::string_view(b + i + 1, fieldEnd - i - 1);
        fieldEnd = i;
        ++found;
      }
      if (found < 4) record.tail[3 - found] = std::string_view(b + begin_, fieldEnd - begin_);
      record.atLeastFive = found == 4;
      record.start = bufOffset_ + begin_;
      record.end = bufOffset_ + next;
      record.terminated = nl != nullptr;
      begin_ = next;
      return true;
    }

    switch (parseQuoted(record)) {
      case Parsed::Record: return true;
      case Parsed::Dropped: begin_ = next; continue;
      case Parsed::NeedMore: {
        auto more = fill();
        if (!more) return fail(more.error());
        continue;  // parse the record again with more of the file held
      }
    }
  }
}

// The full rules, for a record with a double quote somewhere. It may span
// lines; it is parsed again from its start when more of the file is needed.
LogRecordReader::Parsed LogRecordReader::parseQuoted(LogRecord& record) {
  const char* b = buf_.data();
  scratch_.clear();
  fieldCount_ = 0;
  auto push = [&](FieldRef field) {
    ring_[fieldCount_ % ring_.size()] = field;
    ++fieldCount_;
  };

  std::size_t contentEnd = 0, next = 0;
  bool terminated = false;
  // Bounds of the line starting at from; false when it does not end within
  // the bytes held and the file goes on.
  auto line = [&](std::size_t from) {
    if (const char* nl = find(b + from, b + end_, '\n')) {
      next = std::size_t(nl - b) + 1;
      contentEnd = next - 1;
      if (contentEnd > from && b[contentEnd - 1] == '\r') --contentEnd;
      terminated = true;
      return true;
    }
    if (!eof_) return false;
    contentEnd = next = end_;
    terminated = false;
    return true;
  };
  auto needMore = [&] { return end_ - begin_ >= maxRecord_ ? Parsed::Dropped : Parsed::NeedMore; };

  std::size_t p = begin_;
  line(p);  // the caller found the first line
  for (;;) {
    while (p < contentEnd && isBlank(b[p])) ++p;
    if (p < contentEnd && b[p] == '"') {
      ++p;
      const std::size_t from = scratch_.size();
      for (;;) {
        if (const char* q = find(b + p, b + contentEnd, '"')) {
          const std::size_t at = std::size_t(q - b);
          scratch_.append(b + p, at - p);
          p = at + 1;
          if (p < contentEnd && b[p] == '"') {
            scratch_ += '"';
            ++p;
          } else if (p == contentEnd || b[p] == ',') {
            break;
          } else {
            scratch_ += '"';  // a stray quote is an ordinary character
          }
          continue;
        }
        scratch_.append(b + p, contentEnd - p);
        p = contentEnd;
        if (!terminated) break;  // the file ends inside the quotes
        scratch_ += '\n';
        p = next;
        if (!line(p)) return needMore();
        if (next - begin_ > maxRecord_) return Parsed::Dropped;
      }
      push({true, from, scratch_.size() - from});
      if (p == contentEnd) break;
      ++p;  // the comma
    } else {
      const char* comma = find(b + p, b + contentEnd, ',');
      const std::size_t fieldEnd = comma ? std::size_t(comma - b) : contentEnd;
      push({false, p, fieldEnd - p});
      if (!comma) break;
      p = fieldEnd + 1;
    }
  }
  if (next - begin_ > maxRecord_) return Parsed::Dropped;

  record.start = bufOffset_ + begin_;
  record.end = bufOffset_ + next;
  record.terminated = terminated;
  finishFields(record);
  begin_ = next;
  return Parsed::Record;
}

void LogRecordReader::finishFields(LogRecord& record) {
  record.tail = {};
  record.atLeastFive = fieldCount_ >= 5;
  const std::size_t kept = std::min(fieldCount_, ring_.size());
  for (std::size_t i = 0; i < kept; ++i) {
    const FieldRef& field = ring_[(fieldCount_ - kept + i) % ring_.size()];
    const char* base = field.inScratch ? scratch_.data() : buf_.data();
    record.tail[ring_.size() - kept + i] = std::string_view(base + field.pos, field.len);
  }
}

namespace {

// An optional plus sign, but not before another sign.
std::optional<std::string_view> withoutPlus(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<int> parseChannelField(std::string_view text) {
  auto digits = withoutPlus(text);
  if (!digits) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

std::optional<double> parseValueField(std::string_view text) {
  auto number = withoutPlus(text);
  if (!number) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(number->data(), number->data() + number->size(), value);
  // Not-a-number and infinity are readings no graph can draw: gaps, like "ERR".
  if (ec != std::errc() || end != number->data() + number->size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

LogFields logRecordFields(const LogRecord& record) {
  LogFields fields;
  if (!record.atLeastFive) return fields;
  fields.time = trimmed(record.tail[0]);
  fields.channel = parseChannelField(trimmed(record.tail[1]));
  fields.voltage = parseValueField(trimmed(record.tail[2]));
  fields.current = parseValueField(trimmed(record.tail[3]));
  return fields;
}

}  // namespace korvel
