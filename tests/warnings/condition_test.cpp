// The warning condition grammar and the number reading it relies on.
#include "warnings/condition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvel {
namespace {

TEST(ExtractNumericPrefix, ReadsTheLongestLeadingNumber) {
  struct Case {
    std::string text;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"12.5", 12.5},
      {"12.5V", 12.5},
      {"+3.30E+00,OK", 3.3},
      {"   -0.5 A", -0.5},
      {"1e", 1},       // an exponent without digits is not part of it
      {"2.4E+01", 24},
      {"32.5 V DC", 32.5},
      {"V12", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ERR", std::nullopt},
      {"1" + std::string(10000, 'x'), 1},  // a long garbage line
  };
  for (const Case& c : cases) EXPECT_EQ(extractNumericPrefix(c.text), c.number) << c.text.substr(0, 40);
}

TEST(ParseCondition, TakesTheLongestOperatorFirst) {
  struct Case {
    std::string condition;
    std::string op, operand;  // op empty: does not parse
  };
  const Case cases[] = {
      {">= 5", ">=", "5"},   {"<=5", "<=", "5"},      {"<> Ready", "<>", "Ready"},
      {"  > 32 ", ">", "32"}, {"< -1", "<", "-1"},    {"= ON", "=", "ON"},
      {"=>5", "=", ">5"},    {"32", "", ""},          {"", "", ""},
      {"=", "", ""},         {">=   ", "", ""},       {"ON", "", ""},
      {"!= 3", "", ""},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCondition(c.condition);
    if (c.op.empty()) {
      EXPECT_FALSE(parsed) << c.condition;
      EXPECT_EQ(conditionOperand(c.condition), "") << c.condition;
      continue;
    }
    ASSERT_TRUE(parsed) << c.condition;
    EXPECT_EQ(parsed->op, c.op) << c.condition;
    EXPECT_EQ(parsed->operand, c.operand) << c.condition;
    EXPECT_EQ(conditionOperand(c.condition), c.operand) << c.condition;
  }
}

TEST(CheckCondition, ComparesWordsNumbersAndTexts) {
  struct Case {
    std::string value, condition;
    bool met;
  };
  const Case cases[] = {
      // numbers, with units and exponents
      {"32.5V", "> 32", true},
      {"32", "> 32", false},
      {"32", ">= 32", true},
      {"3.3E+00", "<= 3.3", true},
      {"-0.5", "< 0", true},
      {"5", "<> 5.0", false},
      {"5.1", "<> 5", true},
      {"5", "= 5", true},
      {"5 V", "= 5", true},
      // on/off words: 1, ON and TRUE are ON
      {"1", "= ON", true},
      {"ON", "= ON", true},
      {"TRUE", "= ON", true},
      {"on", "= 'ON'", true},
      {"1.000", "= ON", true},
      {"2", "= ON", false},
      {"0", "= OFF", true},
      {"OFF", "<> ON", true},
      {"ON", "<> ON", false},
      {"maybe", "= ON", false},
      {"maybe", "<> ON", false},  // a value that is no on/off word meets neither
      // a word operand with an ordering operator falls through to the text rule
      {"ON", "> ON", false},
      // texts, case ignored, quotes around the operand stripped
      {"READY", "<> Ready", false},
      {"Ready ", "= \"ready\"", true},
      {"Busy", "<> Ready", true},
      {"abc", "> abc", false},
      {"xyz", "> abc", false},
      // a number against a word operand compares as text
      {"5", "= five", false},
      // conditions that do not parse never hold
      {"32", "32", false},
      {"", "", false},
      {"ON", "ON", false},
      {"5", "=", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkCondition(c.value, c.condition), c.met)
        << "value \"" << c.value << "\" condition \"" << c.condition << "\"";
}

}  // namespace
}  // namespace korvel
