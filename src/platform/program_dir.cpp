#include "platform/program_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace korvel {

std::filesystem::path exeDir() {
  if (const char* home = std::getenv("KORVEL_HOME"); home && *home) return home;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path();
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

}  // namespace korvel
