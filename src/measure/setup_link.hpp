#pragma once
// The instrument side of the setups: setpoints read and applied through the
// setpoints service (so every limit holds while a setup loads), the state
// shown through the measurement service.
#include "measure/measurement.hpp"
#include "measure/setpoints.hpp"
#include "setup/setup_service.hpp"

namespace korvel {

class SetupLink : public SetupDevice {
 public:
  SetupLink(SetpointsService& setpoints, MeasurementService& measurement)
      : setpoints_(setpoints), measurement_(measurement) {}

  std::map<int, PresentChannel::Setpoints> presentSetpoints() override;
  std::vector<std::string> apply(const SetpointChange& change) override;
  void showState() override { measurement_.emitInstrumentState(); }

 private:
  SetpointsService& setpoints_;
  MeasurementService& measurement_;
};

}  // namespace korvel
