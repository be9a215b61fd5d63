/*
 * Turns raw instrument replies into numbers, register values and on/off words, and recognises
 * identities. The value decoders first strip blanks and quotation marks and treat "ERR" as no
 * answer. Unreadable input comes back as nothing, an error or an empty text, depending on the
 * return type. For registers, parseRegister chooses between readHex and readDecimal, and
 * registerBit then tests single bits of the result. The functions share no state, so they can be
 * called in any order.
 */
#include "profile/reply_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/text.hpp"
#include "profile/text.hpp"

namespace korvel {

using profile::trimQuotes;
using text::equalFold;
using text::toLower;
using text::trim;

bool answered(std::string_view reply) {
  reply = text::trim(reply);
  return !reply.empty() && reply != "ERR";
}

std::optional<double> parseReplyFloat(std::string_view reply) {
  std::string_view value = trimQuotes(trim(reply));
  if (value.empty() || equalFold(value, "ERR")) return std::nullopt;
  std::optional<double> number = profile::parseReal(value);
  if (!number) {
    // Units or other trailing text: the longest leading part that is a
    // number. Only number characters can belong to it, and no reading is
    // longer than 64 of them, which keeps a long garbage line cheap.
    std::size_t span = value.find_first_not_of("+-0123456789.eE");
    // npos means that the whole text consists of number characters. For "15.000V" the span is 6,
    // so "15.000" is tried first. A span of 0 skips the loop and gives nothing.
    span = std::min<std::size_t>(span == std::string_view::npos ? value.size() : span, 64);
    for (std::size_t n = span; !number && n > 0; --n)
      number = profile::parseReal(value.substr(0, n));
  }
  // Drops infinities and NaN, which are no usable reading even where the text parses as a number.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// form points to a string literal, so it stays valid after the call and does not depend on the
// text passed in.
StatusFormatName normalizeStatusFormat(std::string_view written) {
  const std::string f = toLower(trim(written));
  if (f.empty() || f == "auto") return {"auto", true};
  if (f == "dec" || f == "10" || f == "nr1" || f == "decimal") return {"dec", true};
  if (f == "hex" || f == "16" || f == "hexadecimal") return {"hex", true};
  return {"auto", false};
}

namespace {

Error badRegister(std::string_view value) {
  return Error(ErrorKind::Invalid, fmt::format("invalid register value \"{}\"", value));
}

std::string_view removePrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// "0x1F" loses its prefix and gives 31. The error quotes the value as it came, prefix included.
[[nodiscard]] Result<std::int64_t> readHex(std::string_view value) {
  std::string_view digits = trim(value);
  for (std::string_view prefix : {"0x", "0X", "#h", "#H"}) digits = removePrefix(digits, prefix);
  if (auto v = profile::parseInt(trim(digits), 16)) return *v;
  return fail(badRegister(value));
}

// "+24" is read as an integer once the plus sign is gone; "+2.4E+01" fails as an integer and gives
// 24 as a real. Truncation goes towards zero, so -2.7 gives -2.
[[nodiscard]] Result<std::int64_t> readDecimal(std::string_view value) {
  if (auto v = profile::parseInt(removePrefix(value, "+"), 10)) return *v;
  // Some instruments answer "+2.4E+01": take the integer part of a real.
  if (auto real = profile::parseReal(value)) {
    // The upper bound is excluded because 2^63 is the first double beyond int64, while -2^63 still
    // fits. NaN fails both comparisons. Without the check the cast would be undefined for such
    // values.
    const double whole = std::trunc(*real);
    // Out of range (or not finite) has no integer part we could return.
    if (whole >= -9.223372036854775808e18 && whole < 9.223372036854775808e18)
      return static_cast<std::int64_t>(whole);
  }
  return fail(badRegister(value));
}

}  // namespace

Result<std::int64_t> parseRegister(std::string_view reply, std::string_view format) {
  // Trimmed on both sides of the quotation marks, since blanks may stand outside and inside them.
  const std::string_view value = trim(trimQuotes(trim(reply)));
  if (value.empty() || equalFold(value, "ERR")) return fail(ErrorKind::Invalid, "empty reply");
  const std::string_view form = normalizeStatusFormat(format).form;
  const std::string lowered = toLower(value);
  const bool prefixed = lowered.starts_with("0x") || lowered.starts_with("#h");
  // A prefix outweighs the format: "0x10" gives 16 even under "dec". Without one, "10" gives 16
  // under "hex" but 10 under "auto", so a profile for bare hexadecimal digits has to name the
  // format.
  bool hex = prefixed || form == "hex";
  // "e" is left out so that exponents stay decimal.
  if (form == "auto") hex = prefixed || lowered.find_first_of("abcdf") != std::string::npos;
  return hex ? readHex(value) : readDecimal(value);
}

// The range is tested before the shift, because shifting by a negative count or by 64 and more is
// undefined. For value 5, bits 0 and 2 are set.
bool registerBit(std::int64_t value, int bit) {
  return bit >= 0 && bit <= 62 && ((value >> bit) & 1) != 0;
}

std::string normalizeBool(std::string_view reply, std::span<const std::string> extraTrue,
                          std::span<const std::string> extraFalse) {
  static constexpr std::array<std::string_view, 3> kTrue = {"1", "ON", "TRUE"};
  static constexpr std::array<std::string_view, 3> kFalse = {"0", "OFF", "FALSE"};
  const std::string_view word = trim(trimQuotes(trim(reply)));
  if (word.empty() || equalFold(word, "ERR")) return "";
  // Generic because the extra words are std::string and the built-in ones std::string_view.
  auto listed = [word](const auto& words) {
    for (const auto& w : words)
      if (equalFold(trim(w), word)) return true;
    return false;
  };
  // The order settles conflicts: "0" listed as an extra true word gives "ON", but "1" listed as an
  // extra false word still gives "ON", since the built-in true words come first.
  if (listed(extraTrue) || listed(kTrue)) return "ON";
  if (listed(extraFalse) || listed(kFalse)) return "OFF";
  // Catches other spellings of the two numbers, such as "1.0"; any other number, such as 2, is no
  // on/off word.
  if (auto v = profile::parseReal(word)) {
    if (*v == 1) return "ON";
    if (*v == 0) return "OFF";
  }
  return "";
}

std::string boolWord(std::string_view text) {
  const std::string_view word = trimQuotes(trim(text));
  if (equalFold(word, "ON") || equalFold(word, "TRUE")) return "ON";
  if (equalFold(word, "OFF") || equalFold(word, "FALSE")) return "OFF";
  return "";
}

bool looksLikeIDN(std::string_view reply) {
  const std::string_view text = trim(reply);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string_view manufacturer = trim(text.substr(0, comma));
  const std::string_view rest = text.substr(comma + 1);
  // Without a second comma, find gives npos and the whole rest is the model. "Abc,X1" therefore
  // passes, while "Abc,,1" has an empty model and fails.
  const std::string_view model = trim(rest.substr(0, rest.find(',')));
  // Compared by range so that the locale plays no part and a negative char is no problem, as it
  // would be for std::isalpha.
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return !manufacturer.empty() && isLetter(manufacturer.front()) && !model.empty();
}

}  // namespace korvel
