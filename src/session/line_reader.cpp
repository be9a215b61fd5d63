#include "session/line_reader.hpp"

#include <algorithm>
#include <string>

namespace korvel::session {

namespace {
// A connection that keeps answering "nothing" without an error would spin
// forever; after this many empty reads in a row the reader reports a time-out.
constexpr int kMaxEmptyReads = 100;
}  // namespace

LineReader::Line LineReader::readLine() {
  Line line;
  int emptyReads = 0;
  for (;;) {
    const char* first = buf_.data() + begin_;
    const char* last = buf_.data() + end_;
    const char* lf = std::find(first, last, '\n');
    if (lf != last) {
      line.text.append(first, lf + 1);
      begin_ += static_cast<std::size_t>(lf + 1 - first);
      return line;
    }
    line.text.append(first, last);
    begin_ = end_ = 0;
    if (line.text.size() > kMaxLine) {
      line.error = Error(ErrorKind::IO, "reply longer than " + std::to_string(kMaxLine) +
                                            " bytes without a line feed");
      return line;
    }

    auto n = conn_->read(std::span<char>(buf_.data(), buf_.size()));
    if (!n) {
      line.error = n.error();
      return line;
    }
    if (*n == 0) {
      if (++emptyReads >= kMaxEmptyReads) {
        line.error = Error(ErrorKind::Timeout, "multiple reads returned no data");
        return line;
      }
      continue;
    }
    emptyReads = 0;
    end_ = *n;
  }
}

std::string LineReader::takeBuffered() {
  std::string rest(buf_.data() + begin_, buf_.data() + end_);
  begin_ = end_ = 0;
  return rest;
}

}  // namespace korvel::session
