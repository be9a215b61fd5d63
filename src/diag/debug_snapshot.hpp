#pragma once
// The entries that describe the program's state in the debug log: the header
// at the top of every file and the snapshots of configuration, preferences,
// active profile and connection.
#include <chrono>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/context.hpp"
#include "base/error.hpp"
#include "core/notice.hpp"

namespace korvel::diag {

struct DebugHeaderFacts {
  std::string version;
  std::string system;  // systemDescription()
  std::string exeDir;
  std::chrono::system_clock::time_point started;
  std::string interface;
  std::string resource;  // the connection's resource text
  bool demo = false;
  std::string profileSetting;  // scpi_config_file
  std::string activeProfile;   // display name of the profile in use
  std::string idn;             // last identity read, possibly empty
  bool smtpPasswordSet = false;
};

// The header text, one fact per line.
std::string debugHeader(const DebugHeaderFacts& facts);

// "CONFIG": config.yaml as the settings tab writes it, rendered from the
// masked configuration.
void writeConfigSnapshot(DebugTrail& trail, std::string_view label, const Config& config);
// "CONFIG": another settings file (ui_settings.json) with its content.
void writeFileSnapshot(DebugTrail& trail, std::string_view label, std::string_view name,
                       std::string_view content);
// "PROFILE": the active profile as YAML, or why it could not be rendered.
void writeProfileSnapshot(DebugTrail& trail, std::string_view label, std::string_view displayName,
                          const Result<std::string>& yaml);
// "CONN": the connection state with its field names.
void writeConnectionSnapshot(DebugTrail& trail, std::string_view label, const ConnectionInfo& info);

}  // namespace korvel::diag
