#include "platform/program_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Programs installed by the package manager live in a bin folder of a usr
// tree; that folder is shared by all users even where root could write it.
bool isInstalledFolder(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  if (folder.filename() != "bin") return false;
  return parent.filename() == "usr" ||
         (parent.filename() == "local" && parent.parent_path().filename() == "usr");
}

fs::path userDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return fs::path(data) / "korvel";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local/share/korvel";
}

}  // namespace

fs::path programFolderFor(const fs::path& exeFolder) {
  if (!isInstalledFolder(exeFolder) && ::access(exeFolder.c_str(), W_OK) == 0) return exeFolder;
  return userDataFolder();
}

fs::path exeDir() {
  if (const char* home = std::getenv("KORVEL_HOME"); home && *home) return home;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    fs::path folder = programFolderFor(exe.parent_path());
    if (folder != exe.parent_path()) {
      // Created on first start, private to the user.
      fs::create_directories(folder, ec);
      if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    }
    return folder;
  }
  auto cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

}  // namespace korvel
