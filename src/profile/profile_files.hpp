#pragma once
// The device-profile folder: the shipped profiles it is stocked with, its
// old name, and which names count as profile files and settings.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel {

// True for an empty setting or "auto" (any case, blanks around it): the
// profile is detected from the *IDN? reply.
bool isAutoProfile(std::string_view setting);
// True when the name's extension (from its last dot, with no "/" or "\"
// after it) is ".yaml" or ".yml", in any case.
bool isProfileFile(std::string_view name);

// The shipped profile whose file name is the base name of name.
[[nodiscard]] Result<std::string_view> shippedProfile(std::string_view name);

// Renames the folder "device" in the program folder to "devices" when only
// the old one is there; true when it did. Anything else is left alone.
[[nodiscard]] Result<bool> migrateDeviceDir();

// Creates deviceDir (0755) when missing and writes each shipped profile that
// is not there (0644), in name order; returns the names written. Existing
// files are never overwritten. The first failure ends the step.
[[nodiscard]] Result<std::vector<std::string>> ensureDeviceProfiles();

}  // namespace korvel
