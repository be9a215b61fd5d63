/*
 * Compiles the entries of a switching list into steps and renders steps as one line of text. Each
 * trimmed entry is tried as a pause, then as a channel number, then as a label. An entry that fits
 * none of them adds an error and is skipped, so one pass reports every problem. Channels left
 * unnamed are gathered into a last step.
 */
#include "setup/sequence.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "base/text.hpp"
#include "i18n/printf_format.hpp"

namespace korvel {

namespace {

constexpr int kMaxPauseSec = 60;
constexpr double kMaxPauseMs = kMaxPauseSec * 1000.0;

// The unit is optional and milliseconds are assumed without it: "wait 20" is 20 ms, "pause 1,5 s"
// is 1500 ms.
const RE2& pausePattern() {
  static const RE2 re(R"((?i)^(?:wait|pause|warte)\s+([0-9]+(?:[.,][0-9]+)?)\s*(ms|s)?$)");
  return re;
}

const RE2& channelPattern() {
  static const RE2 re(R"((?i)^(?:ch\s*)?([0-9]+)$)");
  return re;
}

// The decimal number in milliseconds. Seconds are turned into milliseconds
// by moving the decimal point, so that 1,0005 s is exactly 1000.5 ms.
double pauseMs(std::string number, bool seconds) {
  for (char& c : number)
    if (c == ',') c = '.';
  if (seconds) {
    const std::size_t dot = number.find('.');
    std::string whole = number.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    // Padding to three digits gives the point room to move: "2" becomes "2000.0", and "1.0005"
    // splits into "1", "000" and "5" and becomes "1000.50".
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    number = whole + fraction.substr(0, 3) + "." + fraction.substr(3) + "0";
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for a double becomes HUGE_VAL, which then fails the pause limit in
  // compileSequence.
  if (ec != std::errc() || end != number.data() + number.size()) return HUGE_VAL;
  return value;
}

struct Pause {
  double ms = 0;
};

std::optional<Pause> asPause(const std::string& entry) {
  std::string number, unit;
  if (!RE2::FullMatch(entry, pausePattern(), &number, &unit)) return std::nullopt;
  return Pause{pauseMs(number, text::equalFold(unit, "s"))};
}

// The channel number of an entry such as "CH2", "ch 2" or "2"; a number too
// large for an int reads as 0, which no device has.
std::optional<int> asChannel(const std::string& entry) {
  std::string digits;
  if (!RE2::FullMatch(entry, channelPattern(), &digits)) return std::nullopt;
  int channel = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), channel);
  if (ec != std::errc()) return 0;
  return channel;
}

std::string channelNames(const std::vector<int>& channels, std::string_view separator) {
  std::string out;
  for (int ch : channels) {
    if (!out.empty()) out += separator;
    out += "CH" + std::to_string(ch);
  }
  return out;
}

}  // namespace

SequenceCompilation compileSequence(const SequenceInput& input, const Translator& tr) {
  SequenceCompilation out;
  std::set<int> named;
  bool anyEntry = false;
  for (std::size_t i = 0; i < input.entries.size(); ++i) {
    const std::string entry(text::trim(input.entries[i]));
    if (entry.empty()) continue;
    anyEntry = true;
    // The position counts from 1 and includes blank entries, so it matches the list as written.
    const std::string name = formatPrintfOf("%s[%d] %q", input.key, i + 1, entry);

    if (const auto pause = asPause(entry)) {
      // Written as a negation so that a NaN would be refused too. The limit applies to each entry,
      // not to the sum of successive pauses.
      if (!(pause->ms <= kMaxPauseMs)) {
        out.Errors.push_back(tr.TrF("setup.err.wait", name, kMaxPauseSec));
        continue;
      }
      const int ms = static_cast<int>(std::lround(pause->ms));
      // A pause belongs to the step before it, so "wait 20 ms" followed by "wait 30 ms" gives 50
      // ms. A pause at the start gets a step without channels.
      if (out.Steps.empty())
        out.Steps.push_back({{}, ms, entry});
      else
        out.Steps.back().WaitMs += ms;
      continue;
    }

    std::vector<int> channels;
    // Numbers go first: "CH2" means channel 2 even if another channel carries that label.
    if (const auto channel = asChannel(entry)) {
      if (*channel < 1 || *channel > input.channels) {
        out.Errors.push_back(tr.TrF("setup.err.seqchannel", name));
        continue;
      }
      channels.push_back(*channel);
    } else {
      // Channels sharing a label are switched together in one step, in ascending order; case is
      // ignored.
      for (int ch = 1; ch <= input.channels; ++ch) {
        const auto label = input.labels.find(ch);
        if (label != input.labels.end() && text::equalFold(label->second, entry))
          channels.push_back(ch);
      }
      if (channels.empty()) {
        out.Errors.push_back(tr.TrF("setup.err.seqlabel", name));
        continue;
      }
    }
    // Naming a channel again only warns; the step is still added and switches it again.
    for (int ch : channels)
      if (!named.insert(ch).second) out.Warnings.push_back(tr.TrF("setup.warn.seqtwice", name, ch));
    out.Steps.push_back({std::move(channels), 0, entry});
  }

  // With four channels, entries for 1 and 2 and a list naming only CH1, power-on adds CH2 while
  // power-off adds CH2, CH3 and CH4. Both warn about CH2 alone. A list without entries takes every
  // channel and gives no warning.
  std::vector<int> rest, restOfSetup;
  for (int ch = 1; ch <= input.channels; ++ch) {
    if (named.contains(ch)) continue;
    if (!anyEntry) {
      rest.push_back(ch);
    } else if (input.withEntry.contains(ch)) {
      rest.push_back(ch);
      restOfSetup.push_back(ch);
    } else if (!input.powerOn) {
      rest.push_back(ch);  // switching off also covers channels the setup does not use
    }
  }
  if (!restOfSetup.empty())
    out.Warnings.push_back(
        tr.TrF("setup.warn.seqrest", input.key, channelNames(restOfSetup, ", ")));
  if (!rest.empty()) out.Steps.push_back({std::move(rest), 0, std::string(kRestStep)});
  return out;
}

bool isLabelEntry(std::string_view entry) {
  const std::string trimmed(text::trim(entry));
  return !trimmed.empty() && !asPause(trimmed) && !asChannel(trimmed);
}

std::string seqText(const std::vector<seqStep>& steps) {
  std::string out;
  const auto add = [&out](const std::string& part) {
    if (!out.empty()) out += " → ";
    out += part;
  };
  for (const seqStep& step : steps) {
    if (!step.Channels.empty()) {
      const std::string names = channelNames(step.Channels, "+");
      // A step entered by number shows just "CH2"; one entered by label shows the label and its
      // channels, such as "VDD (CH1+CH3)".
      add(step.Text == kRestStep || asChannel(step.Text) ? names : step.Text + " (" + names + ")");
    }
    if (step.WaitMs > 0) add(std::to_string(step.WaitMs) + " ms");
  }
  return out;
}

}  // namespace korvel
