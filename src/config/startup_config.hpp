#pragma once
// The reading of config.yaml at start: a missing file may be replaced by the
// example after asking the user; an unusable file gives a Config of defaults.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"

namespace korvel {

// The dialogs of the first start, shown by the window shell with texts the
// caller translated.
struct FirstStartDialogs {
  // Asks whether to create the example file at the path; the pressed button's
  // text, or nothing when the dialog failed.
  std::function<std::optional<std::string>(const std::filesystem::path&)> askCreate;
  // The text of the "yes" button as the dialog shows it.
  std::string yesText;
  // Tells the user that the example file could not be written.
  std::function<void(const Error&)> showWriteError;
};

struct StartupConfig {
  Config config;
  // Why an existing config.yaml could not be used (unreadable or invalid):
  // kept for the settings tab and raised as the "config" notice. Empty otherwise.
  std::string loadError;
  // Why the program runs on defaults after config.yaml was missing (declined,
  // not written, not readable): the text of the "status.configerror" status.
  std::string statusError;
};

// True when the answer of the first-start question means yes: "Yes" or "Ja"
// in any case and with blanks around, or exactly the shown yes text.
bool countsAsYes(std::string_view answer, std::string_view yesText);

// Reads config.yaml at path; see StartupConfig for what the caller reports.
StartupConfig loadStartupConfig(const std::filesystem::path& path,
                                const FirstStartDialogs& dialogs);

}  // namespace korvel
