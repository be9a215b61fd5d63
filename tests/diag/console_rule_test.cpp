/*
 * Judges each console line twice, locked and unlocked, and compares both verdicts. Control
 * characters other than a tab decide in either state; otherwise the lock demands that every
 * non-empty part between semicolons is a query.
 */
#include "diag/console_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::diag {
namespace {

TEST(ConsoleRule, LockLetsOnlyQueriesThroughAndControlCharactersNever) {
  using V = ConsoleVerdict;
  struct Case {
    std::string line;
    V locked;
    V unlocked;
  };
  // Unlocked, one "?" makes "VOLT 5;*OPC?" a Query; locked, its first part refuses it. The NUL
  // case passes its length, 5 + 1 + 7 = 13, because the literal alone would end after "*IDN?".
  const Case cases[] = {
      {"*IDN?", V::Query, V::Query},
      {"MEAS:VOLT? (@1)", V::Query, V::Query},
      {"  MEAS:VOLT?;  MEAS:CURR? ", V::Query, V::Query},
      {"*IDN?;", V::Query, V::Query},
      {"VOLT 5", V::Locked, V::Command},
      {"*IDN?;VOLT 5", V::Locked, V::Query},
      {"VOLT 5;*OPC?", V::Locked, V::Query},
      {"", V::Locked, V::Command},
      {" ; ;  ", V::Locked, V::Command},
      // A "?" inside an argument does not make the line a query.
      {"DISP:TEXT \"ready?\"", V::Locked, V::Query},
      {"*IDN?\nOUTP ON", V::ControlChars, V::ControlChars},
      {"*IDN?\rOUTP ON", V::ControlChars, V::ControlChars},
      {std::string("*IDN?\0OUTP ON", 13), V::ControlChars, V::ControlChars},
      {"*IDN?\x7f", V::ControlChars, V::ControlChars},
      {"MEAS:VOLT?\t(@1)", V::Query, V::Query},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judgeConsoleLine(c.line, true), c.locked) << c.line;
    EXPECT_EQ(judgeConsoleLine(c.line, false), c.unlocked) << c.line;
  }
}

}  // namespace
}  // namespace korvel::diag
