// A page server for the page's browser test: binds GetVersion, emits a
// "notice" each second and ends after the seconds given (default and at most
// 60), on SIGTERM or on SIGINT. Its first line on stdout is the page address.
#include <fmt/core.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "shell/page_server.hpp"

int main(int argc, char** argv) {
  using nlohmann::json;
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
  bridge.operations.bind("GetVersion", [](const json&) { return json(KORVEL_VERSION); });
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
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    bridge.events.emit(
        "notice",
        json{{"level", "info"},
             {"code", "status"},
             {"text", fmt::format("tick {}", tick)},
             {"timeMs", std::chrono::duration_cast<std::chrono::milliseconds>(now).count()}});
  }
  server.stop();
  return 0;
}
