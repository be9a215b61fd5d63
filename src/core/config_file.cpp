#include "core/config_file.hpp"

#include "config/config_load.hpp"
#include "config/config_render.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"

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
  // The previous file is kept; failing to keep it does not stop the save.
  // Owner only, both: the files may hold the SMTP password.
  if (auto previous = readFile(path)) {
    std::filesystem::path backup = path;
    backup += ".bak";
    (void)writeFileAtomic(backup, *previous, 0600);
  }
  if (auto written = writeFileAtomic(path, renderConfigYAML(cfg), 0600); !written) return written;
  // What is in force is what the file now says, as the next start reads it.
  auto readBack = LoadConfig(path);
  if (!readBack) return fail(readBack.error());
  publish(std::move(*readBack));
  std::lock_guard errLock(errMu_);
  loadError_.clear();
  return ok();
}

Status ConfigFile::patch(const std::function<Status(const std::filesystem::path&)>& patchFile,
                         const std::function<void(Config&)>& change) {
  std::lock_guard lock(writeMu_);
  Status patched = patchFile(resolvePath("config.yaml"));
  Config cfg = *get();
  change(cfg);
  publish(std::move(cfg));
  return patched;
}

void ConfigFile::listen(std::function<void(const Config&)> listener) {
  listeners_.push_back(std::move(listener));
}

void ConfigFile::publish(Config cfg) {
  // Listeners first: the debug log must know a new secret before any thread
  // can read the configuration that holds it.
  for (const auto& listener : listeners_) listener(cfg);
  cfg_.store(std::make_shared<const Config>(std::move(cfg)));
}

std::string ConfigFile::loadError() const {
  std::lock_guard lock(errMu_);
  return loadError_;
}

void ConfigFile::setLoaded(Config cfg, std::string loadError) {
  publish(std::move(cfg));
  std::lock_guard lock(errMu_);
  loadError_ = std::move(loadError);
}

}  // namespace korvel
