/*
 * Two pure lookups that choose between a value of the setup and a fallback; neither changes the
 * setup or the config.
 */
#include "setup/setup_report.hpp"

#include "base/text.hpp"

namespace korvel {

double logDefaultHours(const Config& config, const activeSetup* setup) {
  if (setup && setup->Def.Logging.Hours > 0) return setup->Def.Logging.Hours;
  return config.Logging.DefaultHours;
}

std::string logSubjectTag(const activeSetup& setup) {
  const std::string_view subject = text::trim(setup.Def.Mail.Subject);
  return std::string(subject.empty() ? std::string_view(setup.Name) : subject);
}

}  // namespace korvel
