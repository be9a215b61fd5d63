/*
 * Checks label text, picks the label that applies to a channel and escapes text for HTML.
 */
#include "setup/labels.hpp"

#include "config/config.hpp"
#include "config/unicode_text.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

bool validLabel(std::string_view label) {
  int count = 0;
  while (!label.empty()) {
    const text::Rune rune = text::decodeRune(label);
    // Counts code points, not bytes: 24 characters of three bytes each pass, a 25th character or a
    // malformed byte sequence ends the check.
    if (!rune.valid || !text::isPrintable(rune.value) || ++count > kMaxLabelLength) return false;
    label.remove_prefix(rune.size);
  }
  return count > 0;
}

std::string channelLabel(const activeSetup* setup, const Config& config, int ch) {
  if (!setup) return channelLabel(config, ch);
  const auto found = setup->Labels.find(ch);
  // A channel the setup leaves unlabelled shows none; the configuration's label is not used
  // instead.
  return found == setup->Labels.end() ? std::string() : found->second;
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

}  // namespace korvel
