#include "diag/console_rule.hpp"

#include "base/text.hpp"

namespace korvel::diag {
namespace {

// A line feed or carriage return would end the line early on the wire and
// make the rest a second command the lock never saw; the other control
// characters are no SCPI either. Tabs are blanks.
bool hasControlChars(std::string_view line) {
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
  }
  return false;
}

// The program header is the part up to the first blank; a query's header ends
// with "?". A "?" inside an argument (a quoted text) does not make a query.
bool isQuery(std::string_view part) {
  std::size_t end = 0;
  while (end < part.size() && !text::isBlank(part[end])) ++end;
  return end > 0 && part[end - 1] == '?';
}

}  // namespace

bool onlyQueries(std::string_view line) {
  bool any = false;
  for (;;) {
    const auto semicolon = line.find(';');
    const std::string_view part = text::trim(line.substr(0, semicolon));
    if (!part.empty()) {
      if (!isQuery(part)) return false;
      any = true;
    }
    if (semicolon == std::string_view::npos) return any;
    line.remove_prefix(semicolon + 1);
  }
}

ConsoleVerdict judgeConsoleLine(std::string_view line, bool locked) {
  if (hasControlChars(line)) return ConsoleVerdict::ControlChars;
  if (locked && !onlyQueries(line)) return ConsoleVerdict::Locked;
  return line.find('?') != std::string_view::npos ? ConsoleVerdict::Query : ConsoleVerdict::Command;
}

}  // namespace korvel::diag
