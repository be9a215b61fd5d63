#pragma once
// An App whose measurement cycles the test runs itself: started in a
// temporary program folder with monitoring off and neither connection nor
// warnings loop, then connected and identified on request.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/app_fixture.hpp"

namespace korvel::test {

// Replies are waited for 200 ms.
inline std::string ethernetConfig(int port, const std::string& profile) {
  return fmt::format(
      "interface: ETHERNET\ntimeout_ms: 200\nscpi_config_file: {}\n"
      "ethernet: {{ip: 127.0.0.1, port: {}}}\n",
      profile, port);
}

struct CycleFixture : AppTest {
  // Starts the App on configYaml and connects it; monitoring stays off, so
  // the monitoring loop runs no cycle of its own.
  void connectWith(const std::string& configYaml) {
    folder.writeConfig(configYaml);
    AppOptions options;
    options.timeScale = 0.01;
    options.superviseConnection = false;
    options.superviseWarnings = false;
    app = std::make_unique<App>(bridge, options);
    app->startup(shell);
    app->measurement().setMonitoringQuietly(false);
    auto connected = app->connection().connectAndIdentify();
    ASSERT_TRUE(connected) << connected.error().text();
  }

  // The lines sent to the instrument since the log was last cleared.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& entry : app->instrument().supply().GetLog())
      if (entry.Direction == ">>") out.push_back(entry.Content);
    return out;
  }
  // The lines one cycle sends.
  std::vector<std::string> cycleTraffic() {
    app->instrument().supply().ClearLog();
    app->measurement().measureOnce();
    return sent();
  }
};

}  // namespace korvel::test
