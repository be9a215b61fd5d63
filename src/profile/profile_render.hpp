#pragma once
// A profile written back as YAML under the keys it is read from, every field
// included: what the debug log shows of the profile in force (after the
// channel expansion, so it is the profile the program really uses).
#include <string>

#include "base/error.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

// Reads back with ParseSCPIConfig to an equal profile. Fails when the
// emitter refuses a value.
Result<std::string> RenderSCPIConfig(const SCPIConfig& profile);

}  // namespace korvel
