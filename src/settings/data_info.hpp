#pragma once
// What the program keeps on disk, as the settings tab shows it, and the
// folders it opens for the user.
#include <filesystem>
#include <string_view>

#include "record/data_store.hpp"
#include "settings/settings_records.hpp"

namespace korvel {

// The program folder, the database of the mode in use (with its "-wal" and
// "-shm" companions) and the "*.log" files in logfiles. store may be null.
DataInfo collectDataInfo(bool demo, int retentionMonths, DataStore* store);

// "logs": logfiles, "device": the device-profile folder, "profiles": the
// setup folder; anything else the program folder.
std::filesystem::path dataFolder(std::string_view kind);

}  // namespace korvel
