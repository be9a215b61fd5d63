/*
 * Checks formatPrintf, which fills printf-style placeholders from a list of typed arguments. Most
 * tests are tables of format, arguments and expected text that run through one shared helper. They
 * go from the plain placeholders to flags, widths and other verbs, then to arguments that do not
 * fit, which show up as markers inside the result. The last test bounds the output for an enormous
 * width.
 */
#include "i18n/printf_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace korvel {
namespace {

struct Case {
  const char* format;
  std::vector<FmtArg> args;
  const char* expected;
};

// EXPECT lets the remaining rows run after a failure. The format is printed because all rows
// report the same source line.
void expectAll(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(formatPrintf(c.format, c.args), c.expected) << "format: " << c.format;
}

TEST(FormatPrintf, PlaceholdersOfTheCatalogue) {
  expectAll({
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"CH%d of %d", {2, 4u}, "CH2 of 4"},
      {"%.3f", {1.23456}, "1.235"},
      {"%.3f", {-0.0004}, "-0.000"},
      {"%.3f", {2}, "2.000"},  // an integer where a number is wanted
      {"%.4g", {3.0}, "3"},
      {"%.4g", {12.3456}, "12.35"},
      {"%.4g", {0.5}, "0.5"},
      {"%.4g", {123456.0}, "1.235e+05"},
      {"%.4g", {0.00001}, "1e-05"},
      {"100%%", {}, "100%"},
      {"max-width:100%% %s", {"x"}, "max-width:100% x"},
      {"no directives", {}, "no directives"},
  });
}

// The width includes sign and prefix: "%05d" turns -42 into "-0042", and "%#06x" turns 255 into
// "0x00ff". The smallest 64-bit integer is a case of its own because its positive counterpart does
// not fit into the same type.
TEST(FormatPrintf, FlagsWidthAndPrecision) {
  expectAll({
      {"[%5d]", {42}, "[   42]"},
      {"[%-5d]", {42}, "[42   ]"},
      {"[%05d]", {-42}, "[-0042]"},
      {"[%+d|% d]", {7, 7}, "[+7| 7]"},
      {"[%.3d]", {7}, "[007]"},
      {"[%x|%X|%#x]", {255, 255, 255}, "[ff|FF|0xff]"},
      {"[%#06x]", {255}, "[0x00ff]"},
      {"[%d]", {std::numeric_limits<std::int64_t>::min()}, "[-9223372036854775808]"},
      {"[%8.2f]", {3.14159}, "[    3.14]"},
      {"[%-8.2f]", {3.14159}, "[3.14    ]"},
      {"[%08.2f]", {-3.14159}, "[-0003.14]"},
      {"[%+.1f]", {2.0}, "[+2.0]"},
      {"[%e]", {1234.5}, "[1.234500e+03]"},
      {"[%f]", {0.5}, "[0.500000]"},
      {"[%g]", {0.1}, "[0.1]"},
      {"[%5s|%-5s]", {"ab", "ab"}, "[   ab|ab   ]"},
      {"[%.2s]", {"abc"}, "[ab]"},
      {"[%3s]", {"Ω"}, "[  Ω]"},      // width counts characters, not bytes
      {"[%.1s]", {"Ωx"}, "[Ω]"},      // precision never splits a character
      {"[%05s]", {"ab"}, "[   ab]"},  // no zero padding for texts
  });
}

TEST(FormatPrintf, OtherVerbs) {
  expectAll({
      {"%v %v %v %v", {"t", 5, 1.5, true}, "t 5 1.5 true"},
      {"%t", {false}, "false"},
      {"%q", {"a\"b\\c\n"}, "\"a\\\"b\\\\c\\n\""},
      {"%x", {"hi"}, "6869"},
  });
}

// A wrong argument is still used up, so it is not reported again as surplus. With "50%-5" no verb
// follows, so the 1 stays unused and is listed as EXTRA. The "%é" row shows that a verb is read as
// a whole character, not as one byte.
TEST(FormatPrintf, MarksMissingWrongAndSurplusArguments) {
  expectAll({
      {"%d", {}, "%!d(MISSING)"},
      {"Invalid channel %d (1-%d)", {7}, "Invalid channel 7 (1-%!d(MISSING))"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%d", {1.5}, "%!d(float=1.5)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%.3f", {"3.3"}, "%!f(string=3.3)"},
      {"%t", {1}, "%!t(int=1)"},
      {"%z", {1}, "%!z(int=1)"},
      {"%é", {1}, "%!é(int=1)"},
      {"50%", {}, "50%!(NOVERB)"},
      {"50%-5", {1}, "50%!(NOVERB)%!(EXTRA int=1)"},
      {"%s", {"a", "b", 3}, "a%!(EXTRA string=b, int=3)"},
      {"none", {true}, "none%!(EXTRA bool=true)"},
  });
}

TEST(FormatPrintf, HugeWidthIsCapped) {
  // The width is too large for a 32-bit integer. The closing '1' shows that the cap shortens the
  // padding and not the number.
  const std::string out = formatPrintf("%999999999999d", std::vector<FmtArg>{1});
  EXPECT_LE(out.size(), 5000u);
  EXPECT_EQ(out.back(), '1');
}

}  // namespace
}  // namespace korvel
