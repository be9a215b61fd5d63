#pragma once
// Channel labels: the names of the supply rails shown beside the channel
// numbers, as the user may enter them and as pages show them. Their block of
// config.yaml is config/label_block.hpp.
#include <string>
#include <string_view>

namespace korvel {

struct Config;
struct activeSetup;

inline constexpr int kMaxLabelLength = 24;  // in characters (code points)

// 1 to 24 characters, every one printable (no control or invisible characters).
bool validLabel(std::string_view label);

// The channel's label, or empty: the active setup's labels replace those of
// the configuration while one is active (null: none).
std::string channelLabel(const activeSetup* setup, const Config& config, int ch);

// The text with & ' < > " written as HTML entities.
std::string htmlEscape(std::string_view text);

}  // namespace korvel
