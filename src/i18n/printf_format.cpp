#include "i18n/printf_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/text.hpp"

namespace korvel {
namespace {

struct Spec {
  bool left = false;   // "-"
  bool plus = false;   // "+"
  bool space = false;  // " "
  bool alt = false;    // "#"
  bool zero = false;   // "0"
  int width = 0;
  std::optional<int> precision;
  char verb = 0;
};

// Caps width and precision so that a hostile format cannot ask for gigabytes.
constexpr int kMaxField = 4096;

const char* kindName(const FmtArg::Value& v) {
  switch (v.index()) {
    case 0: return "string";
    case 1: return "int";
    case 2: return "float";
    default: return "bool";
  }
}

std::string defaultForm(const FmtArg::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return fmt::format("{}", *i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return std::get<bool>(v) ? "true" : "false";
}

std::string kindAndValue(const FmtArg::Value& v) {
  return std::string(kindName(v)) + "=" + defaultForm(v);
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if (!isContinuationByte(c)) ++n;
  return n;
}

// The first n code points of s.
std::string_view firstCodePoints(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isContinuationByte(s[i])) continue;
    if (seen == n) return s.substr(0, i);
    ++seen;
  }
  return s;
}

// Pads body to the width. Zero padding goes after a sign or "0x" prefix and
// only where the caller allows it (numbers that are finite).
std::string pad(std::string body, const Spec& spec, bool zeroAllowed) {
  const std::size_t len = codePoints(body);
  if (spec.width <= 0 || len >= static_cast<std::size_t>(spec.width)) return body;
  const std::size_t fill = static_cast<std::size_t>(spec.width) - len;
  if (spec.left) return body + std::string(fill, ' ');
  if (spec.zero && zeroAllowed) {
    std::size_t at = 0;
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) at = 1;
    if (body.size() >= at + 2 && body[at] == '0' && (body[at + 1] == 'x' || body[at + 1] == 'X'))
      at += 2;
    body.insert(at, fill, '0');
    return body;
  }
  return std::string(fill, ' ') + body;
}

std::string signOf(bool negative, const Spec& spec) {
  if (negative) return "-";
  if (spec.plus) return "+";
  if (spec.space) return " ";
  return "";
}

std::string formatInteger(std::int64_t value, const Spec& spec) {
  const bool negative = value < 0;
  // Magnitude as unsigned so that the smallest int64 has one too.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  std::string digits;
  if (spec.verb == 'x')
    digits = fmt::format("{:x}", magnitude);
  else if (spec.verb == 'X')
    digits = fmt::format("{:X}", magnitude);
  else
    digits = fmt::format("{}", magnitude);
  bool zeroAllowed = true;
  if (spec.precision) {
    // As in C: the precision is the least number of digits, and 0 with
    // precision 0 prints nothing; zero padding then no longer applies.
    zeroAllowed = false;
    if (*spec.precision == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<std::size_t>(*spec.precision))
      digits.insert(0, static_cast<std::size_t>(*spec.precision) - digits.size(), '0');
  }
  std::string prefix;
  if (spec.alt && spec.verb == 'x') prefix = "0x";
  if (spec.alt && spec.verb == 'X') prefix = "0X";
  return pad(signOf(negative, spec) + prefix + digits, spec, zeroAllowed);
}

std::string formatFloating(double value, const Spec& spec) {
  std::string fs = "{:";
  if (spec.plus)
    fs += '+';
  else if (spec.space)
    fs += ' ';
  if (spec.alt) fs += '#';
  char type = spec.verb;
  if (type == 'v') type = 'g';
  if (spec.precision)
    fs += fmt::format(".{}", *spec.precision);
  else if (type == 'f' || type == 'F' || type == 'e' || type == 'E')
    fs += ".6";
  // %g without precision: leave the type out, fmt then gives the shortest
  // form that reads back, switching to an exponent only for extreme values.
  if (spec.precision || (type != 'g' && type != 'G')) fs += type;
  fs += '}';
  std::string body = fmt::format(fmt::runtime(fs), value);
  if (!spec.precision && type == 'G')
    for (char& c : body)
      if (c == 'e') c = 'E';
  return pad(std::move(body), spec, std::isfinite(value));
}

std::string formatText(std::string_view text, const Spec& spec) {
  switch (spec.verb) {
    case 's':
    case 'v': {
      std::string_view shown =
          spec.precision ? firstCodePoints(text, static_cast<std::size_t>(*spec.precision)) : text;
      return pad(std::string(shown), spec, false);
    }
    case 'q': return pad(text::quoted(text), spec, false);
    default: {  // x or X: the bytes in hex
      std::string hex;
      for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hex += spec.verb == 'x' ? fmt::format("{:02x}", byte) : fmt::format("{:02X}", byte);
      }
      return pad(std::move(hex), spec, false);
    }
  }
}

// The argument formatted for the directive, or nothing when the kinds do not fit.
std::optional<std::string> formatArg(const FmtArg::Value& v, const Spec& spec) {
  const char verb = spec.verb;
  const bool floatVerb =
      verb == 'f' || verb == 'F' || verb == 'e' || verb == 'E' || verb == 'g' || verb == 'G';
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (verb == 's' || verb == 'v' || verb == 'q' || verb == 'x' || verb == 'X')
      return formatText(*s, spec);
    return std::nullopt;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (verb == 'd' || verb == 'v' || verb == 'x' || verb == 'X') return formatInteger(*i, spec);
    if (floatVerb) return formatFloating(static_cast<double>(*i), spec);
    return std::nullopt;
  }
  if (const auto* d = std::get_if<double>(&v)) {
    if (floatVerb || verb == 'v') return formatFloating(*d, spec);
    return std::nullopt;
  }
  if (verb == 't' || verb == 'v') return pad(std::get<bool>(v) ? "true" : "false", spec, false);
  return std::nullopt;
}

// Sets the flag c in spec; false when c is no flag.
bool setFlag(Spec& spec, char c) {
  switch (c) {
    case '-': spec.left = true; break;
    case '+': spec.plus = true; break;
    case ' ': spec.space = true; break;
    case '#': spec.alt = true; break;
    case '0': spec.zero = true; break;
    default: return false;
  }
  return true;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int readNumber(std::string_view format, std::size_t& i) {
  int n = 0;
  while (i < format.size() && isDigit(format[i])) {
    n = std::min(n * 10 + (format[i] - '0'), kMaxField);
    ++i;
  }
  return n;
}

}  // namespace

std::string formatPrintf(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;  // next unused argument
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;

    Spec spec;
    while (i < format.size() && setFlag(spec, format[i])) ++i;
    spec.width = readNumber(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.precision = readNumber(format, i);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // A verb is one byte; a multi-byte character after "%" is shown whole in the marker.
    std::size_t verbEnd = i + 1;
    while (verbEnd < format.size() && isContinuationByte(format[verbEnd])) ++verbEnd;
    const std::string_view verbText = format.substr(i, verbEnd - i);
    spec.verb = format[i];
    i = verbEnd;

    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verbText);
      continue;
    }
    const FmtArg::Value& value = args[next++].value();
    if (auto text = formatArg(value, spec))
      out += *text;
    else
      out += fmt::format("%!{}({})", verbText, kindAndValue(value));
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += kindAndValue(args[k].value());
    }
    out += ')';
  }
  return out;
}

}  // namespace korvel
