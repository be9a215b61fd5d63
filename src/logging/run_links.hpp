#pragma once
// What a logging run takes from services it does not own. The App wires the
// real ones; a program without an active setup leaves `setup` as it is.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct activeSetup;

// The active setup as far as a run uses it.
struct RunSetup {
  std::vector<std::string> recipients;  // extra recipients of the report, as written
  std::string subjectTag;               // its trimmed mail subject, else its name
};

struct RunLinks {
  // The cached *IDN? reply, else a fresh query, else the text of "label.unknown".
  std::function<std::string()> deviceId;
  // "2 (VDDQ)", or "2" without a label.
  std::function<std::string(int)> channelTitle;
  // None while no setup is active.
  std::function<std::optional<RunSetup>()> setup = [] { return std::optional<RunSetup>(); };
};

// What a run takes of the active setup; none without one.
std::optional<RunSetup> runSetupOf(const activeSetup* setup);

}  // namespace korvel
