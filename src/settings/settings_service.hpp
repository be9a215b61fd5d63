#pragma once
// The settings tab's service: config.yaml as a form, checked field by field,
// saved through the configuration store and applied at once where that is
// possible (reply time-out, nickname, a new connection, demo mode); a
// connection test that saves nothing; the profile choices; the stored data.
#include <functional>
#include <mutex>
#include <string>

#include "core/connection_service.hpp"
#include "core/context.hpp"
#include "core/profile_chooser.hpp"
#include "core/program_service.hpp"
#include "core/store_link.hpp"
#include "session/power_supply.hpp"
#include "settings/settings_records.hpp"

namespace korvel {

class Operations;

class SettingsService {
 public:
  // The parts of the application a save reaches beyond the context.
  struct Links {
    ConnectionService& connection;
    ProfileChooser& profiles;
    ProgramService& program;  // nickname and title, opening folders
    const StoreLink& store;
    session::PortLister listPorts;
    // True while a logging run is under way (the connection must not change).
    std::function<bool()> runActive;
    // Demo mode was switched: put the demo's or the normal database in use
    // and forget the graph data of the other mode.
    std::function<void(bool demo)> switchData;
  };

  SettingsService(const ServiceContext& ctx, Links links) : ctx_(ctx), links_(std::move(links)) {}

  void bind(Operations& ops);

  SettingsInfo GetSettings() const;
  SaveResult SaveSettings(const Settings& form);
  ConnectionTest TestConnection(const Settings& form);
  ProfileChoice ChooseProfileFile();
  DataInfo GetDataInfo() const;
  // The error text, or empty when the folder was handed to the opener.
  std::string OpenDataFolder(const std::string& kind);
  PurgeResult PurgeOldData();

 private:
  // Puts a saved configuration in force; the answer says what follows.
  void apply(const Config& old, const Config& now, SaveResult& answer);

  ServiceContext ctx_;
  Links links_;
  std::mutex saveMu_;  // one save (with what it applies) at a time
};

}  // namespace korvel
