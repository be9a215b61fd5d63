#pragma once
// Channel labels: the names of the supply rails shown beside the channel
// numbers, as the user may enter them and as pages show them. Their block of
// config.yaml is config/label_block.hpp.
#include <string>
#include <string_view>

namespace korvel {

inline constexpr int kMaxLabelLength = 24;  // in characters (code points)

// 1 to 24 characters, every one printable (no control or invisible characters).
bool validLabel(std::string_view label);

// The text with & ' < > " written as HTML entities.
std::string htmlEscape(std::string_view text);

}  // namespace korvel
