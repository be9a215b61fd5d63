#include "setup/setup_header.hpp"

#include <vector>

#include "base/text.hpp"

namespace korvel {

namespace {

// A line of nothing but these characters and spaces only decorates.
bool isFiller(std::string_view line) {
  return line.find_first_not_of("-=*_#~ ") == std::string_view::npos;
}

}  // namespace

std::string setupHeader(std::string_view text) {
  std::vector<std::string> lines;
  bool afterText = false;  // the previous line taken was not empty
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = text::trim(line);  // also drops the CR of a CRLF line end
    if (!line.empty() && !line.starts_with('#')) break;
    if (line.starts_with('#')) line = text::trim(line.substr(1));
    if (!line.empty() && isFiller(line)) continue;
    if (line.empty()) {
      if (afterText) lines.emplace_back();
      afterText = false;
      continue;
    }
    lines.emplace_back(line);
    afterText = true;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace korvel
