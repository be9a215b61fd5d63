#pragma once
// Reading UTF-8 text one character at a time and telling printable characters
// (what a user can see: letters, marks, digits, punctuation, symbols and the
// ordinary space) from control and other invisible ones; comparing without
// regard to case.
#include <cstddef>
#include <string_view>

namespace korvel::text {

struct Rune {
  char32_t value = 0;
  std::size_t size = 1;  // bytes taken from the text
  bool valid = false;    // false: the first byte starts no well-formed UTF-8 sequence
};

// The character at the start of s (s must not be empty). Overlong forms,
// surrogates and values above U+10FFFF are not well-formed.
Rune decodeRune(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrintable(char32_t rune);

// The simple case folding of rune (one character for one, as Unicode's
// CaseFolding.txt lists with status C and S) within Basic Latin, Latin-1
// Supplement, Latin Extended-A, Greek and Coptic, and Cyrillic
// (U+0000-017F, U+0370-03FF, U+0400-04FF); any other character is its own
// folding.
char32_t foldCase(char32_t rune);

// True when a and b hold the same characters after foldCase. Bytes that are
// not well-formed UTF-8 must match exactly.
bool equalCaseFolded(std::string_view a, std::string_view b);

}  // namespace korvel::text
