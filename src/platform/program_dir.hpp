#pragma once
#include <filesystem>

namespace korvel {

// The folder everything the program stores lies in: the folder of the running
// executable, or the folder named by the environment variable KORVEL_HOME when
// that is set and not empty (tests, packaging). When the executable's path
// cannot be had, the working folder; failing that, ".".
std::filesystem::path exeDir();

}  // namespace korvel
