#include "warnings/condition.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "profile/reply_decode.hpp"
#include "profile/text.hpp"

namespace korvel {

using text::trim;

std::optional<double> extractNumericPrefix(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (auto whole = profile::parseReal(text)) return whole;
  // Only these characters can belong to a number (inf and nan included), so
  // the longest leading number lies within their first run; no reading is
  // longer than 64 of them, which keeps a long garbage line cheap.
  std::size_t span = text.find_first_not_of("+-0123456789.eEiInNfFaAtTyY");
  span = std::min<std::size_t>(span == std::string_view::npos ? text.size() : span, 64);
  for (std::size_t n = span; n > 0; --n) {
    const std::string_view part = trim(text.substr(0, n));
    if (part.empty()) continue;
    if (auto number = profile::parseReal(part)) return number;
  }
  return std::nullopt;
}

std::optional<ParsedCondition> parseCondition(std::string_view condition) {
  // Two-character operators first, so ">=" is not read as ">" and "=...".
  static constexpr std::array<std::string_view, 6> kOperators = {">=", "<=", "<>", ">", "<", "="};
  condition = trim(condition);
  for (std::string_view op : kOperators) {
    if (!condition.starts_with(op)) continue;
    const std::string_view operand = trim(condition.substr(op.size()));
    if (operand.empty()) return std::nullopt;
    return ParsedCondition{op, operand};
  }
  return std::nullopt;
}

std::string conditionOperand(std::string_view condition) {
  const auto parsed = parseCondition(condition);
  return parsed ? std::string(parsed->operand) : std::string();
}

namespace {

bool compare(double a, std::string_view op, double b) {
  if (op == ">=") return a >= b;
  if (op == "<=") return a <= b;
  if (op == "<>") return a != b;
  if (op == ">") return a > b;
  if (op == "<") return a < b;
  return a == b;
}

}  // namespace

bool checkCondition(std::string_view value, std::string_view condition) {
  const auto parsed = parseCondition(condition);
  if (!parsed) return false;
  const auto [op, operand] = *parsed;

  const std::string word = boolWord(operand);
  if (!word.empty() && (op == "=" || op == "<>")) {
    // Only the built-in words here: the profile's own words were applied
    // when the value was read.
    const std::string have = normalizeBool(value, {}, {});
    if (have.empty()) return false;
    return (have == word) == (op == "=");
  }

  if (const auto number = extractNumericPrefix(value)) {
    if (const auto limit = profile::parseReal(operand)) return compare(*number, op, *limit);
  }

  const std::string_view wanted = profile::trimQuotes(operand);
  const bool same = text::equalFold(trim(value), wanted);
  if (op == "=") return same;
  if (op == "<>") return !same;
  return false;
}

}  // namespace korvel
