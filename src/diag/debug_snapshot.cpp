/*
 * Turns state handed in by the caller into text for the debug log. One function returns the header
 * as a string; the others each write a single entry, led by the caller's label, to the given
 * trail. Nothing is kept between calls.
 */
#include "diag/debug_snapshot.hpp"

#include <fmt/format.h>

#include "config/config_render.hpp"
#include "diag/debug_logger.hpp"
#include "diag/redact.hpp"

namespace korvel::diag {

std::string debugHeader(const DebugHeaderFacts& f) {
  return fmt::format(
      "KORVEL debug log\n"
      "program version: {}\n"
      "{}\n"
      "exe dir: {}\n"
      "program started: {}\n"
      "interface: {} ({}), demo: {}\n"
      "profile setting: {}, active profile: {}\n"
      "IDN: {}\n"
      "SMTP password set: {} (via env/config, value hidden)",
      f.version, f.system, f.exeDir, debugTimestamp(f.started), f.interface, f.resource, f.demo,
      f.profileSetting, f.activeProfile, f.idn, f.smtpPasswordSet);
}

// Renders a masked copy, so the caller's configuration stays unchanged and a set password reaches
// the YAML as "***".
void writeConfigSnapshot(DebugTrail& trail, std::string_view label, const Config& config) {
  trail.debug("CONFIG", fmt::format("{}: config.yaml (masked)\n{}", label,
                                    renderConfigYAML(redactConfig(config))));
}

void writeFileSnapshot(DebugTrail& trail, std::string_view label, std::string_view name,
                       std::string_view content) {
  trail.debug("CONFIG", fmt::format("{}: {}\n{}", label, name, content));
}

void writeProfileSnapshot(DebugTrail& trail, std::string_view label, std::string_view displayName,
                          const Result<std::string>& yaml) {
  // A profile that cannot be rendered still leaves an entry, with the error text in place of the
  // YAML.
  if (yaml)
    trail.debug("PROFILE", fmt::format("{}: active profile {}\n{}", label, displayName, *yaml));
  else
    trail.debug("PROFILE",
                fmt::format("{}: {} (cannot render: {})", label, displayName, yaml.error().text()));
}

void writeConnectionSnapshot(DebugTrail& trail, std::string_view label, const ConnectionInfo& i) {
  // The doubled braces print as single ones. Placeholders are filled by position, label first, so
  // a new field needs its name and its argument at the same place in both lists.
  trail.debug("CONN", fmt::format("{}: connection state {{State:{} Resource:{} IDN:{} Profile:{} "
                                  "Channels:{} SinceMs:{} LastOKMs:{} LastError:{} ErrorCode:{} "
                                  "Reconnects:{} Attempt:{} NextRetryMs:{} FailStreak:{}}}",
                                  label, connStateText(i.State), i.Resource, i.IDN, i.Profile,
                                  i.Channels, i.SinceMs, i.LastOKMs, i.LastError, i.ErrorCode,
                                  i.Reconnects, i.Attempt, i.NextRetryMs, i.FailStreak));
}

}  // namespace korvel::diag
