#pragma once
// The power-on and power-off sequences of a setup: entries (a label, a
// channel such as CH2, or a pause such as "wait 20 ms") compiled into steps,
// and the one-line preview of the steps.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/translator.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

inline constexpr std::string_view kRestStep = "(rest)";

struct SequenceInput {
  const std::vector<std::string>& entries;
  const std::map<int, std::string>& labels;  // channel → valid label
  int channels = 0;                          // the device's channels are 1…channels
  const std::set<int>& withEntry;            // channels the setup has an entry for
  bool powerOn = false;
  std::string_view key;  // "power_on" or "power_off", for messages
};

struct SequenceCompilation {
  std::vector<seqStep> Steps;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
};

// Channels the entries do not name are switched last: for power-off all of
// them, for power-on only those the setup has an entry for (an empty list
// switches every channel).
SequenceCompilation compileSequence(const SequenceInput& input, const Translator& tr);

// True when an entry of this text would be looked up as a label: it reads
// neither as a pause nor as a channel.
bool isLabelEntry(std::string_view entry);

// "VPP (CH1) → 20 ms → VDD (CH2)": each step's channels, named by its entry
// when that was a label, then its pause.
std::string seqText(const std::vector<seqStep>& steps);

}  // namespace korvel
