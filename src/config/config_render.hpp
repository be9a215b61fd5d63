#pragma once
// config.yaml written whole from one fixed template: comments, blank lines
// and key order are always the same, whatever the file held before.
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace korvel {

// The text as a YAML double-quoted scalar: backslash and double quote
// escaped, control and other invisible characters written as escapes,
// printable characters unchanged.
std::string yq(std::string_view text);

// The shortest decimal that reads back as the same number, never with an
// exponent (96, 0.5, 0.000001).
std::string shortestDecimal(double value);

// How the stored SMTP password appears in the rendered text.
enum class PasswordShown {
  Stored,  // as config.yaml keeps it
  Masked,  // "***" when one is stored (debug snapshots)
};

// The bytes of a complete config.yaml for the configuration.
std::string renderConfigYAML(const Config& config, PasswordShown password = PasswordShown::Stored);

}  // namespace korvel
