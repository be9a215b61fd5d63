#pragma once
// A fresh program folder per test: KORVEL_HOME points at it while it lives.
#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::test {

struct ProgramFolder {
  TempDir dir;
  ScopedEnv home{"KORVEL_HOME", dir.path().string()};

  ProgramFolder() {
    // Reachable by an unprivileged child process (tests of file modes run as root).
    std::filesystem::permissions(dir.path(), static_cast<std::filesystem::perms>(0755));
  }
  const std::filesystem::path& path() const { return dir.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir.path() / name; }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    return dir.write(name, text);
  }
  void writeConfig(const std::string& yaml) const { dir.write("config.yaml", yaml); }
};

}  // namespace korvel::test
