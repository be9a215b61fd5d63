/*
 * Pins down how the text an instrument sends, or a profile holds, becomes a value: format names,
 * register integers, single bits, on/off words, decimal readings, and the test that tells an
 * identity from a stale reply. Each test walks a local table and prints the input that failed. The
 * reply ERR yields no value in any of the reply readers. Where a reader can fail, the tests check
 * that a value exists before they read it.
 */
#include "profile/reply_decode.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace korvel {
namespace {

// Blanks around a name and its case do not matter, and an empty name is a recognised way to ask
// for auto. An unknown name also becomes auto, so the recognised flag is what tells "binary" from
// "auto".
TEST(NormalizeStatusFormat, KnownSpellings) {
  struct Case {
    std::string written, form;
    bool recognised;
  } cases[] = {
      {"", "auto", true},        {" AUTO ", "auto", true}, {"dec", "dec", true},
      {"10", "dec", true},       {"NR1", "dec", true},     {"Decimal", "dec", true},
      {"hex", "hex", true},      {"16", "hex", true},      {"hexadecimal", "hex", true},
      {"binary", "auto", false}, {"0x", "auto", false},    {"8", "auto", false},
  };
  for (const auto& tc : cases) {
    const StatusFormatName got = normalizeStatusFormat(tc.written);
    EXPECT_EQ(got.form, tc.form) << tc.written;
    EXPECT_EQ(got.recognised, tc.recognised) << tc.written;
  }
}

// Auto reads plain digits as decimal and turns to hexadecimal on a prefix or a hex digit: "224"
// stays 224, while "1a" is 1*16+10 = 26. Under hex, "0224" needs no prefix: 2*256+2*16+4 = 548.
TEST(ParseRegister, ReadsEachFormat) {
  struct Case {
    std::string reply, format;
    std::int64_t want;
  } cases[] = {
      {"548", "auto", 548},
      {"0x0224", "auto", 548},
      {"224", "auto", 224},
      {"2e4", "auto", 20000},  // "e" keeps a reply decimal: a real number's integer part
      {"1a", "auto", 26},
      {"0224", "hex", 548},
      {"#H1F", "dec", 31},  // a prefix means hexadecimal in any format
      {"#h1f", "auto", 31},
      {"0X1f", "", 31},
      {"+12", "dec", 12},
      {"-12", "dec", -12},
      {" \"0x10\" ", "auto", 16},
      {"'7'", "dec", 7},
      {"+2.9E+01", "dec", 29},
      {"-2.9", "dec", -2},  // truncated toward zero
      {"-1F", "hex", -31},
      {"7fffffffffffffff", "hex", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", "dec", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& tc : cases) {
    auto got = parseRegister(tc.reply, tc.format);
    // ASSERT ends the test on an error, before *got is read without a value.
    ASSERT_TRUE(got.has_value()) << tc.reply << " (" << tc.format << "): " << got.error().text();
    EXPECT_EQ(*got, tc.want) << tc.reply << " (" << tc.format << ")";
  }
}

// Two failures are told apart by their text: nothing left after trimming and unquoting (or ERR) is
// an empty reply, and other unreadable text is quoted back. The last case is 16 to the power 16,
// one past what 64 bits hold.
TEST(ParseRegister, RejectsUnreadableReplies) {
  struct Case {
    std::string reply, format, error;
  } cases[] = {
      {"ERR", "auto", "empty reply"},
      {"err", "hex", "empty reply"},
      {"  ", "dec", "empty reply"},
      {"\"\"", "dec", "empty reply"},
      {"12ab", "dec", "invalid register value \"12ab\""},
      {"xyz", "hex", "invalid register value \"xyz\""},
      {"0x", "auto", "invalid register value \"0x\""},
      {"1e300", "dec", "invalid register value \"1e300\""},  // no 64-bit integer part
      {"nan", "dec", "invalid register value \"nan\""},
      {"10000000000000000", "hex", "invalid register value \"10000000000000000\""},
  };
  for (const auto& tc : cases) {
    auto got = parseRegister(tc.reply, tc.format);
    // The message is built only when the assertion fails, that is when *got does hold a value.
    ASSERT_FALSE(got.has_value()) << tc.reply << " gave " << *got;
    EXPECT_EQ(got.error().text(), tc.error) << tc.reply;
  }
}

TEST(RegisterBit, OnlyBitsZeroToSixtyTwo) {
  // Minus one has all 64 bits set, so a false result for it can only come from the range rule.
  const std::int64_t all = -1;
  struct Case {
    std::int64_t value;
    int bit;
    bool want;
  } cases[] = {{1, 0, true},     {2, 0, false},    {0x34, 4, true},
               {0x34, 3, false}, {all, 62, true},  {all, 63, false},
               {all, 64, false}, {all, -1, false}, {all, -64, false}};
  for (const auto& tc : cases)
    EXPECT_EQ(registerBit(tc.value, tc.bit), tc.want) << tc.value << " bit " << tc.bit;
}

TEST(NormalizeBool, WordsNumbersAndExtras) {
  const std::vector<std::string> extraTrue = {"ENABLED"};
  // The extra words are trimmed and compared without case. "1" is listed as false here, yet the
  // table expects ON for it: the built-in readings come before the extras.
  const std::vector<std::string> extraFalse = {" Disabled", "1"};
  struct Case {
    std::string reply, want;
  } cases[] = {
      {"1", "ON"},       {" on ", "ON"},      {"\"TRUE\"", "ON"}, {"0.0", "OFF"},
      {"1.000", "ON"},   {"off", "OFF"},      {"'false'", "OFF"}, {"2", ""},
      {"enabled", "ON"}, {"DISABLED", "OFF"}, {"", ""},           {"ERR", ""},
      {"yes", ""},       {"-0", "OFF"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(normalizeBool(tc.reply, extraTrue, extraFalse), tc.want) << tc.reply;
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The number must come first and may be followed by a unit, so "15.000V" reads and "V12" does not.
// An unfinished exponent is dropped, which makes "1e" 1.0. The words nan and inf are refused,
// although common number parsers accept them.
TEST(ParseReplyFloat, ReadsNumbersWithUnitsQuotesAndBlanks) {
  struct Case {
    std::string_view reply;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"12.345", 12.345},      {" 12.345 V\r", 12.345}, {"'3.3'", 3.3},
      {"\"0.500\"", 0.5},      {"15.000V", 15.0},       {"1.5E+01 V", 15.0},
      {"+2.4E+01", 24.0},      {"-0.002A", -0.002},     {"1e", 1.0},
      {"", std::nullopt},      {"ERR", std::nullopt},   {"err", std::nullopt},
      {"OVER", std::nullopt},  {"V12", std::nullopt},   {"nan", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseReplyFloat(c.reply);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.reply;
    if (c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.reply;
    }
  }
  // A long line of number characters that never reads stays cheap and fails.
  EXPECT_FALSE(parseReplyFloat(std::string(100000, 'e')).has_value());
}

// Stricter than normalizeBool: the digits 1 and 0 give nothing here.
TEST(BoolWord, OnOffTrueFalseOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ON", "ON"},   {" on ", "ON"},  {"'True'", "ON"}, {"OFF", "OFF"}, {"\"false\"", "OFF"},
      {"1", ""},      {"0", ""},       {"", ""},         {"ONE", ""},    {"ERR", ""},
  };
  for (auto [text, want] : cases) EXPECT_EQ(boolWord(text), want) << text;
}

// An identity needs two leading comma-separated fields that are neither blank nor numeric: maker
// and model. Later fields may be missing, numeric or too many, so "ACME,PSU,0,0" passes while
// "0,\"No error\"" fails on its first field.
TEST(LooksLikeIDN, IdentitiesPassStaleRepliesDoNot) {
  const struct {
    std::string reply;
    bool identity;
  } cases[] = {
      {"HAMEG,HMP4040,103781,HW50020001/SW2.51", true},
      {"Rohde&Schwarz,HMP4040,123456,HW50020001/SW2.51\r", true},
      {"KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0", true},
      {"  Keysight Technologies,E36312A,MY12345678,2.1.0-1.0.4-1.12  ", true},
      {"RIGOL TECHNOLOGIES,DP1116A,DP1A123456789,00.01.14", true},
      {"ACME,PSU-9000", true},                                            // fields left out
      {"Siglent Technologies,SPD3303X-E,SPD3,1.01.01.02.05,V3.0", true},  // a comma too many
      {"ACME,PSU,0,0", true},
      {"5.001", false},            // a measured value left over from before
      {"1.5E+01,2.0E+00", false},  // numbers, even in exponent form
      {"5.001V,0.500A", false},    // numbers with units
      {"0x0034", false},
      {"ON", false},
      {"-113,\"Undefined header\"", false},  // an error-queue entry
      {"0,\"No error\"", false},
      {"ACME,", false},  // no model
      {"ACME, ,1,1", false},
      {",PSU,1,1", false},  // no manufacturer
      {"", false},
      {"ERR", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeIDN(c.reply), c.identity) << c.reply;
}

}  // namespace
}  // namespace korvel
