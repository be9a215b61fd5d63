#include "core/config_file.hpp"

#include "config/config_load.hpp"
#include "config/config_render.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

namespace korvel {

ConfigFile::ConfigFile() {
  Config defaults;
  defaults.ApplyDefaults();
  cfg_.store(std::make_shared<const Config>(std::move(defaults)));
}

Status ConfigFile::update(const std::function<Status(Config&)>& change) {
  std::lock_guard lock(writeMu_);
  Config cfg = *get();
  if (auto changed = change(cfg); !changed) return changed;
  const std::filesystem::path path = resolvePath("config.yaml");
  // Owner only: the file may hold the SMTP password.
  if (auto written = writeFileAtomic(path, renderConfigYAML(cfg), 0600); !written) return written;
  auto readBack = LoadConfig(path);
  cfg_.store(std::make_shared<const Config>(readBack ? std::move(*readBack) : std::move(cfg)));
  return ok();
}

std::string ConfigFile::loadError() const {
  std::lock_guard lock(errMu_);
  return loadError_;
}

void ConfigFile::setLoaded(Config cfg, std::string loadError) {
  cfg_.store(std::make_shared<const Config>(std::move(cfg)));
  std::lock_guard lock(errMu_);
  loadError_ = std::move(loadError);
}

}  // namespace korvel
