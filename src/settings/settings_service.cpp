/*
 * Serves the settings page: each bound operation turns the page's JSON into a call here and the
 * returned record back into JSON. A save checks the form inside the configuration store's update
 * callback and hands over a new configuration only when every check has passed. It then compares
 * old and new in apply to decide what takes effect at once, what needs a new connection and what
 * waits for a restart. The connection test builds its configuration from the form in the same way
 * but never stores it.
 */
#include "settings/settings_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/config_load.hpp"
#include "config/stored_password.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"
#include "diag/debug_snapshot.hpp"
#include "i18n/translator.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"
#include "profile/profile_detect.hpp"
#include "profile/profile_files.hpp"
#include "profile/profile_paths.hpp"
#include "settings/connection_test.hpp"
#include "settings/data_info.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::filesystem::path configPath() {
  return resolvePath("config.yaml");
}

std::string actionDetail(const Settings& form) {
  return fmt::format("interface={} demo={}", form.Interface, form.Demo);
}

}  // namespace

// The handlers capture this, so the service has to outlive the operations bound here.
void SettingsService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetSettings", [this](const json&) { return json(GetSettings()); });
  ops.bind("SaveSettings", [this](const json& args) {
    return json(SaveSettings(arg<Settings>(args, 0, "settings")));
  });
  ops.bind("TestConnection", [this](const json& args) {
    return json(TestConnection(arg<Settings>(args, 0, "settings")));
  });
  ops.bind("ChooseProfileFile", [this](const json&) { return json(ChooseProfileFile()); });
  ops.bind("GetDataInfo", [this](const json&) { return json(GetDataInfo()); });
  ops.bind("OpenDataFolder", [this](const json& args) {
    return json(OpenDataFolder(arg<std::string>(args, 0, "which")));
  });
  ops.bind("PurgeOldData", [this](const json&) { return json(PurgeOldData()); });
}

SettingsInfo SettingsService::GetSettings() const {
  const auto cfg = ctx_.config.get();
  SettingsInfo info;
  info.Form = settingsFromConfig(*cfg);
  info.Path = configPath().string();
  info.LoadError = ctx_.config.loadError();
  info.Profiles = listProfiles(ProfileListing::Loadable);
  // A failed port listing is not reported: Ports just stays empty.
  if (auto ports = links_.listPorts()) {
    for (const SerialPortInfo& port : *ports) info.Ports.push_back(port.name);
    std::ranges::sort(info.Ports);
  }
  info.PasswordInFile = !cfg->SMTP.Password.empty();
  const char* env = std::getenv(cfg->SMTP.PasswordEnvName().c_str());
  // A variable that exists but is empty counts as no password.
  info.PasswordInEnv = env && *env;
  // Only whether the stored password can be used goes to the page.
  if (info.PasswordInFile) {
    if (auto clear = revealStoredPassword(cfg->SMTP.Password); !clear)
      info.PasswordProblem = clear.error().text();
  }
  const auto profile = ctx_.instrument.profile();
  info.ActiveProfile = profile->DisplayName();
  info.ActiveSource = profile->Source;
  info.DeviceFolder = deviceDir().string();
  info.DemoProfile = std::string(kDemoProfile);
  return info;
}

