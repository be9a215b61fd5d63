/*
 * Turns error numbers into their texts and into the quoted form in which the error queue is read
 * out. Both functions work from one constant table, so a new code in the header needs a row here,
 * or it is reported as unknown.
 */
#include "scpi/errors.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace korvel::scpi::err {
namespace {

// The size is written out and must grow with the rows: one row too many does not compile, while a
// missing one silently leaves an entry of 0 with no text.
constexpr std::array<std::pair<int, std::string_view>, 34> kTexts{{
    {0, "No error"},
    {Command, "Command error"},
    {InvalidCharacter, "Invalid character"},
    {Syntax, "Syntax error"},
    {InvalidSeparator, "Invalid separator"},
    {DataType, "Data type error"},
    {ParameterNotAllowed, "Parameter not allowed"},
    {MissingParameter, "Missing parameter"},
    {MnemonicTooLong, "Program mnemonic too long"},
    {UndefinedHeader, "Undefined header"},
    {HeaderSuffixOutOfRange, "Header suffix out of range"},
    {NumericData, "Numeric data error"},
    {InvalidCharacterInNumber, "Invalid character in number"},
    {ExponentTooLarge, "Exponent too large"},
    {TooManyDigits, "Too many digits"},
    {NumericDataNotAllowed, "Numeric data not allowed"},
    {InvalidSuffix, "Invalid suffix"},
    {SuffixTooLong, "Suffix too long"},
    {SuffixNotAllowed, "Suffix not allowed"},
    {CharacterDataTooLong, "Character data too long"},
    {CharacterDataNotAllowed, "Character data not allowed"},
    {InvalidStringData, "Invalid string data"},
    {StringDataNotAllowed, "String data not allowed"},
    {InvalidBlockData, "Invalid block data"},
    {BlockDataNotAllowed, "Block data not allowed"},
    {InvalidExpression, "Invalid expression"},
    {ExpressionDataNotAllowed, "Expression data not allowed"},
    {Execution, "Execution error"},
    {SettingsConflict, "Settings conflict"},
    {DataOutOfRange, "Data out of range"},
    {IllegalParameterValue, "Illegal parameter value"},
    {QueueOverflow, "Queue overflow"},
    {InputBufferOverrun, "Input buffer overrun"},
    {QueryInterrupted, "Query INTERRUPTED"},
}};

}  // namespace

// The views refer to string literals, so they stay valid for the whole run of the program.
std::string_view text(int code) {
  for (const auto& [number, words] : kTexts)
    if (number == code) return words;
  return "Unknown error";
}

// The text is quoted without escaping, so table texts must not contain a double quote. Code 0
// gives 0,"No error".
std::string entry(int code) {
  return fmt::format("{},\"{}\"", code, text(code));
}

}  // namespace korvel::scpi::err
