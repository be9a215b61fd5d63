#pragma once
// The error/event numbers of SCPI-1999 that the parser and the instruments
// built on it report, with their standard texts.
#include <string>
#include <string_view>

namespace korvel::scpi::err {

// Command errors: the message was not understood.
inline constexpr int Command = -100;
inline constexpr int InvalidCharacter = -101;
inline constexpr int Syntax = -102;
inline constexpr int InvalidSeparator = -103;
inline constexpr int DataType = -104;
inline constexpr int ParameterNotAllowed = -108;
inline constexpr int MissingParameter = -109;
inline constexpr int MnemonicTooLong = -112;
inline constexpr int UndefinedHeader = -113;
inline constexpr int HeaderSuffixOutOfRange = -114;
inline constexpr int NumericData = -120;
inline constexpr int InvalidCharacterInNumber = -121;
inline constexpr int ExponentTooLarge = -123;
inline constexpr int TooManyDigits = -124;
inline constexpr int NumericDataNotAllowed = -128;
inline constexpr int InvalidSuffix = -131;
inline constexpr int SuffixTooLong = -134;
inline constexpr int SuffixNotAllowed = -138;
inline constexpr int CharacterDataTooLong = -144;
inline constexpr int CharacterDataNotAllowed = -148;
inline constexpr int InvalidStringData = -151;
inline constexpr int StringDataNotAllowed = -158;
inline constexpr int InvalidBlockData = -161;
inline constexpr int BlockDataNotAllowed = -168;
inline constexpr int InvalidExpression = -171;
inline constexpr int ExpressionDataNotAllowed = -178;
// Execution errors: understood, but not carried out.
inline constexpr int Execution = -200;
inline constexpr int SettingsConflict = -221;
inline constexpr int DataOutOfRange = -222;
inline constexpr int IllegalParameterValue = -224;
// Device-specific errors.
inline constexpr int QueueOverflow = -350;
inline constexpr int InputBufferOverrun = -363;
// Query errors.
inline constexpr int QueryInterrupted = -410;

// The standard text of an error number; "Unknown error" for numbers not listed.
std::string_view text(int code);
// An error queue entry as SYSTem:ERRor? answers it: -113,"Undefined header".
std::string entry(int code);
// True for the numbers -100 … -199, which end the message that caused them.
inline bool isCommandError(int code) {
  return code <= -100 && code > -200;
}

}  // namespace korvel::scpi::err
