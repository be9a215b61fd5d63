/*
 * Reads the parameters of one command as the types its handler asks for. Each reader looks first
 * at the kind of data the parser found, then at the unit suffix where numbers are taken, and last
 * at the value. A failure is recorded through fail(), which keeps the first code, and comes back
 * as an empty optional. Words are upper-cased before they are compared, so case does not matter.
 */
#include "scpi/call.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.hpp"
#include "scpi/errors.hpp"

namespace korvel::scpi {
namespace {

// Long and short form of a character-data word, e.g. MAXimum.
bool isWord(std::string_view upper, std::string_view shortForm, std::string_view longForm) {
  // Only the two exact forms count: MAX and MAXIMUM match, MAXI does not.
  return upper == shortForm || upper == longForm;
}

std::optional<Bound> boundOf(std::string_view upper) {
  if (isWord(upper, "MIN", "MINIMUM")) return Bound::Min;
  if (isWord(upper, "MAX", "MAXIMUM")) return Bound::Max;
  if (isWord(upper, "DEF", "DEFAULT")) return Bound::Def;
  return std::nullopt;
}

// The factor of a unit suffix (MV for millivolt, MA for milliampere: SCPI
// reads a lone M as milli), or 0 when the suffix is not one of the unit.
double suffixFactor(std::string_view suffix, Unit unit) {
  // The unit symbol must end the suffix and what precedes it is the prefix: "mV" becomes MV, the
  // prefix is M and the factor 1e-3. A bare prefix without the symbol gives 0, which can mean
  // failure because no real factor is 0.
  const std::string s = text::toUpper(suffix);
  const std::string_view symbol = unit == Unit::Volt ? "V" : "A";
  if (!std::string_view(s).ends_with(symbol)) return 0;
  const std::string_view prefix = std::string_view(s).substr(0, s.size() - symbol.size());
  if (prefix.empty()) return 1;
  if (prefix == "K") return 1e3;
  if (prefix == "M") return 1e-3;
  if (prefix == "U") return 1e-6;
  if (prefix == "N") return 1e-9;
  return 0;
}

}  // namespace

// Reports the kind that was found, not the kind that was wanted, so each reader must call it only
// for kinds it does not accept.
void Call::wrongKind(const Param& p) {
  switch (p.kind) {
    case DataKind::Decimal:
    case DataKind::NonDecimal: fail(err::NumericDataNotAllowed); break;
    case DataKind::Character: fail(err::CharacterDataNotAllowed); break;
    case DataKind::String: fail(err::StringDataNotAllowed); break;
    case DataKind::Expression: fail(err::ExpressionDataNotAllowed); break;
    case DataKind::Block: fail(err::BlockDataNotAllowed); break;
  }
}

std::optional<double> Call::number(std::size_t i, Unit unit, const Range& range) {
  const Param& p = param(i);
  double value = 0;
  if (p.kind == DataKind::Character) {
    auto b = boundOf(text::toUpper(p.text));
    if (!b) {
      fail(err::IllegalParameterValue);
      return std::nullopt;
    }
    // The limits and the default are returned as the range gives them, without passing the range
    // check below.
    return *b == Bound::Min ? range.min : *b == Bound::Max ? range.max : range.def;
  }
  if (p.kind == DataKind::Decimal) {
    double factor = 1;
    if (!p.suffix.empty()) {
      // A setting without a unit refuses any suffix, while one with a unit also accepts a plain
      // number, whose factor stays 1.
      if (unit == Unit::None) {
        fail(err::SuffixNotAllowed);
        return std::nullopt;
      }
      factor = suffixFactor(p.suffix, unit);
      if (factor == 0) {
        fail(err::InvalidSuffix);
        return std::nullopt;
      }
    }
    value = p.number * factor;
  } else if (p.kind == DataKind::NonDecimal) {
    value = p.number;
  } else {
    wrongKind(p);
    return std::nullopt;
  }
  // A value written with a prefix may miss a limit by a rounding step.
  auto slack = [](double limit) { return 1e-9 * std::max(1.0, std::abs(limit)); };
  // The slack is 1e-9 for limits up to 1 in size and grows with them beyond that: at a limit of
  // 5000 it is 5e-6. The isfinite test is needed because NaN would pass both comparisons.
  if (!std::isfinite(value) || value < range.min - slack(range.min) ||
      value > range.max + slack(range.max)) {
    fail(err::DataOutOfRange);
    return std::nullopt;
  }
  // Values admitted only by the slack are pulled back, so the handler never gets one outside the
  // range.
  return std::clamp(value, range.min, range.max);
}

std::optional<Bound> Call::bound(std::size_t i) {
  const Param& p = param(i);
  if (p.kind != DataKind::Character) {
    wrongKind(p);
    return std::nullopt;
  }
  auto b = boundOf(text::toUpper(p.text));
  if (!b) fail(err::IllegalParameterValue);
  return b;
}

std::optional<bool> Call::boolean(std::size_t i) {
  const Param& p = param(i);
  if (p.kind == DataKind::Character) {
    const std::string w = text::toUpper(p.text);
    if (w == "ON") return true;
    if (w == "OFF") return false;
    fail(err::IllegalParameterValue);
    return std::nullopt;
  }
  if (p.kind == DataKind::Decimal || p.kind == DataKind::NonDecimal) {
    if (!p.suffix.empty()) {
      fail(err::SuffixNotAllowed);
      return std::nullopt;
    }
    // The number is rounded before the test, so 0.4 is off and 0.5 is on.
    return std::round(p.number) != 0;
  }
  wrongKind(p);
  return std::nullopt;
}

std::optional<long long> Call::integer(std::size_t i, long long min, long long max) {
  const Param& p = param(i);
  if (p.kind != DataKind::Decimal && p.kind != DataKind::NonDecimal) {
    wrongKind(p);
    return std::nullopt;
  }
  if (!p.suffix.empty()) {
    fail(err::SuffixNotAllowed);
    return std::nullopt;
  }
  // Rounding comes before the range check: with a maximum of 255, 255.4 is accepted as 255 and
  // 255.5 is refused as 256.
  const double rounded = std::round(p.number);
  if (rounded < static_cast<double>(min) || rounded > static_cast<double>(max)) {
    fail(err::DataOutOfRange);
    return std::nullopt;
  }
  return static_cast<long long>(rounded);
}

std::optional<std::string> Call::word(std::size_t i) {
  const Param& p = param(i);
  if (p.kind != DataKind::Character) {
    wrongKind(p);
    return std::nullopt;
  }
  return text::toUpper(p.text);
}

std::optional<std::vector<int>> Call::channelList(std::size_t i, int count) {
  const Param& p = param(i);
  if (p.kind != DataKind::Expression) {
    wrongKind(p);
    return std::nullopt;
  }
  std::string_view s = text::trim(p.text);
  if (s.empty() || s.front() != '@') {
    fail(err::InvalidExpression);
    return std::nullopt;
  }
  s.remove_prefix(1);
  // Reads one channel number, allowing blanks around it. from_chars must consume the whole text,
  // so "2x", an empty item or a second colon as in "1:2:3" is an invalid expression; so is a
  // number too large for int. A readable number outside 1 … count is out of range instead.
  auto readChannel = [&](std::string_view t) -> std::optional<int> {
    t = text::trim(t);
    int n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
      fail(err::InvalidExpression);
      return std::nullopt;
    }
    if (n < 1 || n > count) {
      fail(err::DataOutOfRange);
      return std::nullopt;
    }
    return n;
  };
  std::vector<int> channels;
  for (;;) {
    const std::size_t comma = s.find(',');
    // Without a further comma the position is npos, and substr then takes all that is left.
    const std::string_view item = s.substr(0, comma);
    const std::size_t colon = item.find(':');
    auto first = readChannel(item.substr(0, colon));
    if (!first) return std::nullopt;
    int last = *first;
    if (colon != std::string_view::npos) {
      auto to = readChannel(item.substr(colon + 1));
      if (!to) return std::nullopt;
      last = *to;
    }
    // A range may run downwards: "4:2" gives 4, 3, 2.
    const int step = last >= *first ? 1 : -1;
    // The end test follows the push, so a single channel, where last equals first, is added once.
    // Repeated channels are kept.
    for (int n = *first;; n += step) {
      channels.push_back(n);
      if (n == last) break;
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, and the next pass refuses it as an invalid
    // expression.
    s.remove_prefix(comma + 1);
  }
  return channels;
}

}  // namespace korvel::scpi
