#pragma once
// The ConfigStore of the services: config.yaml in the program folder.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.hpp"

namespace korvel {

class ConfigFile : public ConfigStore {
 public:
  ConfigFile();  // the defaults, until start-up has read the file

  std::shared_ptr<const Config> get() const override { return cfg_.load(); }
  [[nodiscard]] Status update(const std::function<Status(Config&)>& change) override;
  [[nodiscard]] Status patch(const std::function<Status(const std::filesystem::path&)>& patchFile,
                             const std::function<void(Config&)>& change) override;
  std::string loadError() const override;

  // What start-up read, and why the file was not usable (empty when it was).
  void setLoaded(Config cfg, std::string loadError);
  // Told every configuration put in force from now on (set up before start-up).
  void listen(std::function<void(const Config&)> listener);

 private:
  void publish(Config cfg);

  std::atomic<std::shared_ptr<const Config>> cfg_;
  std::mutex writeMu_;  // one update at a time
  std::vector<std::function<void(const Config&)>> listeners_;
  mutable std::mutex errMu_;
  std::string loadError_;  // guarded by errMu_
};

}  // namespace korvel
