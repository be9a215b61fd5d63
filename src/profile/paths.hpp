#pragma once
// Where the program keeps what it stores: everything lies in the program
// folder (exeDir), device profiles in its folder "devices".
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel {

// An empty name or an absolute path unchanged; any other name joined to the
// program folder.
std::filesystem::path resolvePath(std::string_view name);
// The device-profile folder: "devices" in the program folder.
std::filesystem::path deviceDir();
// The measurement database in the program folder; demo data have their own file.
std::filesystem::path dbPath(bool demo);

// The file a profile setting names (the setting trimmed): an absolute path
// as it is (cleaned); a bare file name in deviceDir; any other path relative
// to the program folder, with "\" read as "/" and a first folder "device"
// (any case) read as "devices". A relative path may climb out of the program
// folder with "..", as an absolute path may point anywhere.
std::filesystem::path profilePath(std::string_view setting);
// The setting for a chosen profile file: the bare name when the file lies
// directly in deviceDir, else the cleaned path.
std::string profileSetting(const std::filesystem::path& path);

}  // namespace korvel
