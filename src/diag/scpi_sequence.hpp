#pragma once
// SCPI sequence files (".scpi" in the folder SCPI_sequences): commands sent
// one after another with a pause after each. Two forms are read: a YAML list
// of SCPICommand mappings, tried first, and otherwise a plain line form.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel::diag {

// One item of the list form.
struct SCPICommand {
  std::string send;
  std::string cmd;  // used when send is empty
  int wait_ms = 0;
  int wait = 0;  // takes precedence over wait_ms when above 0
};

struct SequenceStep {
  std::string command;
  std::chrono::milliseconds pause;  // after the command
};

inline constexpr std::size_t kMaxSequenceBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kMaxSequenceWait = std::chrono::hours(24);
inline constexpr std::chrono::milliseconds kDefaultSequencePause{50};

// The steps of a sequence file. Refused (Invalid): a file above
// kMaxSequenceBytes, control bytes other than tab and line ends (binary
// data), a wait above kMaxSequenceWait, a command holding a control
// character. A file may have no steps.
Result<std::vector<SequenceStep>> parseSequence(std::string_view bytes);

struct SequenceRun {
  int sent = 0;
  bool cancelled = false;  // a pause was cut short
};

// Sends each step's command, then pauses; pause returns false when the
// sequence is cancelled or the program quits, which ends the run.
SequenceRun runSequence(const std::vector<SequenceStep>& steps,
                        const std::function<void(const std::string&)>& send,
                        const std::function<bool(std::chrono::milliseconds)>& pause);

}  // namespace korvel::diag
