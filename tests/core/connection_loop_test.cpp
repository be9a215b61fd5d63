// The connection loop against the loopback instrument double and a closed port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/instrument_double.hpp"
#include "support/silent_resolver.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kGenericIdn = "ACME,PSU9000,SN1,1.0";
constexpr const char* kHmpIdn = "ROHDE&SCHWARZ,HMP4040,101,3.0";

std::string configFor(int port) {
  return "interface: ETHERNET\n"
         "timeout_ms: 100\n"
         "ethernet:\n"
         "  ip: 127.0.0.1\n"
         "  port: " +
         std::to_string(port) + "\n";
}

// Waits are a hundredth of their real length.
struct LoopFixture : test::AppTest {
  void start(int port, AppOptions options = {}) {
    folder.writeConfig(configFor(port));
    options.timeScale = 0.01;
    app = std::make_unique<App>(bridge, std::move(options));
    app->startup(shell);
  }

  bool waitForState(const std::string& state, int reconnects = 0) {
    return events.waitFor("connection", [&](const std::vector<json>& all) {
      return !all.empty() && all.back()["state"] == state && all.back()["reconnects"] == reconnects;
    });
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const json& info : events.payloads("connection")) {
      const std::string state = info["state"];
      if (out.empty() || out.back() != state) out.push_back(state);
    }
    return out;
  }
};

TEST_F(LoopFixture, DeviceOffBacksOffWithOneFailureNotice) {
  // Each reading of the clock is 100 s later, so no notice is ever held back
  // as a repeat, and a retry time minus its base is the chosen delay.
  auto ms = std::make_shared<std::atomic<std::int64_t>>(0);
  AppOptions options;
  options.now = [ms] { return ms->fetch_add(100'000) + 100'000; };
  start(test::closedPort(), options);

  ASSERT_TRUE(events.waitFor("connection", [](const std::vector<json>& all) {
    return !all.empty() && all.back()["attempt"] == 7;
  }));
  std::vector<std::int64_t> delays;
  for (const json& info : events.payloads("connection")) {
    EXPECT_EQ(info["state"], "connecting");
    if (info["nextRetryMs"] != 0) {
      delays.push_back(info["nextRetryMs"].get<std::int64_t>() % 100'000);
      EXPECT_EQ(info["errorCode"], "refused");
    }
  }
  ASSERT_GE(delays.size(), 6u);
  delays.resize(6);
  EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 5000, 10000, 30000, 30000}));
  EXPECT_EQ(test::noticesWithCode(*app, "conn.failed").size(), 1u);
  EXPECT_EQ(app->connection().GetConnectionState().State, ConnState::Connecting);
}

TEST_F(LoopFixture, ConnectsIdentifiesAndReconnectsAfterLosses) {
  test::InstrumentDouble device(test::cannedReplies({{"*IDN?", kGenericIdn}}));
  start(device.port());
  ASSERT_TRUE(waitForState("connected"));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
  ASSERT_TRUE(
      test::eventually([&] { return !test::noticesWithCode(*app, "conn.connected").empty(); }));
  EXPECT_EQ(app->connection().GetDeviceID(), kGenericIdn);
  EXPECT_TRUE(app->instrument().identified());
  const auto connected = test::noticesWithCode(*app, "conn.connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].Text,
            "Status: Connected – device profile " + app->instrument().profile()->DisplayName());
  EXPECT_TRUE(events.waitFor("connection-status", [](const std::vector<json>& all) {
    return !all.empty() && all.back() == true;
  }));
  const ConnectionInfo info = app->connection().GetConnectionState();
  EXPECT_EQ(info.Resource, "127.0.0.1:" + std::to_string(device.port()));
  EXPECT_EQ(info.IDN, kGenericIdn);

  // A manual reconnect drops the link and tries again at once.
  app->connection().Reconnect();
  ASSERT_TRUE(waitForState("connected", 1));
  json lost;
  for (const json& e : events.payloads("connection"))
    if (e["state"] == "lost") lost = e;
  EXPECT_EQ(lost["lastError"], "manual reconnect");
  EXPECT_EQ(lost["errorCode"], "lost");

  // With monitoring off the probe notices a pulled cable.
  app->measurement().ToggleMonitoring();
  device.disconnect();
  ASSERT_TRUE(waitForState("connected", 2)) << events.payloads("connection").back().dump();
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "lost", "reconnecting",
                                                "connected", "lost", "reconnecting", "connected"}));
  // Two losses with different errors; the second "Reconnected" within 30 s
  // is a repeat and shown once.
  EXPECT_EQ(test::noticesWithCode(*app, "conn.lost").size(), 2u);
  EXPECT_EQ(test::noticesWithCode(*app, "conn.reconnected").size(), 1u);
  EXPECT_EQ(test::noticesWithCode(*app, "conn.failed").size(), 0u);
}