SaveResult SettingsService::SaveSettings(const Settings& form) {
  // Held until apply is done. Otherwise a second save could slip in before the configuration is
  // read back, and the comparison with old would mix the changes of both.
  std::lock_guard saving(saveMu_);
  const auto t = ctx_.texts.tr();
  ctx_.trail.action("SaveSettings", "");

  std::optional<SaveResult> refusal;
  // Carries the fields and the translated message out of the callback. The failure it returns only
  // stops the update; refusal is looked at first below, so the text "refused" does not reach the
  // user.
  const auto refuse = [&](std::vector<std::string> fields, std::string message) -> Status {
    refusal = SaveResult{false, std::move(fields), std::move(message), false, false};
    return fail(ErrorKind::Invalid, "refused");
  };
  Config old;
  std::optional<std::string> changedOutside;  // the file's text when it no longer matched
  auto written = ctx_.config.update([&](Config& cfg) -> Status {
    old = cfg;
    // All checks work on the copy next; cfg is assigned at the very end, so a refusal at any point
    // leaves it untouched.
    Config next = applyTo(form, cfg);
    if (auto invalid = validateConfig(next); !invalid.empty())
      return refuse(std::move(invalid), t->Tr("config.save.invalid"));
    // A profile named in the form must load now, or the save is refused with the field "profile"
    // marked. Automatic detection has no file to try.
    if (!isAutoProfile(next.SCPIConfigFile)) {
      if (auto profile = loadProfile(next.SCPIConfigFile); !profile)
        return refuse({"profile"}, t->TrF("cfg.profile.unreadable", profile.error().text()));
    }
    // During a logging run only changes to the connection are refused. An unset runActive counts
    // as no run.
    if (links_.runActive && links_.runActive() && connectionDiffers(old, next))
      return refuse({}, t->Tr("config.save.logging"));
    // ClearPassword wins over a new password, and an empty new password keeps what applyTo chose.
    // A failure to protect the password is returned directly, not through refuse, so it is not
    // tied to a form field.
    if (!form.ClearPassword && !form.NewPassword.empty()) {
      auto stored = protectPassword(form.NewPassword);
      if (!stored) return fail(stored.error());
      next.SMTP.Password = std::move(*stored);
    }
    // A file edited by hand since it was read is replaced like any other;
    // the user is told where the edited version went.
    if (ctx_.config.loadError().empty()) {
      // The parsed configurations are compared, not the texts, so a changed comment or layout
      // alone does not count as an edit. The raw text is kept to recognise it in the backup later.
      if (auto text = readFile(configPath())) {
        auto onDisk = ParseConfig(*text, configPath().string());
        if (onDisk && !(*onDisk == old)) changedOutside = std::move(*text);
      }
    }
    cfg = std::move(next);
    return ok();
  });

  SaveResult answer;
  if (refusal) {
    answer = std::move(*refusal);
  } else if (!written) {
    answer.Message = t->TrF("config.save.failed", written.error().text());
  } else {
    answer.OK = true;
    answer.Message = t->Tr("config.save.ok");
    fs::path backup = configPath();
    backup += ".bak";
    // The user is pointed to the backup only if it holds exactly the edited text; a missing or
    // different .bak adds nothing to the message.
    if (changedOutside && readFile(backup).value_or("") == *changedOutside)
      answer.Message += " " + t->Tr("config.save.external");
    // Takes the configuration from the store rather than from the form, so what is applied is what
    // is now held there.
    apply(old, *ctx_.config.get(), answer);
  }
  // Outside the branches above, so the snapshot is also written after a refused or failed save.
  diag::writeConfigSnapshot(ctx_.trail, "settings saved", *ctx_.config.get());
  return answer;
}

// Expects answer.Message to be complete, because it is sent as the notice at the end.
void SettingsService::apply(const Config& old, const Config& now, SaveResult& answer) {
  const auto t = ctx_.texts.tr();
  // These settings are only compared here; nothing below puts them in force, hence the restart.
  answer.RestartNeeded =
      old.Language != now.Language || old.DBRetentionMonths != now.DBRetentionMonths ||
      old.Metrics != now.Metrics;
  // Set on every save, changed or not, and never below 1 ms: a configured 0 becomes 1.
  ctx_.instrument.supply().SetReadTimeout(std::max(1, now.TimeoutMs));
  if (old.Nickname != now.Nickname) links_.program.nicknameChanged(now.Nickname);

  answer.Reconnecting = connectionDiffers(old, now) || old.SCPIConfigFile != now.SCPIConfigFile ||
                        old.Channels != now.Channels;
  if (answer.Reconnecting) {
    if (old.Demo != now.Demo) {
      // Comes before Reconnect, so the database of the new mode is in use when the new link is
      // asked for.
      if (links_.switchData) links_.switchData(now.Demo);
      if (now.Demo)
        ctx_.notices.notify(NoticeLevel::Warn, "demo", t->Tr("demo.notice"));
      else
        ctx_.notices.notify(NoticeLevel::Info, "demo", t->Tr("demo.off"));
    }
    // The profile first, then the new link: a connection made in between
    // would otherwise have its detected profile replaced.
    links_.profiles.choose("", true);
    links_.connection.Reconnect("settings changed");
  } else {
    links_.profiles.announce();
  }
  ctx_.notices.notify(NoticeLevel::Info, "config", answer.Message);
}

