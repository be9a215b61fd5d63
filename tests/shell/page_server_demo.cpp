// A page server for the page's browser test. It answers the operations the
// page calls at start-up with fixed records of a three-channel supply (the
// catalogue is the real English one), emits a "notice" each second and ends
// after the seconds given (default and at most 60), on SIGTERM or on SIGINT.
// Its first line on stdout is the page address.
//
// Two operations let the test drive the page through the backend's own ways:
// DemoEmit(name, payload) emits an event ("connection" also becomes the state
// that GetConnectionState answers), and DemoAsk(title, message, buttons)
// shows a question dialog through the page and returns the answer.
#include <fmt/core.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "platform/embedded.hpp"
#include "shell/page_dialogs.hpp"
#include "shell/page_server.hpp"

namespace {

using nlohmann::json;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json channel(int n, bool on) {
  return {{"channel", n},        {"voltage", 5.0 * n}, {"current", 0.1 * n}, {"vOk", true},
          {"cOk", true},         {"vRaw", ""},         {"cRaw", ""},         {"output", on},
          {"outputKnown", true}, {"mode", "CV"}};
}

json deviceInfo() {
  json channels = json::array();
  for (int n = 1; n <= 3; ++n)
    channels.push_back({{"channel", n},
                        {"name", fmt::format("CH{}", n)},
                        {"label", n == 1 ? "VDD1" : ""},
                        {"maxVoltage", 32.0},
                        {"maxCurrent", 3.0},
                        {"voltageFromSetup", false},
                        {"currentFromSetup", false}});
  return {{"profile", "Demo supply"},
          {"idn", "DEMO,PS3,0,1.0"},
          {"nickname", ""},
          {"version", KORVEL_VERSION},
          {"language", "en"},
          {"channels", channels},
          {"maxVoltage", 32.0},
          {"maxCurrent", 3.0},
          {"canSet", true},
          {"canSwitch", true},
          {"canReadOutput", true},
          {"canReadMode", true},
          {"intervalMs", 1000},
          {"smtp", false},
          {"demo", true},
          {"logDefaultHours", 1.0},
          {"logEmailAtEnd", false},
          {"logOutputsOff", true},
          {"railLabels", {"VDD1", "VDD2"}},
          {"setupFile", ""},
          {"setupName", ""},
          {"setupOnSeq", false},
          {"setupOnOrder", json::array()},
          {"setupOffSeq", false}};
}

json connectionInfo(const std::string& state) {
  return {{"state", state},  {"resource", "127.0.0.1:5025"},
          {"idn", ""},       {"profile", "Demo supply"},
          {"channels", 3},   {"sinceMs", nowMs()},
          {"lastOkMs", 0},   {"lastError", ""},
          {"errorCode", ""}, {"reconnects", 0},
          {"attempt", 1},    {"nextRetryMs", 0},
          {"failStreak", 0}};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 60, 1, 60);

  // Taken by sigtimedwait below instead of ending the process at once.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  auto port = korvel::pagePortSetting(std::getenv("KORVEL_PORT"));
  if (!port) {
    std::cerr << port.error().text() << '\n';
    return 2;
  }
  korvel::Bridge bridge;
  auto& ops = bridge.operations;

  std::mutex connMu;
  json conn = connectionInfo("disconnected");

  ops.bind("GetVersion", [](const json&) { return json(KORVEL_VERSION); });
  ops.bind("GetTranslations", [](const json&) {
    return json::parse(korvel::embedded::find("catalogues/en.json").value_or("{}"));
  });
  ops.bind("GetUIPrefs", [](const json&) { return json("{}"); });
  ops.bind("SaveUIPrefs", [](const json&) { return json(true); });
  ops.bind("GetDeviceInfo", [](const json&) { return deviceInfo(); });
  ops.bind("GetConnectionState", [&](const json&) {
    std::lock_guard lock(connMu);
    return conn;
  });
  ops.bind("GetInstrumentState", [](const json&) {
    return json{{"timeMs", nowMs()},
                {"cycleMs", 12},
                {"monitoring", true},
                {"logging", false},
                {"connected", false},
                {"channels", {channel(1, true), channel(2, false), channel(3, true)}}};
  });
  ops.bind("GetNotices", [](const json&) { return json::array(); });
  ops.bind("GetChannelSetValues", [](const json&) { return json::array(); });
  // The console tells the backend its lock state as it mounts.
  ops.bind("SetConsoleLocked", [](const json& args) { return args.at(0); });

  auto dialogs = std::make_shared<korvel::PageDialogs>(bridge.events, std::chrono::seconds(30));
  korvel::PageDialogs::bind(ops, dialogs);
  ops.bind("DemoEmit", [&](const json& args) {
    const auto name = korvel::arg<std::string>(args, 0, "name");
    const json payload = args.size() > 1 ? args[1] : json();
    if (name == "connection") {
      std::lock_guard lock(connMu);
      conn = payload;
    }
    bridge.events.emit(name, payload);
    return json(nullptr);
  });
  ops.bind("DemoAsk", [dialogs](const json& args) {
    korvel::MessageDialog dialog{
        .kind = korvel::DialogKind::Question,
        .title = korvel::arg<std::string>(args, 0, "title"),
        .message = korvel::arg<std::string>(args, 1, "message"),
        .buttons = korvel::arg<std::vector<std::string>>(args, 2, "buttons")};
    dialog.defaultButton = dialog.buttons.empty() ? "OK" : dialog.buttons.back();
    dialog.cancelButton = dialog.defaultButton;
    auto answer = dialogs->show(dialog);
    return answer ? json(*answer) : json{{"failed", answer.error().text()}};
  });

  korvel::PageServer server(bridge, {.port = *port});
  auto address = server.start();
  if (!address) {
    std::cerr << address.error().text() << '\n';
    return 1;
  }
  std::cout << *address << std::endl;

  for (int tick = 1; tick <= seconds; ++tick) {
    const timespec oneSecond{1, 0};
    if (sigtimedwait(&quit, nullptr, &oneSecond) > 0) break;
    bridge.events.emit("notice", json{{"level", "info"},
                                      {"code", "status"},
                                      {"text", fmt::format("tick {}", tick)},
                                      {"timeMs", nowMs()}});
  }
  dialogs->close();
  server.stop();
  return 0;
}
