/*
 * Cuts a message into units with a single cursor, pos_, that moves forward through the text apart
 * from short steps back over blanks. next() takes one unit per call: header() collects the
 * mnemonics, then param() picks a parser by the first character of each datum, and a parser that
 * succeeds leaves pos_ just past what it read. The parsing helpers return 0 or an error number,
 * which next() passes on at once with the cursor left where it stood, so reading cannot resume
 * after an error. peek() has no bounds check, so atEnd() has to be ruled out before it.
 */
#include "scpi/message.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "scpi/errors.hpp"

namespace korvel::scpi {
namespace {

// IEEE 488.2 white space: every byte up to the space except the line feed,
// which ends the message (and never reaches the reader).
bool isBlank(char c) {
  // Where char is signed, bytes from 0x80 up would compare as negative and pass for blanks without
  // this cast.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 && u != '\n';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isWordChar(char c) {
  return isLetter(c) || isDigit(c) || c == '_';
}

// Numbers with more digits than this are refused rather than rounded.
constexpr std::size_t kMaxDigits = 255;

}  // namespace

void MessageReader::skipBlanks() {
  while (!atEnd() && isBlank(peek())) ++pos_;
}

// A character that has no place where it stands: a syntax error, or an
// invalid character when it is no printable ASCII at all.
int MessageReader::unexpected() const {
  const auto u = static_cast<unsigned char>(peek());
  return (u < 0x21 || u > 0x7E) ? err::InvalidCharacter : err::Syntax;
}

// Digits inside the name still count: ISUMmary2 counts 8, A1B2 counts 3. out is set even when the
// length is refused.
int MessageReader::mnemonic(std::string_view& out) {
  if (atEnd() || !isLetter(peek())) return atEnd() ? err::Syntax : unexpected();
  const std::size_t start = pos_;
  while (!atEnd() && isWordChar(peek())) ++pos_;
  out = s_.substr(start, pos_ - start);
  // The length rule counts the name; a numeric suffix comes on top.
  std::size_t letters = out.size();
  while (letters > 0 && isDigit(out[letters - 1])) --letters;
  return letters > kMaxMnemonic ? err::MnemonicTooLong : 0;
}

int MessageReader::header(ProgramUnit& unit) {
  if (peek() == '*') {
    unit.common = true;
    ++pos_;
    std::string_view m;
    if (int e = mnemonic(m)) return e;
    unit.nodes.push_back(m);
  } else {
    if (peek() == ':') {
      unit.rooted = true;
      ++pos_;
    }
    for (;;) {
      std::string_view m;
      if (int e = mnemonic(m)) return e;
      unit.nodes.push_back(m);
      if (atEnd() || peek() != ':') break;
      ++pos_;
    }
  }
  if (!atEnd() && peek() == '?') {
    unit.query = true;
    ++pos_;
  }
  return 0;
}

std::expected<bool, int> MessageReader::next(ProgramUnit& unit) {
  // The caller may reuse one unit for all its calls; without the reset, nodes and parameters would
  // pile up.
  unit = ProgramUnit{};
  // Empty units (";;", a ";" before the end) are passed over.
  for (;;) {
    skipBlanks();
    if (atEnd()) return false;
    if (peek() != ';') break;
    ++pos_;
  }
  if (int e = header(unit)) return std::unexpected(e);
  if (atEnd()) return true;
  if (peek() == ';') {
    ++pos_;
    return true;
  }
  // A header must end at a blank, a semicolon or the end of the message: "VOLT,5" is a syntax
  // error at the comma.
  if (!isBlank(peek())) return std::unexpected(unexpected());
  skipBlanks();
  if (atEnd()) return true;
  if (peek() == ';') {
    ++pos_;
    return true;
  }
  for (;;) {
    Param p;
    if (int e = param(p)) return std::unexpected(e);
    unit.params.push_back(std::move(p));
    skipBlanks();
    if (atEnd()) return true;
    if (peek() == ';') {
      ++pos_;
      return true;
    }
    // "1 2" stops here: the blank ends the first number and the 2 is no comma.
    if (peek() != ',') return std::unexpected(err::InvalidSeparator);
    ++pos_;
    skipBlanks();
    // param() peeks without a check, so a trailing comma must be caught before the loop returns to
    // it.
    if (atEnd() || peek() == ';' || peek() == ',') return std::unexpected(err::Syntax);
  }
}

int MessageReader::param(Param& out) {
  const char c = peek();
  if (isDigit(c) || c == '+' || c == '-' || c == '.') return decimal(out);
  if (c == '#') return nonDecimal(out);
  if (c == '\'' || c == '"') return quoted(out);
  if (c == '(') return expression(out);
  if (isLetter(c)) return character(out);
  return unexpected();
}

int MessageReader::decimal(Param& out) {
  out.kind = DataKind::Decimal;
  const std::size_t start = pos_;
  // from_chars needs the number in one piece, so it is gathered here without the blanks an
  // exponent may contain.
  std::string number;
  if (peek() == '+' || peek() == '-') number += s_[pos_++];
  std::size_t digits = 0;
  while (!atEnd() && isDigit(peek())) number += s_[pos_++], ++digits;
  if (!atEnd() && peek() == '.') {
    number += s_[pos_++];
    while (!atEnd() && isDigit(peek())) number += s_[pos_++], ++digits;
  }
  if (digits == 0) return err::NumericData;
  if (digits > kMaxDigits) return err::TooManyDigits;

  // An exponent may stand apart from the mantissa; letters that do not form
  // one are the unit suffix.
  const std::size_t afterMantissa = pos_;
  skipBlanks();
  if (!atEnd() && (peek() == 'E' || peek() == 'e')) {
    // p looks ahead while pos_ stays put, since the E may begin a unit: "1.5 E 3" gives 1.5e3, but
    // in "1 EV" no digit follows and EV is left for the suffix.
    std::size_t p = pos_ + 1;
    while (p < s_.size() && isBlank(s_[p])) ++p;
    std::string exponent = "e";
    if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) exponent += s_[p++];
    if (p < s_.size() && isDigit(s_[p])) {
      while (p < s_.size() && isDigit(s_[p])) exponent += s_[p++];
      if (exponent.size() > 8) return err::ExponentTooLarge;
      number += exponent;
      pos_ = p;
    } else {
      pos_ = afterMantissa;
    }
  } else {
    pos_ = afterMantissa;
  }