TEST_F(LoopFixture, DeviceThatNeverAnswersIdnIsDropped) {
  test::InstrumentDouble device;  // accepts, answers nothing
  start(device.port());
  ASSERT_TRUE(events.waitFor("connection", [](const std::vector<json>& all) {
    return !all.empty() && all.back()["errorCode"] == "no_idn";
  }));
  const ConnectionInfo info = app->connection().GetConnectionState();
  EXPECT_EQ(info.LastError, "device does not answer *IDN?");
  EXPECT_EQ(info.State, ConnState::Connecting);
  const auto lines = device.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"*IDN?", "*IDN?", "*IDN?"}));
  app->shutdown();
  // The longer wait of the identification does not outlive it.
  EXPECT_EQ(app->instrument().supply().ReadTimeout(), 100ms);
}

TEST_F(LoopFixture, ProbeDropsADeadDeviceAfterThreeCycles) {
  // Answers the first *IDN? only.
  test::InstrumentDouble device(test::scriptedActions({test::Action::reply(kGenericIdn)}));
  start(device.port());
  ASSERT_TRUE(waitForState("connected"));
  app->measurement().ToggleMonitoring();
  json lost;
  ASSERT_TRUE(events.waitFor("connection", [&](const std::vector<json>& all) {
    for (const json& e : all)
      if (e["state"] == "lost") lost = e;
    return !lost.is_null();
  }));
  EXPECT_EQ(lost["lastError"], "no answer in 3 consecutive cycles");
  EXPECT_EQ(lost["reconnects"], 1);
}

TEST_F(LoopFixture, IdnWithoutReadingsIsReportedNotDropped) {
  test::InstrumentDouble device(test::cannedReplies({{"*IDN?", kGenericIdn}}));
  start(device.port());
  ASSERT_TRUE(waitForState("connected"));

  app->connection().pauseHealth(true);  // a time-out measurement: no verdicts
  for (int i = 0; i < 3; ++i) app->connection().unanswered();
  EXPECT_EQ(app->connection().failStreak(), 0);
  app->connection().pauseHealth(false);

  for (int i = 0; i < 3; ++i) app->connection().unanswered();
  EXPECT_EQ(app->connection().failStreak(), 0);
  const auto notices = test::noticesWithCode(*app, "conn.noreadings");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].Text.find(app->instrument().profile()->DisplayName()), std::string::npos);
  EXPECT_TRUE(app->instrument().supply().Connected());
  EXPECT_EQ(app->connection().GetConnectionState().Reconnects, 0);
}

