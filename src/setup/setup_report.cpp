#include "setup/setup_report.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace korvel {

double logDefaultHours(const Config& config, const activeSetup* setup) {
  if (setup && setup->Def.Logging.Hours > 0) return setup->Def.Logging.Hours;
  return config.Logging.DefaultHours;
}

std::vector<std::string> logRecipients(const std::vector<std::string>& configured,
                                       const activeSetup* setup) {
  std::vector<std::string> out = configured;
  if (!setup) return out;
  for (const std::string& extra : setup->Def.Mail.Recipients) {
    const std::string_view address = text::trim(extra);
    if (address.empty()) continue;
    if (std::ranges::none_of(out,
                             [&](const std::string& r) { return text::equalFold(r, address); }))
      out.emplace_back(address);
  }
  return out;
}

std::string logSubjectPrefix(const activeSetup* setup) {
  if (!setup) return {};
  const std::string_view subject = text::trim(setup->Def.Mail.Subject);
  return "[" + std::string(subject.empty() ? std::string_view(setup->Name) : subject) + "] ";
}

}  // namespace korvel
