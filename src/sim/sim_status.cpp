// Status registers synthesised from the channel states, laid out as the
// active profile decodes them.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "sim/sim_device.hpp"
#include "sim/sim_numbers.hpp"

namespace korvel::sim {
namespace {

class Bits {
 public:
  void set(int bit) {
    // Other bit numbers are ignored; shifting by a negative count or by 64 and more would be
    // undefined.
    if (bit >= 0 && bit <= 61) value_ |= std::uint64_t{1} << bit;
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0;
};

// The channel number a register entry's label names ("CH2 Output"), if any.
std::optional<int> channelInLabel(const std::string& label) {
  static const RE2 re(R"((?i)CH\s*(\d+))");
  re2::StringPiece digits;
  if (!RE2::PartialMatch(label, re, &digits)) return std::nullopt;
  return parseChannel(digits);
}

bool hasPlaceholder(std::string_view tmpl) {
  return tmpl.find("{ch}") != std::string_view::npos ||
         tmpl.find("{chname}") != std::string_view::npos;
}

}  // namespace

// A template that does not compile is cached as null, so it is tried once and then matches
// nothing. The cache is changed without locking here, so the caller must hold mu_.
bool SimDevice::matches(const std::string& tmpl, std::string_view line) {
  auto it = patterns_.find(tmpl);
  if (it == patterns_.end()) it = patterns_.emplace(tmpl, compileTemplate(tmpl)).first;
  return it->second && RE2::FullMatch(line, *it->second);
}

// Gathers bits from three places in the profile. They are not alternatives: a command used by
// several collects the bits of all, and the last non-empty format wins. a is the addressed
// channel, 0 for none.
std::string SimDevice::statusValue(std::string_view line, int a) {
  const SCPIConfig& p = cur();
  Bits acc;
  std::string format;
  // A channel that is off counts as neither CC nor CV.
  auto onAndCC = [&](int n, bool cc) { return exists(n) && channel(n).on && isCC(n) == cc; };

  if (const auto& out = p.OutputStateFromStatus; out && matches(out->Command, line)) {
    format = out->Format;
    for (const auto& [n, bit] : out->Bits)
      if (exists(n) && channel(n).on) acc.set(bit);
  }

  const int a1 = std::max(a, 1);
  if (const auto& reg = p.RegulationMode;
      reg && !reg->FromSetpoints && matches(p.FormatChannelCmd(reg->Command, a1), line)) {
    for (const auto& [n, bit] : reg->ChannelCCBits)
      if (onAndCC(n, true)) acc.set(bit);
    if (exists(a1) && channel(a1).on) {
      const bool cc = isCC(a1);
      if (cc && reg->CCBit) acc.set(*reg->CCBit);
      if (!cc && reg->CVBit) acc.set(*reg->CVBit);
    }
    if (!reg->Format.empty()) format = reg->Format;
  }

  for (const auto& def : p.StatusCommands) {
    // Definitions for different channels can share a command without a placeholder; then only the
    // addressed channel tells them apart.
    if (def.Channel > 0 && a > 0 && def.Channel != a && !hasPlaceholder(def.Command)) continue;
    if (!matches(p.FormatChannelCmd(def.Command, std::max(def.Channel, 1)), line)) continue;
    for (const auto& entry : def.Bits) {
      if (entry.Bits.size() >= 2) {
        // The smallest value text of the right width; its last digit is the first listed bit.
        for (const auto& [key, word] : entry.Values) {
          if (key.size() != entry.Bits.size()) continue;
          // With key "01" and bits 4 and 5, the last digit sets bit 4 and bit 5 stays clear.
          for (std::size_t i = 0; i < key.size(); ++i)
            if (key[key.size() - 1 - i] == '1') acc.set(entry.Bits[i]);
          break;
        }
        continue;
      }
      // The channel comes from the definition, else from the label, else from the addressed
      // channel, else it is 1.
      int n = def.Channel;
      if (n == 0) n = channelInLabel(entry.Label).value_or(a);
      if (n == 0) n = 1;
      const int bit = entry.Bits.empty() ? entry.Bit : entry.Bits.front();
      // Only the meaning of a set bit matters; an entry without one leaves its bit clear.
      auto word = entry.Values.find("1");
      if (word == entry.Values.end()) continue;
      const std::string meaning = text::toUpper(text::trim(word->second));
      if (meaning == "CC" && onAndCC(n, true)) acc.set(bit);
      if (meaning == "CV" && onAndCC(n, false)) acc.set(bit);
      if (meaning == "ON" && text::toLower(entry.Label).find("output") != std::string::npos &&
          exists(n) && channel(n).on)
        acc.set(bit);
    }
    if (!def.Format.empty()) format = def.Format;
    // Only the first matching definition contributes.
    break;
  }

  // The value 18 reads "0x0012" in hex and "18" otherwise.
  if (p.StatusFormat(format) == "hex") return fmt::format("0x{:04X}", acc.value());
  return std::to_string(acc.value());
}

}  // namespace korvel::sim