TEST_F(LoopFixture, ReplacedDeviceIsDetectedAndItsProfileApplied) {
  test::InstrumentDouble device(test::cannedReplies({{"*IDN?", kGenericIdn}}));
  start(device.port());
  ASSERT_TRUE(waitForState("connected"));
  const std::string generic = app->instrument().profile()->DisplayName();
  EXPECT_TRUE(app->profiles().pending());

  device.setHandler(test::cannedReplies({{"*IDN?", kHmpIdn}}));
  app->connection().Reconnect();
  ASSERT_TRUE(waitForState("connected", 1));
  ASSERT_TRUE(
      test::eventually([&] { return !test::noticesWithCode(*app, "conn.changed").empty(); }));
  ASSERT_TRUE(test::eventually([&] { return events.payloads("profile").size() >= 2; }));
  const auto changed = test::noticesWithCode(*app, "conn.changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].Text, std::string("A different device answers on this address: ") + kHmpIdn);
  EXPECT_NE(app->instrument().profile()->DisplayName(), generic);
  EXPECT_FALSE(app->profiles().pending());
  EXPECT_EQ(app->instrument().channels(), 4);
  const auto profiles = events.payloads("profile");
  ASSERT_FALSE(profiles.empty());
  EXPECT_EQ(profiles.back()["profile"], app->deviceInfo().GetDeviceInfo().Profile);
  EXPECT_EQ(test::noticesWithCode(*app, "conn.reconnected").size(), 0u);
}

TEST_F(LoopFixture, LateReplyRaisesTheStaleNotice) {
  test::InstrumentDouble device([](const std::string& line) {
    if (line == "*IDN?") return test::Action::reply(kGenericIdn);
    if (line == "MEAS:VOLT?")
      return test::Action::reply("1.000").after(300ms);  // after the time-out
    // The commands sent on connecting get no answer: a late line for one of
    // them could be taken for the reply to the test's query.
    return test::Action::silence();
  });
  // No measurement cycle: its own late replies would race the test's query.
  start(device.port(), {.monitorAtStart = false});
  ASSERT_TRUE(waitForState("connected"));
  // Both queries under the I/O lock: a query of another thread (the output
  // states read on connecting, a probe) sent while the device still works on
  // the late reply would take that reply for its own.
  app->instrument().supply().Do([&](session::Bus& bus) {
    const std::size_t sent = device.repliesSent();
    EXPECT_FALSE(bus.QueryE("MEAS:VOLT?"));
    ASSERT_TRUE(device.waitForRepliesSent(sent + 1));
    (void)bus.QueryE("*IDN?");  // finds the late reply and throws it away
  });
  ASSERT_FALSE(test::noticesWithCode(*app, "stale").empty());
  EXPECT_TRUE(test::noticesWithCode(*app, "stale")[0].Text.starts_with(
      "The device answered late (after the timeout of 100 ms)."));
}

// A cycle over three channels against an instrument that went silent waits
// out six time-outs; shut-down must not wait for them.
TEST_F(LoopFixture, ShutDownWithASilentInstrumentEndsWithinAboutOneReplyTimeOut) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kReplyTimeout = 1000ms;
  // Answers the first *IDN? only.
  test::InstrumentDouble device(test::scriptedActions({test::Action::reply(kGenericIdn)}));
  folder.writeConfig(
      "interface: ETHERNET\ntimeout_ms: 1000\nupdate_interval_sec: 1\n"
      "ethernet: {ip: 127.0.0.1, port: " +
      std::to_string(device.port()) + "}\n");
  AppOptions options;
  options.timeScale = 0.01;
  app = std::make_unique<App>(bridge, std::move(options));
  app->startup(shell);
  ASSERT_TRUE(waitForState("connected"));
  // A cycle is under way once the first measure query went out.
  ASSERT_TRUE(test::eventually([&] {
    const auto lines = device.lines();
    return std::ranges::any_of(
        lines, [](const std::string& l) { return l.ends_with("?") && l != "*IDN?"; });
  }));

  const auto begin = Clock::now();
  app->shutdown();
  const auto took = Clock::now() - begin;
  // The reply under way, the late-reply wait after it, and some slack.
  EXPECT_LT(took, kReplyTimeout + 1000ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(app->instrument().connected());
}

// Old replies still buffered when the link comes back (a serial line, a busy
// instrument) once made "5.001" the identity: the generic profile with its
// phantom channels was applied and never corrected.
TEST_F(LoopFixture, OnlyAReplyThatLooksLikeAnIdentityIdentifies) {
  struct Case {
    const char* name;
    std::vector<std::string> idnReplies;  // to the n-th *IDN?; the last one repeats
    std::string identity;                 // empty: identification fails
  };
  const Case cases[] = {
      {"an old reading ahead of the identity", {"5.001", kHmpIdn}, kHmpIdn},
      {"an error-queue entry ahead of the identity",
       {"-113,\"Undefined header\"", kHmpIdn},
       kHmpIdn},
      {"nothing but readings", {"5.001"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::InstrumentDouble device(
        [c, n = std::make_shared<std::size_t>(0)](const std::string& line) {
          if (line != "*IDN?") return test::Action::silence();
          const std::size_t i = std::min((*n)++, c.idnReplies.size() - 1);
          return test::Action::reply(c.idnReplies[i]);
        });
    // Only this case's events count.
    const std::size_t before = events.payloads("connection").size();
    const auto lastIs = [&](const char* key, const char* value) {
      return events.waitFor("connection", [&](const std::vector<json>& all) {
        return all.size() > before && all.back()[key] == value;
      });
    };
    start(device.port(), {.monitorAtStart = false});
    if (c.identity.empty()) {
      ASSERT_TRUE(lastIs("errorCode", "no_idn"));
      EXPECT_FALSE(app->instrument().identified());
      EXPECT_EQ(app->connection().GetConnectionState().IDN, "");
      EXPECT_EQ(test::noticesWithCode(*app, "conn.connected").size(), 0u);
    } else {
      ASSERT_TRUE(lastIs("state", "connected"));
      EXPECT_EQ(app->connection().GetConnectionState().IDN, c.identity);
      EXPECT_EQ(app->instrument().profile()->DisplayName(), "HAMEG HMP4040");
      EXPECT_EQ(app->instrument().channels(), 4);
    }
    app->shutdown();
    app.reset();
  }
}

// A reading still on its way when the link opens is thrown away before the
// device is asked who it is, so the first *IDN? already gets its own answer.
TEST_F(LoopFixture, WhatComesUnaskedWhenTheLinkOpensIsDiscardedBeforeIdentifying) {
  test::InstrumentDouble device([](const std::string& line) {
    return line == "*IDN?" ? test::Action::reply(kHmpIdn).after(100ms) : test::Action::silence();
  });
  start(device.port(), {.monitorAtStart = false});
  ASSERT_TRUE(device.waitForConnections(1));
  // Late enough to miss the short flush before a query, well inside the
  // quiet time waited for before identifying.
  std::this_thread::sleep_for(30ms);
  device.push("5.001\n");
  ASSERT_TRUE(waitForState("connected"));
  EXPECT_EQ(app->connection().GetConnectionState().IDN, kHmpIdn);
  EXPECT_EQ(std::ranges::count(device.lines(), std::string("*IDN?")), 1);
  EXPECT_EQ(app->instrument().supply().StaleReplies(), 1u);
}

// Shut-down during the lookup of the instrument's host name must not wait
// out the 5 s connect time-out.
TEST_F(LoopFixture, ShutDownGivesUpANameLookupUnderWay) {
  using Clock = std::chrono::steady_clock;
  test::SilentResolver silent;
  folder.writeConfig("interface: ETHERNET\nethernet: {ip: psu.lab, port: 5025}\n");
  AppOptions options;
  options.timeScale = 0.01;
  options.resolver = &silent;
  app = std::make_unique<App>(bridge, std::move(options));
  app->startup(shell);
  ASSERT_TRUE(silent.waitForStarts(1));

  const auto begin = Clock::now();
  app->shutdown();
  const auto took = Clock::now() - begin;
  EXPECT_LT(took, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_EQ(silent.hosts().front(), "psu.lab");
  EXPECT_EQ(silent.held(), 0);
}

TEST_F(LoopFixture, DemoModeConnectsTheSimulatedDevice) {
  folder.writeConfig("demo: true\n");
  AppOptions options;
  options.timeScale = 0.01;
  app = std::make_unique<App>(bridge, std::move(options));
  app->startup(shell);
  ASSERT_TRUE(waitForState("connected"));
  const ConnectionInfo info = app->connection().GetConnectionState();
  EXPECT_EQ(info.Resource, "Demo (simulated device)");
  EXPECT_FALSE(info.IDN.empty());
  EXPECT_TRUE(app->instrument().identified());
  EXPECT_EQ(app->instrument().profile()->DisplayName(), "HAMEG HMP4040");

  // A manual reconnect attaches a fresh connection to the same device.
  app->connection().Reconnect();
  ASSERT_TRUE(waitForState("connected", 1));
  EXPECT_EQ(app->connection().GetConnectionState().IDN, info.IDN);
}

}  // namespace
}  // namespace korvel
