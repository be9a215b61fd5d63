/*
 * Takes the recipients and subject tag from the active setup; null gives none.
 */
#include "logging/run_links.hpp"

#include "setup/setup_report.hpp"

namespace korvel {

std::optional<RunSetup> runSetupOf(const activeSetup* setup) {
  if (!setup) return std::nullopt;
  return RunSetup{setup->Def.Mail.Recipients, logSubjectTag(*setup)};
}

}  // namespace korvel
