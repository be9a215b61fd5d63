#pragma once
// The label block of config.yaml: the vocabulary of channel labels
// (rail_labels), the labels of the channels and the remembered setup, as
// read (normalised) and as written.
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace korvel {

// The vocabulary: entries trimmed, empty ones dropped, and an entry dropped
// when an earlier one equals it without regard to case (order kept; case as
// text::equalCaseFolded ignores it, so "Ü1" repeats "ü1").
void normalizeLabels(std::vector<std::string>& labels);

// Only channels 1 to 64 with a non-empty trimmed label stay (trimmed).
void normalizeChannelLabels(std::map<int, std::string>& labels);

// The label block at the end of config.yaml.
std::string renderLabelsYAML(const Config& config);

}  // namespace korvel