  std::string_view text = number;
  // from_chars accepts a leading minus but no plus.
  if (text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.number);
  if (ec == std::errc::result_out_of_range || !std::isfinite(out.number))
    return err::ExponentTooLarge;
  if (ec != std::errc() || end != text.data() + text.size()) return err::InvalidCharacterInNumber;

  const std::size_t beforeSuffix = pos_;
  skipBlanks();
  if (!atEnd() && (isLetter(peek()) || peek() == '/')) {
    const std::size_t s = pos_;
    while (!atEnd() &&
           (isLetter(peek()) || peek() == '/' || isDigit(peek()) || peek() == '.' || peek() == '-'))
      ++pos_;
    out.suffix = s_.substr(s, pos_ - s);
    if (out.suffix.size() > kMaxMnemonic) return err::SuffixTooLong;
  } else {
    // Without a suffix the blanks are given back, so text ends with the number.
    pos_ = beforeSuffix;
  }
  // "1.2.3" reads 1.2 and is refused here at the second point.
  if (!atEnd() && !isBlank(peek()) && peek() != ',' && peek() != ';')
    return err::InvalidCharacterInNumber;
  out.text = s_.substr(start, pos_ - start);
  return 0;
}

int MessageReader::nonDecimal(Param& out) {
  const std::size_t start = pos_++;
  if (atEnd()) return err::Syntax;
  if (isDigit(peek())) return block(out);
  int base = 0;
  switch (peek()) {
    case 'H':
    case 'h': base = 16; break;
    case 'Q':
    case 'q': base = 8; break;
    case 'B':
    case 'b': base = 2; break;
    default: return unexpected();
  }
  ++pos_;
  // All word characters are taken, so a wrong digit spoils the whole number: in "#B102" from_chars
  // stops at the 2, short of the end.
  const std::size_t digits = pos_;
  while (!atEnd() && isWordChar(peek())) ++pos_;
  const std::string_view text = s_.substr(digits, pos_ - digits);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
    return err::InvalidCharacterInNumber;
  // On overflow from_chars still consumes all the digits, so the check above lets a value of more
  // than 64 bits through to this one.
  if (ec == std::errc::result_out_of_range) return err::NumericData;
  out.kind = DataKind::NonDecimal;
  out.number = static_cast<double>(value);
  out.text = s_.substr(start, pos_ - start);
  return 0;
}

// #<n><length of n digits><bytes>, or #0 and bytes to the end of the message.
int MessageReader::block(Param& out) {
  const int n = peek() - '0';
  ++pos_;
  // This default serves #0: the rest of the message, semicolons included.
  std::size_t length = s_.size() - pos_;
  if (n > 0) {
    if (s_.size() - pos_ < static_cast<std::size_t>(n)) return err::InvalidBlockData;
    const std::string_view digits = s_.substr(pos_, static_cast<std::size_t>(n));
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (ec != std::errc() || end != digits.data() + digits.size()) return err::InvalidBlockData;
    pos_ += static_cast<std::size_t>(n);
    // Comparing with what is left avoids adding a huge length to pos_, which could wrap.
    // "#15hello" gives n = 1, length = 5 and the text "hello".
    if (s_.size() - pos_ < length) return err::InvalidBlockData;
  }
  out.kind = DataKind::Block;
  out.text = s_.substr(pos_, length);
  pos_ += length;
  return 0;
}

int MessageReader::quoted(Param& out) {
  const char quote = s_[pos_++];
  const std::size_t start = pos_ - 1;
  for (;;) {
    if (atEnd()) return err::InvalidStringData;
    const char c = s_[pos_++];
    if (c != quote) {
      out.string += c;
      continue;
    }
    // 'a''b' ends up as a'b in string, while text keeps the outer and the doubled quotes.
    if (atEnd() || peek() != quote) break;
    out.string += quote;  // a doubled quote stands for itself
    ++pos_;
  }
  out.kind = DataKind::String;
  out.text = s_.substr(start, pos_ - start);
  return 0;
}

int MessageReader::expression(Param& out) {
  const std::size_t start = ++pos_;
  int depth = 1;
  for (; !atEnd(); ++pos_) {
    if (peek() == '(') ++depth;
    // For "(@1,(2))" depth goes 1, 2, 1, 0; the break leaves pos_ on the last parenthesis, which
    // text leaves out.
    if (peek() == ')' && --depth == 0) break;
  }
  if (atEnd()) return err::InvalidExpression;
  out.kind = DataKind::Expression;
  out.text = s_.substr(start, pos_ - start);
  ++pos_;
  return 0;
}

int MessageReader::character(Param& out) {
  const std::size_t start = pos_;
  while (!atEnd() && isWordChar(peek())) ++pos_;
  out.kind = DataKind::Character;
  out.text = s_.substr(start, pos_ - start);
  // Unlike in mnemonic(), trailing digits count towards the limit here.
  if (out.text.size() > kMaxMnemonic) return err::CharacterDataTooLong;
  return 0;
}

}  // namespace korvel::scpi
