/*
 * Builds paths on exeDir(), asked anew on each call, so a changed KORVEL_HOME takes effect at
 * once.
 */
#include "platform/paths.hpp"

#include "platform/program_dir.hpp"

namespace korvel {

namespace fs = std::filesystem;

fs::path resolvePath(std::string_view name) {
  if (name.empty()) return {};
  fs::path p(name);
  if (p.is_absolute()) return p;
  return exeDir() / p;
}

fs::path deviceDir() {
  return exeDir() / "devices";
}

}  // namespace korvel
