#pragma once
// The records the settings tab exchanges with the settings service.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "profile/profile_entries.hpp"
#include "settings/settings_form.hpp"

namespace korvel {

// Every field is required, with its JSON type: a whole number for the
// integer fields (the page rounds them).
void to_json(nlohmann::json& j, const Settings& s);
void from_json(const nlohmann::json& j, Settings& s);

struct SettingsInfo {
  Settings Form;
  std::string Path;
  std::string LoadError;
  std::vector<ProfileEntry> Profiles;
  std::vector<std::string> Ports;
  bool PasswordInFile = false;
  bool PasswordInEnv = false;
  // Why the stored password cannot be used here (another user's, damaged);
  // empty when it can or none is stored.
  std::string PasswordProblem;
  std::string ActiveProfile;
  std::string ActiveSource;
  std::string DeviceFolder;
  std::string DemoProfile;
};
void to_json(nlohmann::json& j, const SettingsInfo& info);

struct SaveResult {
  bool OK = false;
  std::vector<std::string> Fields;
  std::string Message;
  bool RestartNeeded = false;
  bool Reconnecting = false;
};
void to_json(nlohmann::json& j, const SaveResult& r);

struct ConnectionTest {
  bool OK = false;
  std::string Resource;
  std::string IDN;
  std::string ProfileName;
  std::string ProfileFile;
  std::string Error;
  std::string ErrorCode;
};
void to_json(nlohmann::json& j, const ConnectionTest& t);

struct ProfileChoice {
  std::string Value;
  std::string Name;
  std::string Path;
  std::string Error;
};
void to_json(nlohmann::json& j, const ProfileChoice& c);

struct DataInfo {
  std::string Folder;
  std::string DBFile;
  std::int64_t DBBytes = 0;
  std::int64_t DBRows = 0;
  std::string DBOldest;
  std::string LogFolder;
  int LogFiles = 0;
  std::int64_t LogBytes = 0;
  int RetentionMonths = 0;
};
void to_json(nlohmann::json& j, const DataInfo& d);

struct PurgeResult {
  bool OK = false;
  std::int64_t Deleted = 0;
  std::string Message;
  DataInfo Info;
};
void to_json(nlohmann::json& j, const PurgeResult& r);

}  // namespace korvel
