/*
 * Loads each profile file of the device folder to learn its display name and turns the resulting
 * entries into JSON objects.
 */
#include "profile/profile_entries.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "profile/profile_detect.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

namespace fs = std::filesystem;

void to_json(nlohmann::json& j, const ProfileEntry& entry) {
  j = {{"file", entry.file}, {"name", entry.name}, {"path", entry.path}};
}

std::vector<ProfileEntry> listProfiles(ProfileListing which) {
  const fs::path dir = deviceDir();
  std::vector<ProfileEntry> entries;
  for (const std::string& name : profileFileNames(dir)) {
    const fs::path path = dir / name;
    auto profile = LoadSCPIConfig(path);
    // The load error itself is dropped here; under All, a name equal to the file name is the only
    // trace of it.
    if (profile)
      entries.push_back({name, profile->DisplayName(), path.string()});
    else if (which == ProfileListing::All)
      entries.push_back({name, name, path.string()});
  }
  return entries;
}

}  // namespace korvel
