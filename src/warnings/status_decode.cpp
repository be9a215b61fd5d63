/*
 * Builds the JSON of the status, misc and warning records and turns a register value into words.
 * For each definition decodeBits collects digits from bitDigit into a pattern, such as "10", and
 * looks that up in the definition's table. Nothing here keeps state or touches the instrument.
 */
#include "warnings/status_decode.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace korvel {

void to_json(nlohmann::json& j, const StatusBitResult& r) {
  j = {{"label", r.label}, {"value", r.value}};
}

void to_json(nlohmann::json& j, const StatusRegisterResult& r) {
  j = {{"label", r.label}, {"rawHex", r.rawHex}, {"rawBin", r.rawBin},
       {"bits", r.bits},   {"error", r.error}};
}

void to_json(nlohmann::json& j, const StatusResult& r) {
  j = {{"registers", r.registers}};
}

void to_json(nlohmann::json& j, const MiscQueryResult& r) {
  j = {{"label", r.label}, {"command", r.command}, {"value", r.value}, {"error", r.error}};
}

void to_json(nlohmann::json& j, const WarningResult& r) {
  j = {{"label", r.label},         {"command", r.command},     {"value", r.value},
       {"condition", r.condition}, {"message", r.message},     {"triggered", r.triggered},
       {"error", r.error},         {"email", r.email},         {"emailSent", r.emailSent}};
}

namespace {

// '1' or '0' for one bit; nothing for a negative bit number.
std::optional<char> bitDigit(std::int64_t value, int bit) {
  if (bit < 0) return std::nullopt;
  // Shifting a 64-bit number by 64 or more is undefined, so these bits are answered before the
  // shift.
  if (bit >= 64) return '0';
  return ((static_cast<std::uint64_t>(value) >> bit) & 1U) != 0 ? '1' : '0';
}

}  // namespace

std::vector<StatusBitResult> decodeBits(std::int64_t value, const std::vector<StatusBitDef>& defs) {
  std::vector<StatusBitResult> out;
  out.reserve(defs.size());
  for (const StatusBitDef& def : defs) {
    std::string pattern;
    bool readable = true;
    if (def.Bits.empty()) {
      const auto digit = bitDigit(value, def.Bit);
      readable = digit.has_value();
      if (digit) pattern = *digit;
    } else {
      for (int bit : def.Bits) {
        const auto digit = bitDigit(value, bit);
        readable = readable && digit.has_value();
        // Each digit goes in front: with Bits {0, 1} and value 2, bit 0 gives "0" and bit 1 makes
        // it "10".
        if (digit) pattern.insert(pattern.begin(), *digit);
      }
    }
    StatusBitResult result{def.Label, {}};
    if (readable) {
      if (auto it = def.Values.find(pattern); it != def.Values.end()) result.value = it->second;
    }
    // Added even without a word, so the results match defs index by index.
    out.push_back(std::move(result));
  }
  return out;
}

std::string registerBinary(std::int64_t value) {
  // The width is a minimum: 5 gives 0000000000000101, while 65536 keeps all its 17 digits.
  return fmt::format("{:016b}", value);
}

}  // namespace korvel