ConnectionTest SettingsService::TestConnection(const Settings& form) {
  ctx_.trail.action("TestConnection", actionDetail(form));
  const auto t = ctx_.texts.tr();
  const auto running = ctx_.config.get();
  const Config trial = applyTo(form, *running);
  // Only an invalid connection field stops the test; mistakes elsewhere in the form do not matter
  // to it. The first one found is named in the error code, after "invalid:".
  for (const std::string& field : validateConfig(trial)) {
    if (!isConnectionField(field)) continue;
    ConnectionTest refused;
    refused.Error = t->Tr("config.save.invalid");
    refused.ErrorCode = "invalid:" + field;
    return refused;
  }
  return testConnection({.form = trial,
                         .running = *running,
                         .instrument = ctx_.instrument,
                         .liveResource = links_.connection.resourceString(),
                         .demoResource = t->Tr("demo.resource"),
                         .listPorts = links_.listPorts});
}

ProfileChoice SettingsService::ChooseProfileFile() {
  const auto t = ctx_.texts.tr();
  OpenFileDialog dialog;
  dialog.title = t->Tr("cfg.profile.choose.title");
  dialog.startFolder = deviceDir().string();
  dialog.filters = {{t->Tr("cfg.profile.choose.filter"), "*.yaml;*.yml"}};
  auto chosen = ctx_.dialogs.chooseFile(dialog);
  ProfileChoice choice;
  if (!chosen) {
    choice.Error = t->TrF("error.dialog", chosen.error().text());
    return choice;
  }
  // No file and no error: the page gets a choice with every field empty.
  if (chosen->empty()) return choice;
  choice.Value = profileSetting(*chosen);
  // Loads by the value that would be saved, not by the path from the dialog, so the check covers
  // the setting itself. If it fails, Value and Error are filled while Name and Path stay empty.
  auto profile = loadProfile(choice.Value);
  if (!profile) {
    choice.Error = t->TrF("cfg.profile.unreadable", profile.error().text());
    return choice;
  }
  choice.Name = profile->DisplayName();
  choice.Path = profilePath(choice.Value).string();
  return choice;
}

DataInfo SettingsService::GetDataInfo() const {
  const auto cfg = ctx_.config.get();
  // Keeps hold of the store during the call, since collectDataInfo gets a bare pointer, which is
  // null without a database.
  const auto store = links_.store.get();
  return collectDataInfo(cfg->Demo, cfg->DBRetentionMonths, store.get());
}

std::string SettingsService::OpenDataFolder(const std::string& kind) {
  ctx_.trail.action("OpenDataFolder", kind);
  const fs::path folder = dataFolder(kind);
  std::error_code ec;
  // Creates a missing folder so that there is something to open; one that exists already is no
  // error.
  fs::create_directories(folder, ec);
  if (ec) return folder.string() + ": " + ec.message();
  if (auto opened = links_.program.openPath(folder.string()); !opened) return opened.error().text();
  return {};
}

PurgeResult SettingsService::PurgeOldData() {
  ctx_.trail.action("PurgeOldData", "");
  PurgeResult result;
  const auto cfg = ctx_.config.get();
  if (const auto store = links_.store.get()) {
    // Uses the retention of the saved configuration, not a value still being edited on the page.
    if (auto deleted = store->PurgeNow(cfg->DBRetentionMonths)) {
      result.OK = true;
      result.Deleted = *deleted;
    } else {
      result.Message = deleted.error().text();
    }
  } else {
    result.Message = ctx_.texts.tr()->Tr("error.nodb");
  }
  // Collected last and on every path, so the figures are those after the deletion.
  result.Info = GetDataInfo();
  return result;
}

}  // namespace korvel
