#pragma once
// Trying the connection settings of the form without saving them: the demo
// device, the live link when the form names it, or a transport of its own
// that is always closed again (the live connection is not touched).
#include <string>

#include "config/config.hpp"
#include "core/context.hpp"
#include "session/power_supply.hpp"
#include "settings/settings_records.hpp"

namespace korvel {

// The reply time-out of a transport opened for the test.
inline constexpr int kTestTimeoutMs = 1500;

struct ConnectionTrial {
  const Config& form;     // the configuration the form would give
  const Config& running;  // the configuration in force
  Instrument& instrument;
  std::string liveResource;  // the live connection's resource text
  std::string demoResource;  // "Demo (simulated device)" in the page's language
  session::PortLister listPorts;
};

// The form's connection as the page names it: the COM port, "USB vid:pid
// port", or "host:port" ("[host]:port" for an address with ":").
std::string formResource(const Config& form);

// The connection fields of the form are assumed valid (the caller checks).
ConnectionTest testConnection(const ConnectionTrial& trial);

}  // namespace korvel
