// Rewriting config.yaml from the configuration in memory.
#include "config/config_load.hpp"
#include "config/config_render.hpp"
#include "core/app.hpp"
#include "platform/atomic_file.hpp"
#include "profile/paths.hpp"

namespace korvel {

Status App::writeConfigLocked(const Config& cfg) {
  const std::filesystem::path path = resolvePath("config.yaml");
  // Owner only: the file may hold the SMTP password.
  if (auto written = writeFileAtomic(path, renderConfigYAML(cfg), 0600); !written) return written;
  auto readBack = LoadConfig(path);
  setConfig(readBack ? std::move(*readBack) : cfg);
  return ok();
}

}  // namespace korvel
