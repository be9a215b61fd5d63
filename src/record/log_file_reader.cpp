#include "record/log_file_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bytes that may be read past the end of what the buffer holds.
constexpr std::size_t kSlack = 16;

// Where a line holds double quotes and commas, one bit per byte, for lines
// of up to 128 bytes (the commonest by far).
struct LineBits {
  static constexpr std::size_t kMax = 128;
  std::uint64_t quotes[2] = {0, 0};
  std::uint64_t commas[2] = {0, 0};
};

// line may be read up to kSlack bytes past its n bytes.
LineBits classify(const char* line, std::size_t n) {
  LineBits bits;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(',');
  for (std::size_t i = 0; i < n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    const auto q = std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))));
    const auto c = std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))));
    bits.quotes[i / 64] |= q << (i % 64);
    bits.commas[i / 64] |= c << (i % 64);
  }
  // Only the line's own bytes count.
  for (std::size_t word = 0; word < 2; ++word) {
    const std::size_t from = word * 64;
    const std::uint64_t keep =
        n >= from + 64 ? ~std::uint64_t(0) : (n <= from ? 0 : (std::uint64_t(1) << (n - from)) - 1);
    bits.quotes[word] &= keep;
    bits.commas[word] &= keep;
  }
#else
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == '"') bits.quotes[i / 64] |= std::uint64_t(1) << (i % 64);
    if (line[i] == ',') bits.commas[i / 64] |= std::uint64_t(1) << (i % 64);
  }
#endif
  return bits;
}

// The lines a run writes: no quotes at all, or only a first field in quotes
// without doubled quotes inside. Their fields can be told from where the
// commas are (bits, of the n bytes of line); anything else takes the full
// rules.
bool splitSimple(const char* line, std::size_t n, LineBits bits, LogRecord& record) {
  std::size_t firstEnd = 0;  // the first field's closing quote, when it has one
  if (bits.quotes[0] | bits.quotes[1]) {
    if (!(bits.quotes[0] & 1)) return false;
    bits.quotes[0] &= ~std::uint64_t(1);
    const int words = (bits.quotes[0] != 0) + (bits.quotes[1] != 0);
    if (words != 1) return false;
    const std::size_t word = bits.quotes[0] ? 0 : 1;
    if (bits.quotes[word] & (bits.quotes[word] - 1)) return false;  // more than one
    firstEnd = word * 64 + std::size_t(std::countr_zero(bits.quotes[word]));
    if (firstEnd + 1 < n && line[firstEnd + 1] != ',') return false;
    // Commas inside the quotes are text.
    for (std::size_t w = 0; w < 2; ++w) {
      const std::size_t from = w * 64;
      if (firstEnd < from) break;
      bits.commas[w] &= firstEnd - from >= 63 ? 0 : ~((std::uint64_t(2) << (firstEnd - from)) - 1);
    }
  }

  // The last four fields lie behind the last four separating commas.
  record.tail = {};
  std::size_t fieldEnd = n;
  int found = 0;
  for (int w = 1; w >= 0 && found < 4; --w) {
    while (bits.commas[w] && found < 4) {
      const int top = 63 - std::countl_zero(bits.commas[w]);
      bits.commas[w] &= ~(std::uint64_t(1) << top);
      const std::size_t at = std::size_t(w) * 64 + std::size_t(top);
      record.tail[3 - found] = std::string_view(line + at + 1, fieldEnd - at - 1);
      fieldEnd = at;
      ++found;
    }
  }
  record.atLeastFive = found == 4;
  if (found < 4) {
    // The first field is among the last four.
    record.tail[3 - found] =
        firstEnd ? std::string_view(line + 1, firstEnd - 1) : std::string_view(line, fieldEnd);
  }
  // Leading blanks go, but not inside quotes.
  for (int i = 3; i > 3 - found - (firstEnd ? 0 : 1) && i >= 0; --i)
    while (!record.tail[i].empty() && isBlank(record.tail[i].front()))
      record.tail[i].remove_prefix(1);
  return true;
}

}  // namespace

LogRecordReader::LogRecordReader(int fd, std::uint64_t from, Options options)
    : fd_(fd),
      chunk_(std::max<std::size_t>(options.chunk, 1)),
      maxRecord_(std::max<std::size_t>(options.maxRecord, 1)),
      fullRulesOnly_(options.fullRulesOnly),
      buf_(chunk_ + maxRecord_ + kSlack) {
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
  const std::size_t want = std::min(chunk_, buf_.size() - kSlack - end_);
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
    const std::size_t n = contentEnd - begin_;
    if (!fullRulesOnly_ && next - begin_ <= maxRecord_ && n <= LineBits::kMax &&
        splitSimple(b + begin_, n, classify(b + begin_, n), record)) {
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
  // Channel numbers as a run writes them: a few digits.
  if (!text.empty() && text.size() <= 9) {
    int value = 0;
    bool digits = true;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      value = value * 10 + (c - '0');
    }
    if (digits) return value;
  }
  auto digits = withoutPlus(text);
  if (!digits) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

namespace {

// Values as a run writes them ("12.345": a sign, at most 15 digits and a
// point): the number of digits and of decimals, or nothing for other texts.
struct PlainShape {
  int digits = 0, decimals = 0;
};
std::optional<PlainShape> plainShape(std::string_view text) {
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  PlainShape shape;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++shape.digits;
      shape.decimals += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (shape.digits == 0 || shape.digits > 15) return std::nullopt;
  return shape;
}

// Digits and power of ten are both exact doubles, so one division gives the
// correctly rounded value, the same as a full conversion.
double plainValue(std::string_view text, PlainShape shape) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') digits = digits * 10 + std::uint64_t(c - '0');
  const double value = double(digits) / kPowersOfTen[shape.decimals];
  return text[0] == '-' ? -value : value;
}

std::optional<double> fullValue(std::string_view text) {
  auto number = withoutPlus(text);
  if (!number) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(number->data(), number->data() + number->size(), value);
  // Not-a-number and infinity are readings no graph can draw: gaps, like "ERR".
  if (ec != std::errc() || end != number->data() + number->size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parseValueField(std::string_view text) {
  if (auto shape = plainShape(text)) return plainValue(text, *shape);
  return fullValue(text);
}

bool isValueField(std::string_view text) {
  return plainShape(text) || fullValue(text);
}

LogRow logRecordRow(const LogRecord& record) {
  if (!record.atLeastFive) return {};
  return LogRow{parseChannelField(trimmed(record.tail[1])),
                isValueField(trimmed(record.tail[2])) && isValueField(trimmed(record.tail[3]))};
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
