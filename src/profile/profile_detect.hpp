#pragma once
// Turning the profile setting into a profile: an explicit file, or the
// profile in deviceDir whose idn_match accepts the instrument's *IDN? reply.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

// LoadSCPIConfig of profilePath(setting).
[[nodiscard]] Result<SCPIConfig> loadProfile(std::string_view setting);

// Names of the profile files directly in dir, sorted without regard to case
// (ties in their exact order, so the order never depends on the listing);
// folders and other files left out, a folder that cannot be listed gives none.
std::vector<std::string> profileFileNames(const std::filesystem::path& dir);

struct ProfileCandidates {
  std::vector<SCPIConfig> profiles;  // in detection order
  std::vector<std::string> errors;   // one text per profile file that did not load
};
// Every profile file directly in deviceDir, loaded in the order of their
// names without regard to case. Folders and other files are skipped.
ProfileCandidates profileCandidates();

struct ResolvedProfile {
  Result<SCPIConfig> profile;         // the profile, or why there is none
  bool matched = false;               // found for the reply, or the explicit file loaded
  std::vector<std::string> warnings;  // for the user, one notice each
};
// The profile for a setting and an *IDN? reply (empty before identification).
// Automatic: the first candidate matching the reply, else config_scpi.yaml
// from deviceDir. Explicit: that file; a missing profile file meant to lie
// directly in deviceDir is created there as a copy of the generic profile.
ResolvedProfile resolveProfile(std::string_view setting, std::string_view idnReply);

}  // namespace korvel
