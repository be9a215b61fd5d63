/*
 * Chooses the Config the program starts with. A file that loads is used directly; a missing one
 * leads to the question, the writing of the example and a second load, and each failure on the way
 * ends in defaults with its reason.
 */
#include "config/startup_config.hpp"

#include "base/text.hpp"
#include "config/config_load.hpp"
#include "config/example_config.hpp"

namespace korvel {
namespace {

Config defaultsOnly() {
  Config config;
  config.ApplyDefaults();
  return config;
}

StartupConfig onDefaults(std::string loadError, std::string statusError) {
  return {defaultsOnly(), std::move(loadError), std::move(statusError)};
}

}  // namespace

bool countsAsYes(std::string_view answer, std::string_view yesText) {
  // Without this test an empty answer would equal an empty yesText and count as consent.
  if (answer.empty()) return false;
  const std::string_view trimmed = text::trim(answer);
  return text::equalFold(trimmed, "Yes") || text::equalFold(trimmed, "Ja") || answer == yesText;
}

StartupConfig loadStartupConfig(const std::filesystem::path& path,
                                const FirstStartDialogs& dialogs) {
  auto loaded = LoadConfig(path);
  if (loaded) return {std::move(*loaded), {}, {}};
  // Only a missing file leads on to the dialogs, so an existing but invalid one is not overwritten
  // with the example.
  if (!loaded.error().is(ErrorKind::NotFound)) return onDefaults(loaded.error().text(), {});

  const std::optional<std::string> answer = dialogs.askCreate(path);
  if (!answer || !countsAsYes(*answer, dialogs.yesText))
    return onDefaults({}, loaded.error().text());
  if (auto written = writeExampleConfig(path); !written) {
    dialogs.showWriteError(written.error());
    return onDefaults({}, written.error().text());
  }
  auto reloaded = LoadConfig(path);
  if (!reloaded) return onDefaults({}, reloaded.error().text());
  return {std::move(*reloaded), {}, {}};
}

}  // namespace korvel
