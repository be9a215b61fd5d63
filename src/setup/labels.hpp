#pragma once
// Channel labels: the names of the supply rails shown beside the channel
// numbers, their vocabulary (rail_labels) and their block of config.yaml.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace korvel {

struct activeSetup;

inline constexpr int kMaxLabelLength = 24;  // in characters (code points)

// 1 to 24 characters, every one printable (no control or invisible characters).
bool validLabel(std::string_view label);

// The vocabulary: entries trimmed, empty ones dropped, and an entry dropped
// when an earlier one equals it without regard to case (order kept).
void normalizeLabels(std::vector<std::string>& labels);

// Only channels 1 to 64 with a non-empty trimmed label stay (trimmed).
void normalizeChannelLabels(std::map<int, std::string>& labels);

// The channel's label, or empty: the active setup's labels replace those of
// the configuration while one is active (null: none).
std::string channelLabel(const activeSetup* setup, const Config& config, int ch);

// The text with & ' < > " written as HTML entities.
std::string htmlEscape(std::string_view text);

// The label block at the end of config.yaml: the vocabulary, the labels of
// the channels and the remembered setup.
std::string renderLabelsYAML(const Config& config);

}  // namespace korvel
