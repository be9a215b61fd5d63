#pragma once
// A compiled setup as the rest of the program uses it: labels, limits that
// bound every setpoint, the OVP levels to program and the switching steps.
// Built once from a valid text and never changed; replaced whole.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/setup_file.hpp"

namespace korvel {

// One step of a power-on or power-off sequence: channels switched back to
// back, then a pause before the next step.
struct seqStep {
  std::vector<int> Channels;  // in switching order; a channel listed twice is switched twice
  int WaitMs = 0;             // pause after the step; 0 or below: none
  std::string Text;           // the entry that produced the step, or "(rest)"
  bool operator==(const seqStep&) const = default;
};

// Upper bounds of a channel's setpoints; 0 = none.
struct chLimit {
  double V = 0;
  double A = 0;
  std::string Source;  // "max_voltage", "ovp" or "ovp_margin"; empty without a voltage bound
  bool operator==(const chLimit&) const = default;
};

struct activeSetup {
  std::string File;  // the file name it was loaded by
  std::string Path;  // the full path it was read from
  std::string Name;
  std::string Description;
  SetupFile Def;
  std::map<int, std::string> Labels;  // channel → valid label
  std::vector<seqStep> On;
  std::vector<seqStep> Off;
  std::map<int, chLimit> Limits;
  std::map<int, double> AutoOVP;  // channel → OVP to program when loading (V)
};

// Where the setup in force is read. A reader keeps the snapshot it got for
// its whole operation, even when the setup is replaced meanwhile.
class SetupSource {
 public:
  virtual ~SetupSource() = default;
  // Null while no setup is active.
  virtual std::shared_ptr<const activeSetup> active() const = 0;
};

}  // namespace korvel
