/*
 * Builds a regular expression from a command template in two layers. simPattern cuts the template
 * at its placeholders and turns each known one into a named group; the text between goes to
 * simLiteral, which splits it into runs of letters and of other characters. The pieces ignore
 * letter case only through the flag simPattern puts in front.
 */
#include "sim/sim_pattern.hpp"

#include <re2/re2.h>

#include "base/text.hpp"

namespace korvel::sim {
namespace {

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}

// "VOLTage" becomes "VOLT(?:age)?", so the tail is accepted whole or not at all: "VOLTa" does not
// match.
std::string letterRun(std::string_view run) {
  if (run == "ON") return "(?:ON|1)";
  if (run == "OFF") return "(?:OFF|0)";
  std::size_t upper = 0;
  while (upper < run.size() && isUpper(run[upper])) ++upper;
  bool restLower = upper > 0 && upper < run.size();
  for (std::size_t i = upper; restLower && i < run.size(); ++i) restLower = isLower(run[i]);
  // SCPI long form: the upper-case head is the short form, the tail optional.
  if (restLower) {
    return std::string(run.substr(0, upper)) + "(?:" + std::string(run.substr(upper)) + ")?";
  }
  return RE2::QuoteMeta(run);
}

// A run of blanks in the template demands at least one blank in the command, while a bare comma
// allows blanks on either side.
std::string otherRun(std::string_view run) {
  std::string out;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const char c = run[i];
    if (c == ' ' || c == '\t') {
      out += "\\s+";
      while (i + 1 < run.size() && (run[i + 1] == ' ' || run[i + 1] == '\t')) ++i;
    } else if (c == ',') {
      out += "\\s*,\\s*";
    } else {
      out += RE2::QuoteMeta(std::string_view(&run[i], 1));
    }
  }
  return out;
}

// Empty for an unknown name, which tells simPattern to keep the braces as literal text. A value
// ends at a blank, comma or semicolon.
std::string placeholder(std::string_view name) {
  if (name == "ch") return "(?P<ch>\\d+)";
  if (name == "value") return "(?P<value>[^\\s,;]+)";
  if (name == "chname") return "(?P<chname>[A-Za-z0-9_+\\-]+)";
  return {};
}

}  // namespace

std::string simLiteral(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool letters = isLetter(text[i]);
    std::size_t j = i;
    while (j < text.size() && isLetter(text[j]) == letters) ++j;
    const std::string_view run = text.substr(i, j - i);
    out += letters ? letterRun(run) : otherRun(run);
    i = j;
  }
  return out;
}

// "OUTP{ch} ON" becomes "(?i)^OUTP(?P<ch>\d+)\s+(?:ON|1)$".
std::string simPattern(std::string_view tmpl) {
  tmpl = text::trim(tmpl);
  if (tmpl.empty()) return {};
  std::string body;
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t open = tmpl.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = tmpl.find('}', open);
    if (close == std::string_view::npos) break;  // the rest is literal
    body += simLiteral(tmpl.substr(pos, open - pos));
    const std::string group = placeholder(tmpl.substr(open + 1, close - open - 1));
    body += group.empty() ? simLiteral(tmpl.substr(open, close - open + 1)) : group;
    pos = close + 1;
  }
  body += simLiteral(tmpl.substr(pos));
  return "(?i)^" + body + "$";
}

}  // namespace korvel::sim
