#pragma once
// Decoding of instrument replies that profiles describe: register formats,
// register values and on/off words; and telling an identity from other replies.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

// True when the instrument answered: the reply, trimmed, is neither empty
// nor the "ERR" that stands for a failed or timed-out query.
bool answered(std::string_view reply);

// A measured value from a reply such as "12.345", "'3.3'", "15.000V" or
// "1.5E+01 V": the whole text as a number, else its longest leading number.
// Nothing for an empty reply, "ERR", a reply without a leading number, or one
// that is not finite (an overload marker is no reading).
std::optional<double> parseReplyFloat(std::string_view reply);

// A register format as written in a profile, in its normal form.
struct StatusFormatName {
  std::string_view form;  // "auto", "dec" or "hex"
  bool recognised;        // false for an unknown spelling, which reads as "auto"
};

// "" and "auto" → auto; "dec", "10", "nr1", "decimal" → dec; "hex", "16",
// "hexadecimal" → hex; case and surrounding blanks do not matter.
StatusFormatName normalizeStatusFormat(std::string_view text);

// Reads a register reply in the given format (any spelling normalizeStatusFormat
// knows). "auto" reads hexadecimal when the reply carries a 0x/#h prefix or one
// of the letters a-d or f, decimal otherwise; a decimal reply that is a real
// number counts by its integer part. An empty reply or "ERR" gives the error
// "empty reply".
[[nodiscard]] Result<std::int64_t> parseRegister(std::string_view reply, std::string_view format);

// True when bit (0…62) is set in value; other bit numbers count as clear.
bool registerBit(std::int64_t value, int bit);

// "ON", "OFF", or "" when the reply is no on/off word. Tried in this order:
// the extra true words, "1"/"ON"/"TRUE", the extra false words,
// "0"/"OFF"/"FALSE", then a number equal to 1 or 0. Case, blanks and
// quotation marks around the reply do not matter.
std::string normalizeBool(std::string_view reply, std::span<const std::string> extraTrue,
                          std::span<const std::string> extraFalse);

// "ON" for on/true, "OFF" for off/false (case, blanks and quotation marks do
// not matter), "" for anything else. Numbers are not on/off words here.
std::string boolWord(std::string_view text);

// True when reply has the form of an *IDN? answer: fields separated by
// commas, as IEEE 488.2 has them (manufacturer, model, serial number,
// firmware). Lenient where real instruments differ: two fields are enough
// (some leave out the last ones, some put commas into the firmware text),
// and the fields may hold anything. Strict where a stale reply could pass
// for an identity: the manufacturer must begin with a letter and the model
// must not be empty, which no measured value, register value, on/off word or
// error-queue entry ("5.001", "1.5E+01,2.0", "ON", "-113,\"Undefined header\"")
// has.
bool looksLikeIDN(std::string_view reply);

}  // namespace korvel
