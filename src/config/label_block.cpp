/*
 * Cleans the channel names after reading and writes them back as the last block of config.yaml.
 * Both normalising functions collect the entries to keep in a new container and then replace the
 * caller's, while renderLabelsYAML only reads the Config.
 */
#include "config/label_block.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/config_render.hpp"
#include "config/unicode_text.hpp"

namespace korvel {

namespace {
constexpr int kMaxLabelledChannel = 64;
}  // namespace

void normalizeLabels(std::vector<std::string>& labels) {
  std::vector<std::string> kept;
  for (const auto& label : labels) {
    const std::string_view trimmed = text::trim(label);
    // Blank entries are skipped before the comparison: " 5V ", "" and "5v" leave just "5V", the
    // first spelling.
    if (trimmed.empty()) continue;
    bool duplicate = false;
    for (const auto& earlier : kept) duplicate = duplicate || text::equalCaseFolded(earlier, trimmed);
    if (!duplicate) kept.emplace_back(trimmed);
  }
  labels = std::move(kept);
}

void normalizeChannelLabels(std::map<int, std::string>& labels) {
  std::map<int, std::string> kept;
  for (const auto& [channel, label] : labels) {
    const std::string_view trimmed = text::trim(label);
    if (channel >= 1 && channel <= kMaxLabelledChannel && !trimmed.empty())
      kept.emplace(channel, trimmed);
  }
  // Replaced only after the loop, because the trimmed views point into the old labels; kept holds
  // its own copies.
  labels = std::move(kept);
}

std::string renderLabelsYAML(const Config& config) {
  // Only an unset list falls back to the default vocabulary; an explicitly empty one is written as
  // [] and so stays empty.
  const std::vector<std::string>& rail =
      config.RailLabels ? *config.RailLabels : defaultRailLabels();
  std::string railList;
  for (const auto& label : rail) {
    if (!railList.empty()) railList += ", ";
    railList += yq(label);
  }
  std::string channelList;
  for (const auto& [channel, label] : config.ChannelLabels) {
    if (!channelList.empty()) channelList += ", ";
    channelList += fmt::format("{}: {}", channel, yq(label));
  }
  std::string out = "\n";
  out += "# Names for the channels. The list is offered when you double-click a\n";
  out += "# channel name in the panel; the same name may be used on several channels.\n";
  out += "rail_labels: [" + railList + "]\n";
  out += "channel_labels: {" + channelList + "}   # channel: name\n";
  out += "\n";
  out += "# Loaded profile from the folder profiles (\"\" = none). While a profile is\n";
  out += "# loaded, its labels replace channel_labels.\n";
  out += "active_profile: " + yq(config.ActiveSetup) + "\n";
  return out;
}

}  // namespace korvel
