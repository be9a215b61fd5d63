#pragma once
// Setup files in their folder, as the setups menu and editor use them:
// reading and compiling one, listing all with their name, description and
// first error, and saving an edited text (plain save or save as).
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup_check.hpp"

namespace korvel {

// An absolute name unchanged; otherwise the name's last path element in folder.
std::filesystem::path setupPath(const std::filesystem::path& folder, std::string_view name);

struct SetupRead {
  std::shared_ptr<const activeSetup> Setup;  // with Path set; none on errors
  SetupCheck Check;
  std::string ReadError;  // the file could not be read; Check is then empty
};

// Reads and compiles the setup file name (as setupPath finds it).
SetupRead readSetup(const std::filesystem::path& folder, std::string_view name,
                    const SetupEnv& env);

struct SetupRestore {
  std::shared_ptr<const activeSetup> Setup;  // none: no setup is active
  std::string Problem;  // why the remembered setup is not active; empty when none was
};

// The remembered setup (active_profile) compiled against the device now in
// force, as when a device profile is applied: nothing is sent. A blank name
// restores nothing; a file that cannot be read or has errors gives the
// translated "no longer active" text.
SetupRestore restoreSetup(const std::filesystem::path& folder, std::string_view remembered,
                          const SetupEnv& env);

struct SetupEntry {
  std::string File;
  std::string Name;
  std::string Description;
  std::string Error;  // read error, file-level error or first error; empty when valid
  bool Active = false;
};
void to_json(nlohmann::json& j, const SetupEntry& entry);

struct SetupList {
  std::string Folder;
  std::string Active;  // file name of the active setup; empty when none
  std::vector<SetupEntry> Items;
};
void to_json(nlohmann::json& j, const SetupList& list);

// Every .yaml / .yml file of folder, compiled, sorted by name ignoring case.
// A folder that cannot be read lists nothing.
SetupList listSetups(const std::filesystem::path& folder, std::string_view activeFile,
                     const SetupEnv& env);

struct SetupTextInfo {
  std::string File;
  std::string Path;
  std::string Text;
  bool Active = false;
  SetupCheck Check;
  std::string Error;  // read error
};
void to_json(nlohmann::json& j, const SetupTextInfo& info);

// The file's text and check for the editor.
SetupTextInfo getSetupText(const std::filesystem::path& folder, std::string_view name,
                           std::string_view activeFile, const SetupEnv& env);

struct SetupSaveRequest {
  std::string File;    // the file being edited
  std::string SaveAs;  // a new name; empty for a plain save
  std::string Text;
};

struct SetupSaveResult {
  bool OK = false;
  std::string Message;
  std::string File;  // the file written
  SetupCheck Check;
  bool Applied = false;  // the active setup was replaced by the saved version
  bool Written = false;  // not sent: the file was written (an unchanged one is not)
};
void to_json(nlohmann::json& j, const SetupSaveResult& result);

// The file name to write in folder: the last path element of file, or with
// saveAs the name given (".yaml" added when it has no extension), which must
// be a plain name ending in .yaml/.yml and not exist yet. The error is the
// translated reason.
std::expected<std::string, std::string> saveTarget(const std::filesystem::path& folder,
                                                   std::string_view file, std::string_view saveAs,
                                                   const Translator& tr);

// Saves the text (line ends made LF, a final LF added) unless it has a
// file-level error; errors found by the check do not prevent saving. An
// existing file is kept as ".bak" first; an unchanged file is not rewritten.
// Applied is left false: re-applying the active setup after a write is the
// caller's part.
SetupSaveResult saveSetupText(const std::filesystem::path& folder, const SetupSaveRequest& request,
                              const SetupEnv& env);

}  // namespace korvel
