// The bound operations of the application object and its connection
// supervision, as the page calls them.
#include <nlohmann/json.hpp>

#include "core/app.hpp"

namespace korvel {

void App::registerOperations(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetVersion", [](const json&) { return json(kAppVersion); });
  ops.bind("GetDeviceProfile", [this](const json&) { return json(GetDeviceProfile()); });
  ops.bind("GetDeviceID", [this](const json&) { return json(GetDeviceID()); });
  ops.bind("IsIdnOk", [this](const json&) { return json(idnOk.load()); });
  ops.bind("IsRunning", [this](const json&) { return json(running.load()); });
  ops.bind("ToggleMonitoring", [this](const json&) { return json(ToggleMonitoring()); });
  ops.bind("ExitApp", [this](const json&) {
    ExitApp();
    return json();
  });
  ops.bind("ShowDialog", [this](const json& args) {
    return json(ShowDialog(arg<std::string>(args, 0, "title"), arg<std::string>(args, 1, "message"),
                           arg<std::string>(args, 2, "button")));
  });
  ops.bind("OpenLink", [this](const json& args) {
    OpenLink(arg<std::string>(args, 0, "link"));
    return json();
  });
  ops.bind("OpenHelpFile", [this](const json&) { return json(OpenHelpFile()); });
  ops.bind("GetAboutIcon", [this](const json&) { return json(GetAboutIcon()); });
  ops.bind("GetChannels", [this](const json&) { return json(numChannels()); });
  ops.bind("GetNickname", [this](const json&) { return json(GetNickname()); });
  ops.bind("GetLanguage", [this](const json&) { return json(GetLanguage()); });
  ops.bind("GetTranslations", [this](const json&) { return GetTranslations(); });
  ops.bind("GetNotices", [this](const json&) { return json(GetNotices()); });
  ops.bind("GetConnectionState", [this](const json&) { return json(GetConnectionState()); });
  ops.bind("Reconnect", [this](const json&) {
    Reconnect();
    return json();
  });
}

}  // namespace korvel
