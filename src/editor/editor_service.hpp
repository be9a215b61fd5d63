#pragma once
// The device tab's operations: open a profile file for editing, check a text,
// turn the form into patched YAML, save (or save as) with a backup and put a
// saved active profile into force, and try one query template of the edited
// profile on the connected instrument. The editor keeps no state of its own:
// every call brings the whole text.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/listeners.hpp"
#include "editor/profile_check.hpp"
#include "editor/profile_form.hpp"
#include "profile/profile_entries.hpp"

namespace korvel {

class Operations;
class MeasurementService;

namespace editor {

struct ProfileEditInfo {
  std::vector<ProfileEntry> files;
  std::string file;  // the setting value being edited
  std::string path;  // its resolved path
  std::string text;
  bool active = false;    // the profile in use
  bool writable = false;  // may be saved under its own name
  std::string error;      // read error, or the folder holds no profile
  std::optional<ProfileCheck> check;
  std::string deviceFolder;
  bool connected = false;
};

struct FormApplyResult {
  std::string text;
  std::vector<std::string> fields;  // form fields to mark
  std::string error;
};

struct ProfileSaveRequest {
  std::string file;    // the file being edited
  std::string saveAs;  // a new name in the device folder; empty for a plain save
  std::string text;
  std::optional<ProfileForm> form;  // absent when saving from the YAML view
  // The file's text when it was opened: a plain save is refused when the file
  // holds something else by now (changed outside since).
  std::optional<std::string> loaded;
};

struct ProfileSaveResult {
  bool ok = false;
  std::string message;
  std::vector<std::string> fields;
  std::optional<ProfileCheck> check;
  std::string file;           // the setting value of the file written
  std::string text;           // as saved or as refused
  bool applied = false;       // the active profile was saved and put into force
  bool reconnecting = false;  // and the instrument is being reconnected
};

struct TryRequest {
  std::string text;   // the whole edited profile
  std::string templ;  // JSON "template"
  int channel = 0;
  std::string key;  // command key, or "regulation" for the CC/CV query
};

struct TryResult {
  std::vector<std::string> sent;
  std::string reply;
  std::string error;
  std::int64_t ms = 0;
  std::string mode;  // for "regulation": the mode the reply reads as
};

void to_json(nlohmann::json& j, const ProfileEditInfo& info);
void to_json(nlohmann::json& j, const FormApplyResult& result);
void from_json(const nlohmann::json& j, ProfileSaveRequest& request);
void to_json(nlohmann::json& j, const ProfileSaveResult& result);
void from_json(const nlohmann::json& j, TryRequest& request);
void to_json(nlohmann::json& j, const TryResult& result);

class ProfileEditorService {
 public:
  // reload puts the active profile into force after it was saved; measurement
  // tells whether a logging run is active (the active profile is not saved then).
  ProfileEditorService(const ServiceContext& ctx, ProfileReload& reload,
                       const MeasurementService& measurement)
      : ctx_(ctx), reload_(reload), measurement_(measurement) {}

  void bind(Operations& ops);

  ProfileEditInfo GetProfileForEdit(const std::string& file);
  ProfileCheck CheckProfileText(const std::string& text);
  FormApplyResult ApplyProfileForm(const std::string& text, const ProfileForm& form);
  ProfileSaveResult SaveProfile(ProfileSaveRequest request);
  TryResult TryProfileCommand(const TryRequest& request);

 private:
  // The source path of the profile in use when it is an existing file.
  std::filesystem::path activeProfilePath() const;
  bool profileWritable(const std::filesystem::path& path) const;
  ProfileCheck check(std::string_view text) const;

  ServiceContext ctx_;
  ProfileReload& reload_;
  const MeasurementService& measurement_;
};

}  // namespace editor
}  // namespace korvel
