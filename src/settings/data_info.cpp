/*
 * Gathers the sizes and counts of the database and log files for display, and maps folder names to
 * paths; collectDataInfo finds the logs through the same dataFolder.
 */
#include "settings/data_info.hpp"

#include <system_error>

#include "platform/paths.hpp"
#include "platform/program_dir.hpp"
#include "record/data_store.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A missing file counts 0.
std::int64_t sizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On an error file_size yields the largest unsigned value, which would become -1 in the cast and
  // spoil the sums.
  return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

DataInfo collectDataInfo(bool demo, int retentionMonths, DataStore* store) {
  DataInfo info;
  info.Folder = exeDir().string();
  const fs::path db = dbPath(demo);
  info.DBFile = db.string();
  info.DBBytes = sizeOf(db) + sizeOf(db.string() + "-wal") + sizeOf(db.string() + "-shm");
  if (store) {
    const StoreStats stats = store->Stats();
    info.DBRows = stats.rows;
    info.DBOldest = stats.oldest;
  }
  const fs::path logs = dataFolder("logs");
  info.LogFolder = logs.string();
  std::error_code ec;
  // A missing folder sets ec, so the loop never runs and the counts stay as they are; subfolders
  // are not entered.
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    ++info.LogFiles;
    info.LogBytes += sizeOf(it->path());
  }
  info.RetentionMonths = retentionMonths;
  return info;
}

fs::path dataFolder(std::string_view kind) {
  if (kind == "logs") return resolvePath("logfiles");
  if (kind == "device") return deviceDir();
  if (kind == "profiles") return resolvePath("profiles");
  return exeDir();
}

}  // namespace korvel
