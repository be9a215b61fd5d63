/*
 * Decodes UTF-8 one character at a time and builds two tests on it: whether a character is
 * printable, and whether two texts are equal apart from case. equalCaseFolded takes a character
 * from the front of each text with decodeRune and compares what foldCase finds for them in
 * kFoldRuns. isPrintable goes the other way and, beyond ASCII, turns its character back into bytes
 * with encode so that a regular expression can classify it.
 */
#include "config/unicode_text.hpp"

#include <re2/re2.h>

#include <string>

namespace korvel::text {
namespace {

// The inverse of decodeRune: the lead byte holds the length and the top bits, each further byte
// six more bits. U+20AC becomes E2 82 AC. The range is not checked here.
std::string encode(char32_t rune) {
  std::string out;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
  return out;
}

// Runs of characters that fold by the same offset: every character from first
// to last whose distance from first is a multiple of step (2 where upper and
// lower case alternate). Made from Unicode 14's CaseFolding.txt for the
// blocks foldCase names.
struct FoldRun {
  char32_t first;
  char32_t last;
  int offset;
  char32_t step;
};

// Must stay sorted by first, because foldCase stops at the first run that begins beyond its
// character.
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 32, 1},  {0x00B5, 0x00B5, 775, 1},  {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},  {0x0100, 0x012E, 1, 2},    {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},   {0x014A, 0x0176, 1, 2},    {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},   {0x017F, 0x017F, -268, 1}, {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},   {0x037F, 0x037F, 116, 1},  {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},  {0x038C, 0x038C, 64, 1},   {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},  {0x03A3, 0x03AB, 32, 1},   {0x03C2, 0x03C2, 1, 1},
    {0x03CF, 0x03CF, 8, 1},   {0x03D0, 0x03D0, -30, 1},  {0x03D1, 0x03D1, -25, 1},
    {0x03D5, 0x03D5, -15, 1}, {0x03D6, 0x03D6, -22, 1},  {0x03D8, 0x03EE, 1, 2},
    {0x03F0, 0x03F0, -54, 1}, {0x03F1, 0x03F1, -48, 1},  {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1}, {0x03F7, 0x03F7, 1, 1},    {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},   {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},  {0x0460, 0x0480, 1, 2},    {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},  {0x04C1, 0x04CD, 1, 2},    {0x04D0, 0x04FE, 1, 2},
};

}  // namespace

char32_t foldCase(char32_t rune) {
  for (const FoldRun& run : kFoldRuns) {
    if (rune < run.first) break;  // the runs are in order
    // U+0100 folds to U+0101, but U+0101 lies 1 from first, no multiple of 2, and stays as it is.
    // Offsets may be negative: U+0178 with -121 gives U+00FF.
    if (rune <= run.last && (rune - run.first) % run.step == 0)
      return static_cast<char32_t>(static_cast<int>(rune) + run.offset);
  }
  return rune;
}

bool equalCaseFolded(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const Rune ra = decodeRune(a);
    const Rune rb = decodeRune(b);
    if (ra.valid != rb.valid) return false;
    if (ra.valid ? foldCase(ra.value) != foldCase(rb.value) : a.front() != b.front()) return false;
    // Each side advances by its own size, since equal characters can differ in length: U+017F
    // takes two bytes yet folds to the one-byte s. An invalid byte advances by 1.
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

Rune decodeRune(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // Checked before the loop so that byte(i) never reads past the end of a truncated sequence.
  if (s.size() < size) return {};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // least catches overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, size, true};
}

bool isPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  // Compiled once, on the first call that needs it. Separators are in none of these classes, so
  // the no-break space U+00A0 is not printable.
  static const RE2 printable(R"([\p{L}\p{M}\p{N}\p{P}\p{S}])");
  return RE2::FullMatch(encode(rune), printable);
}

}  // namespace korvel::text
