#pragma once
// The records the status, misc and warnings tabs show, and the decoding of
// a status register into its labelled bits.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "profile/scpi_config.hpp"

namespace korvel {

struct StatusBitResult {
  std::string label;
  std::string value;  // the word the profile gives the bit pattern; empty when none
};

struct StatusRegisterResult {
  std::string label;
  std::string rawHex;  // the reply as received, trimmed
  std::string rawBin;  // the value in base 2, at least 16 digits
  std::vector<StatusBitResult> bits;
  std::string error;  // "no_device", "not_configured", "query_error", "parse_error" or empty
};

struct StatusResult {
  std::vector<StatusRegisterResult> registers;
};

struct MiscQueryResult {
  std::string label;
  std::string command;  // with the channel filled in
  std::string value;    // the trimmed reply
  std::string error;    // "query_error" or empty
};

struct WarningResult {
  std::string label;
  std::string command;  // with the channel filled in
  std::string value;    // what the condition was tested against
  std::string condition;
  std::string message;
  bool triggered = false;
  std::string error;  // "query_error", "parse_error" or empty
  bool email = false;
  bool emailSent = false;  // the mail of this activation went out (or was counted as sent)
};

void to_json(nlohmann::json& j, const StatusBitResult& r);
void to_json(nlohmann::json& j, const StatusRegisterResult& r);
void to_json(nlohmann::json& j, const StatusResult& r);
void to_json(nlohmann::json& j, const MiscQueryResult& r);
void to_json(nlohmann::json& j, const WarningResult& r);

// The pattern of each definition read from value, mapped to its word. With
// a bits list the first listed bit is the rightmost digit; a bit number of
// 64 or more reads as clear, and a definition naming a negative bit gets no
// word (there is no such bit).
std::vector<StatusBitResult> decodeBits(std::int64_t value, const std::vector<StatusBitDef>& defs);

// value in base 2, zero-padded to at least 16 digits.
std::string registerBinary(std::int64_t value);

}  // namespace korvel
