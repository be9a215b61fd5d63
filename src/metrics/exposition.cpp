/*
 * Builds the text of one scrape by appending to a single string: for each family its HELP and TYPE
 * lines, then one line per sample. Numbers and escaped text go through the helpers; names, types
 * and suffixes are written as given, so callers must supply valid ones.
 */
#include "metrics/exposition.hpp"

#include <fmt/format.h>

#include <cmath>

namespace korvel::metrics {
namespace {

std::string number(double v) {
  // fmt would print "nan" and "inf", so the spellings of the format are chosen by hand.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

// HELP escapes only backslash and line feed; label values also the quote.
std::string escaped(std::string_view text, bool quotes) {
  // One pass over the input, so a backslash added here is not escaped again. With quotes set, a"b
  // becomes a\"b.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '"' && quotes) out += "\\\"";
    else out += c;
  }
  return out;
}

}  // namespace

std::string escapeLabelValue(std::string_view value) { return escaped(value, true); }

std::string render(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name, escaped(f.help, false), f.name,
                       f.type);
    for (const Sample& s : f.samples) {
      out += f.name;
      out += s.suffix;
      // Without labels the braces are left out: "name 1", against "name{device=\"x\"} 1" with one.
      if (!s.labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < s.labels.size(); ++i) {
          if (i) out += ',';
          out += fmt::format("{}=\"{}\"", s.labels[i].first, escapeLabelValue(s.labels[i].second));
        }
        out += '}';
      }
      out += ' ';
      out += number(s.value);
      out += '\n';
    }
  }
  return out;
}

}  // namespace korvel::metrics
