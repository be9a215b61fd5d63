#include "diag/debug_snapshot.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "diag/debug_log_files.hpp"

namespace korvel::diag {
namespace {

// Records what a service writes to the debug trail.
struct RecordingTrail : DebugTrail {
  // Category and text in the order of the calls; the test relies on this order when it indexes
  // them.
  std::vector<std::pair<std::string, std::string>> entries;
  void debug(std::string_view category, std::string_view text) override {
    entries.emplace_back(category, text);
  }
  // Operation and detail are joined by one blank, so an empty detail leaves a blank at the end.
  void action(std::string_view operation, std::string_view detail) override {
    entries.emplace_back("ACTION", std::string(operation) + " " + std::string(detail));
  }
  void snapshot(std::string_view label) override { entries.emplace_back("SNAPSHOT", label); }
};

TEST(DebugHeader, NamesProgramSystemAndConfigurationLineByLine) {
  DebugHeaderFacts facts;
  facts.version = "8.0.0";
  facts.system = "system: Linux 6.1.0 (x86_64), built with GCC 12.2.0, libstdc++ 20220819";
  facts.exeDir = "/opt/korvel";
  facts.started = test::localMoment(2026, 3, 5, 9, 30, 0, 7);
  facts.interface = "ETHERNET";
  facts.resource = "TCP 192.168.0.20:5025";
  facts.demo = false;
  facts.profileSetting = "auto";
  facts.activeProfile = "Generic SCPI";
  // An unknown identification still gets its line, which then ends in "IDN: " with the blank.
  facts.idn = "";
  facts.smtpPasswordSet = true;
  // Compared as a whole, so the order of the lines counts, and no line break follows the last one.
  EXPECT_EQ(debugHeader(facts),
            "KORVEL debug log\n"
            "program version: 8.0.0\n"
            "system: Linux 6.1.0 (x86_64), built with GCC 12.2.0, libstdc++ 20220819\n"
            "exe dir: /opt/korvel\n"
            "program started: 2026-03-05 09:30:00.007\n"
            "interface: ETHERNET (TCP 192.168.0.20:5025), demo: false\n"
            "profile setting: auto, active profile: Generic SCPI\n"
            "IDN: \n"
            "SMTP password set: true (via env/config, value hidden)");
}

TEST(DebugSnapshot, EntriesCarryTheirLabelAndCategory) {
  RecordingTrail trail;
  Config config;
  config.Interface = "COM";
  config.SMTP.Password = "plain-in-file";
  writeConfigSnapshot(trail, "settings saved", config);
  writeProfileSnapshot(trail, "profile activated", "HMP4040", std::string("name: HMP4040\n"));
  writeProfileSnapshot(trail, "start", "broken", Result<std::string>(fail(Error("no template"))));
  ConnectionInfo info;
  info.State = ConnState::Connected;
  info.Resource = "COM3";
  info.Channels = 4;
  writeConnectionSnapshot(trail, "start", info);

  // Must be an ASSERT: the lines below index the entries and may not run with fewer.
  ASSERT_EQ(trail.entries.size(), 4u);
  EXPECT_EQ(trail.entries[0].first, "CONFIG");
  EXPECT_TRUE(
      trail.entries[0].second.starts_with("settings saved: config.yaml (masked)\n# KORVEL"));
  // The blank after COM makes sure the value ends there.
  EXPECT_NE(trail.entries[0].second.find("interface: COM "), std::string::npos);
  // Masked before it reaches any trail, not only the debug log.
  EXPECT_EQ(trail.entries[0].second.find("plain-in-file"), std::string::npos);
  EXPECT_EQ(
      trail.entries[1],
      std::make_pair(std::string("PROFILE"),
                     std::string("profile activated: active profile HMP4040\nname: HMP4040\n")));
  // A profile that can't be rendered still leaves an entry, with the reason in place of the text.
  EXPECT_EQ(trail.entries[2].second, "start: broken (cannot render: no template)");
  // Empty and zero fields are written out too, so the line has the same shape in every state.
  EXPECT_EQ(trail.entries[3].second,
            "start: connection state {State:connected Resource:COM3 IDN: Profile: Channels:4 "
            "SinceMs:0 LastOKMs:0 LastError: ErrorCode: Reconnects:0 Attempt:0 NextRetryMs:0 "
            "FailStreak:0}");
}

}  // namespace
}  // namespace korvel::diag
