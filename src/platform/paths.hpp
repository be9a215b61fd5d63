#pragma once
// Where the program keeps what it stores: everything lies in the program
// folder (exeDir), device profiles in its folder "devices".
#include <filesystem>
#include <string_view>

namespace korvel {

// An empty name or an absolute path unchanged; any other name joined to the
// program folder.
std::filesystem::path resolvePath(std::string_view name);
// The device-profile folder: "devices" in the program folder.
std::filesystem::path deviceDir();

}  // namespace korvel
