#pragma once
// How a profile setting names a file: in the device-profile folder, the
// program folder or anywhere by an absolute path.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/paths.hpp"

namespace korvel {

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
