/*
 * Strips quotation marks, replaces substrings and reads numbers, keeping no state between calls.
 * The number readers skip no blanks and report failure as an empty optional, so callers trim the
 * text first.
 */
#include "profile/text.hpp"

#include <charconv>
#include <limits>

namespace korvel::profile {

// The marks need not pair up, and a text of nothing but marks becomes empty. The result is a view
// into the caller's text.
std::string_view trimQuotes(std::string_view s) {
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  while (!s.empty() && isQuote(s.front())) s.remove_prefix(1);
  while (!s.empty() && isQuote(s.back())) s.remove_suffix(1);
  return s;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0;;) {
    // An empty search text would match without moving pos forward, so it counts as not found and s
    // comes back unchanged.
    std::size_t hit = from.empty() ? std::string_view::npos : s.find(from, pos);
    if (hit == std::string_view::npos) {
      out.append(s.substr(pos));
      return out;
    }
    out.append(s.substr(pos, hit - pos)).append(to);
    // The search goes on behind the match in s, so inserted text is not searched again: "a" to
    // "aa" turns "aba" into "aabaa".
    pos = hit + from.size();
  }
}

std::optional<std::int64_t> parseInt(std::string_view s, int base) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The unsigned reading takes no sign, so a second sign fails here.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive: a magnitude of 2^63 fits only with
    // a minus, and is returned as min() because it cannot be negated as a positive int64.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseReal(std::string_view s) {
  // from_chars reads a leading minus but refuses a plus, so "+1.5" needs its sign removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace korvel::profile
