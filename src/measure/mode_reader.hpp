#pragma once
// The regulation mode (constant current "CC", constant voltage "CV",
// unregulated "UR") of the channels in one measurement cycle.
#include <string>

#include "core/context.hpp"
#include "measure/channel_states.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

// The mode from measured and set values: "CC" when the current has reached
// its limit while the voltage stays clearly below its setting, else "CV";
// "" without a voltage setting.
std::string modeFromSetpoints(double voltage, double current, double setVoltage, double setCurrent);

// Made once per cycle: a register that holds the CC bit of every channel is
// queried once for the whole cycle.
class modeReader {
 public:
  // profile must outlive the reader.
  modeReader(Instrument& instrument, const ChannelStates& states, const SCPIConfig& profile);

  // The mode of channel ch with its measured values; "" when the profile has
  // no readable mode, the output is known to be off, or the reply says nothing.
  std::string read(int ch, double voltage, double current);

 private:
  std::string fromSetpoints(int ch, double voltage, double current);
  std::string sharedReply();

  Instrument& instrument_;
  const ChannelStates& states_;
  const SCPIConfig& sc_;
  const RegulationDef* reg_;  // null when the mode cannot be read
  std::string shared_;
  bool sharedRead_ = false;
};

}  // namespace korvel
