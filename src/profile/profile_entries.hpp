#pragma once
// The profile files of the device folder as the page's file choices list
// them: the settings tab offers the ones that load, the device tab every
// file, so that a broken one can be mended there.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace korvel {

struct ProfileEntry {
  std::string file;  // base name
  std::string name;  // display name; the base name when the file does not load
  std::string path;
};
void to_json(nlohmann::json& j, const ProfileEntry& entry);

enum class ProfileListing { Loadable, All };

// The profile files directly in deviceDir in detection order; with Loadable
// the ones that do not load are left out.
std::vector<ProfileEntry> listProfiles(ProfileListing which);

}  // namespace korvel
