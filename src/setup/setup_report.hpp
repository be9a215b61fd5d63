#pragma once
// What the active setup adds to logging runs and their report mail: the
// duration offered, the extra recipients and the subject's prefix.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

// The logging duration offered: the setup's hours when above 0, else the
// configured default (null setup: none active).
double logDefaultHours(const Config& config, const activeSetup* setup);

// The log report's recipients: the configured ones as they stand, then each
// extra recipient of the setup, trimmed, unless it is empty or equal,
// ignoring case, to one already listed.
std::vector<std::string> logRecipients(const std::vector<std::string>& configured,
                                       const activeSetup* setup);

// "[Board A] " for the front of the log report's subject: the setup's mail
// subject, trimmed, or its name when that is empty; empty without a setup.
std::string logSubjectPrefix(const activeSetup* setup);

}  // namespace korvel
