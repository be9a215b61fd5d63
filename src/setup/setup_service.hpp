#pragma once
// The device-under-test setup in force and the operations of the setups menu
// and editor: listing, reading, checking, saving, creating, loading (its
// setpoints sent once) and unloading. The setup is remembered in config.yaml
// and compiled again, without sending anything, whenever a device profile is
// put in force.
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/action_result.hpp"
#include "core/context.hpp"
#include "core/listeners.hpp"
#include "setup/active_setup.hpp"
#include "setup/setup_files.hpp"
#include "setup/setup_new.hpp"
#include "setup/setup_setpoints.hpp"

namespace korvel {

class Operations;

// What the setups need of the instrument side. The measurement services
// implement it; the App wires it, so this module does not depend on them.
class SetupDevice {
 public:
  virtual ~SetupDevice() = default;
  // The voltage and current setpoints of every channel whose read-back
  // worked; none without an identified device.
  virtual std::map<int, PresentChannel::Setpoints> presentSetpoints() = 0;
  // Sets and verifies the given values under every limit (the active setup's
  // too). The problems, empty on success; a leading "!" marks a message meant
  // to stand alone.
  virtual std::vector<std::string> apply(const SetpointChange& change) = 0;
  // Sends the instrument state to the page again.
  virtual void showState() = 0;
};

struct SetupLoadResult {
  bool OK = false;
  std::string Message;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  bool Sent = false;  // setpoints went to the device
};
void to_json(nlohmann::json& j, const SetupLoadResult& result);

// Keys file, saveAs, text; each a string (an absent one is empty).
void from_json(const nlohmann::json& j, SetupSaveRequest& request);

class SetupService : public SetupSource, public ProfileAppliedListener {
 public:
  explicit SetupService(const ServiceContext& ctx) : ctx_(ctx) {}

  // Wired before start-up: the instrument side, and who is told that the
  // device summary changed (labels, limits and sequences come from here).
  void attach(SetupDevice& device, ProfileListener& changed);
  void bind(Operations& ops);

  std::shared_ptr<const activeSetup> active() const override;

  // Start-up: the shipped setups into the setup folder, with their notices.
  void seed();
  // The remembered setup compiled against the profile now in force; nothing
  // is sent. A file gone or broken since leaves no setup active and says so.
  void restore();
  void profileApplied(const SCPIConfig&) override { restore(); }

  SetupList ListSetups() const;
  SetupLoadResult LoadSetup(const std::string& file);
  ActionResult UnloadSetup();
  SetupTextInfo GetSetupText(const std::string& file) const;
  SetupCheck CheckSetupText(const std::string& text) const;
  SetupSaveResult SaveSetupText(const SetupSaveRequest& request);
  SetupSaveResult NewSetupFromCurrent(const std::string& name);

 private:
  // The device as a setup is checked against, kept alive for one operation.
  struct Bench {
    std::shared_ptr<const SCPIConfig> profile;
    std::shared_ptr<const Translator> tr;
    int channels = 0;
    std::string idn;
    SetupEnv env() const { return {*profile, channels, idn, *tr}; }
  };
  Bench bench() const;
  std::string activeFile() const;
  void setActive(std::shared_ptr<const activeSetup> setup);
  // Writes the file name as active_profile; an error is the translated text.
  std::expected<void, std::string> remember(const std::string& file);
  // Sends the setup's setpoints in their safe order; the messages go into result.
  void sendSetpoints(const activeSetup& setup, SetupLoadResult& result, const Translator& tr);
  // Takes a saved version of the active setup's file into force when valid.
  void reapply(SetupSaveResult& result, const Translator& tr);

  ServiceContext ctx_;
  SetupDevice* device_ = nullptr;
  ProfileListener* changed_ = nullptr;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const activeSetup> active_;  // guarded by mu_
};

}  // namespace korvel
