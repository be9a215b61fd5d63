#pragma once
#include <filesystem>

namespace korvel {

// The folder everything the program stores lies in: the folder named by the
// environment variable KORVEL_HOME when that is set and not empty (tests,
// packaging, --home); else the folder of the running executable, unless the
// program is installed (see installedDataFolder). When the executable's path
// cannot be had, the working folder; failing that, ".".
std::filesystem::path exeDir();

// For an executable in exeFolder: the per-user data folder
// ($XDG_DATA_HOME/korvel, default ~/.local/share/korvel) when exeFolder is an
// installed program's folder (…/usr/bin or …/usr/local/bin, shared by every
// user) or cannot be written; otherwise exeFolder itself. Does not create it.
std::filesystem::path programFolderFor(const std::filesystem::path& exeFolder);

}  // namespace korvel
