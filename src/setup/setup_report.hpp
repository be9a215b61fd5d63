#pragma once
// What the active setup adds to logging runs and their report mail: the
// duration offered and the tag before the report's subject.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

// The logging duration offered: the setup's hours when above 0, else the
// configured default (null setup: none active).
double logDefaultHours(const Config& config, const activeSetup* setup);

// The tag in brackets before the log report's subject: the setup's mail
// subject, trimmed, or its name when that is empty.
std::string logSubjectTag(const activeSetup& setup);

}  // namespace korvel
