#include "setup/labels.hpp"

#include <fmt/format.h>

#include "config/config_render.hpp"
#include "config/unicode_text.hpp"
#include "core/text.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

namespace {
constexpr int kMaxLabelledChannel = 64;
}  // namespace

bool validLabel(std::string_view label) {
  int count = 0;
  while (!label.empty()) {
    const text::Rune rune = text::decodeRune(label);
    if (!rune.valid || !text::isPrintable(rune.value) || ++count > kMaxLabelLength) return false;
    label.remove_prefix(rune.size);
  }
  return count > 0;
}

std::string channelLabel(const activeSetup* setup, const Config& config, int ch) {
  if (!setup) return channelLabel(config, ch);
  const auto found = setup->Labels.find(ch);
  return found == setup->Labels.end() ? std::string() : found->second;
}

void normalizeLabels(std::vector<std::string>& labels) {
  std::vector<std::string> kept;
  for (const auto& label : labels) {
    const std::string_view trimmed = text::trim(label);
    if (trimmed.empty()) continue;
    bool duplicate = false;
    for (const auto& earlier : kept) duplicate = duplicate || text::equalFold(earlier, trimmed);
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
  labels = std::move(kept);
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string renderLabelsYAML(const Config& config) {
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
