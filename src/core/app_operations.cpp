// The bound operations of the application object and its connection
// supervision, as the page calls them.
#include <nlohmann/json.hpp>

#include "core/app.hpp"

namespace korvel {

// The handlers capture this, so the App must outlive any call made through ops. Registering twice
// on the same registry throws, because bind refuses a name it already has. Arguments are
// positional, and a bad one throws from arg before the App method is entered; Operations::call
// turns that into an Invalid error.
void App::registerOperations(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetVersion", [](const json&) { return json(kAppVersion); });
  ops.bind("GetDeviceProfile", [this](const json&) { return json(GetDeviceProfile()); });
  ops.bind("GetDeviceID", [this](const json&) { return json(GetDeviceID()); });
  ops.bind("IsIdnOk", [this](const json&) { return json(idnOk.load()); });
  ops.bind("IsRunning", [this](const json&) { return json(running.load()); });
  ops.bind("ToggleMonitoring", [this](const json&) { return json(ToggleMonitoring()); });
  // The null result is reached only when a shell was asked to quit; without one, ExitApp ends the
  // process inside this call.
  ops.bind("ExitApp", [this](const json&) {
    ExitApp();
    return json();
  });
  ops.bind("ShowDialog", [this](const json& args) {
    // C++ leaves the order in which these three are evaluated open, so with several bad arguments
    // the one named in the error is not fixed.
    return json(ShowDialog(arg<std::string>(args, 0, "title"), arg<std::string>(args, 1, "message"),
                           arg<std::string>(args, 2, "button")));
  });
  // The null result does not tell whether a browser was started: OpenLink discards the launcher's
  // status and ignores links that are not http or https.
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
  ops.bind("GetChannelStates", [this](const json&) {
    // Starting from an object makes an empty channel map arrive as {} and not as null.
    json states = json::object();
    // JSON object keys are strings, so the channel number is converted: channel 2 switched on
    // becomes {"2": true}.
    for (const auto& [ch, on] : GetChannelStates()) states[std::to_string(ch)] = on;
    return states;
  });
  // arg<int> refuses 1.5, "1" and values outside the int range; whether the channel exists is not
  // checked at this point.
  ops.bind("ToggleChannel",
           [this](const json& args) { return json(ToggleChannel(arg<int>(args, 0, "channel"))); });
  ops.bind("GetInstrumentState", [this](const json&) { return json(GetInstrumentState()); });
  ops.bind("SetMonitoring",
           [this](const json& args) { return json(SetMonitoring(arg<bool>(args, 0, "on"))); });
  // The call [2, true] means channel 2 on; 1 in place of true is refused, as numbers are not taken
  // as booleans.
  ops.bind("SetOutput", [this](const json& args) {
    return json(SetOutput(arg<int>(args, 0, "channel"), arg<bool>(args, 1, "on")));
  });
  ops.bind("AllOutputsOff", [this](const json&) { return json(AllOutputsOff()); });
  ops.bind("AllOutputsOn", [this](const json&) { return json(AllOutputsOn()); });
  // The record is read by its own from_json, and a JSON error there becomes a bad argument, so
  // ApplySetpoint does not see a half-read record.
  ops.bind("ApplySetpoint", [this](const json& args) {
    return json(ApplySetpoint(arg<ChannelSettings>(args, 0, "settings")));
  });
  ops.bind("SendChannelSettings", [this](const json& args) {
    return json(SendChannelSettings(arg<ChannelSettings>(args, 0, "settings")));
  });
  ops.bind("GetChannelSetValues", [this](const json&) { return json(GetChannelSetValues()); });
  ops.bind("GetDeviceInfo", [this](const json&) { return json(GetDeviceInfo()); });
  ops.bind("GetUIPrefs", [this](const json&) { return json(GetUIPrefs()); });
  // The preferences cross as one string: an object passed directly is refused with "expected a
  // text, got an object".
  ops.bind("SaveUIPrefs", [this](const json& args) {
    return json(SaveUIPrefs(arg<std::string>(args, 0, "text")));
  });
  // All four arguments are required even when compact mode is switched off; the call [false] fails
  // with "bad argument 2 (width): missing".
  ops.bind("SetCompactMode", [this](const json& args) {
    SetCompactMode(arg<bool>(args, 0, "on"), arg<int>(args, 1, "width"),
                   arg<int>(args, 2, "height"), arg<bool>(args, 3, "onTop"));
    return json();
  });
  ops.bind("SetChannelLabel", [this](const json& args) {
    return json(SetChannelLabel(arg<int>(args, 0, "channel"), arg<std::string>(args, 1, "label")));
  });
  // The null result says only that Reconnect returned, not that a connection stands.
  ops.bind("Reconnect", [this](const json&) {
    Reconnect();
    return json();
  });
}

}  // namespace korvel
