#pragma once
// The warning conditions of a profile: an operator (>=, <=, <>, >, <, =)
// followed by a number, an on/off word or a text, tested against the value a
// warning's query gave.
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The number the text begins with: the whole trimmed text when it reads as a
// number, else its longest leading part that does ("12.5V" → 12.5,
// "+3.30E+00,OK" → 3.3); nothing for "V12" or an empty text.
std::optional<double> extractNumericPrefix(std::string_view text);

struct ParsedCondition {
  std::string_view op;  // one of >=, <=, <>, >, <, =
  std::string_view operand;  // trimmed
};

// The operator and operand; nothing when the condition does not begin with
// an operator or has nothing after it.
std::optional<ParsedCondition> parseCondition(std::string_view condition);

// The text after the operator, trimmed; empty without an operator.
std::string conditionOperand(std::string_view condition);

// True when value meets the condition: on/off words compared as words (a
// value of 1, ON or TRUE is ON), numbers as numbers, anything else as text
// ignoring case (= and <> only). A condition that does not parse is false.
bool checkCondition(std::string_view value, std::string_view condition);

}  // namespace korvel
