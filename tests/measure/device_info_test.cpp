// The device summary for the page: how each field is filled.
#include "measure/device_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using nlohmann::json;

Config defaults() {
  Config c;
  c.ApplyDefaults();
  return c;
}

// Builds the summary without a setup. The empty language lets a test see the fallback, and only
// channel 2 has a label, so a label given to the wrong channel shows up.
DeviceInfo build(const SCPIConfig& profile, const Config& config, int channels) {
  return buildDeviceInfo({.profile = profile,
                          .config = config,
                          .channels = channels,
                          .idn = "ACME,PSU,1,2",
                          .language = "",
                          .label = [](int ch) { return ch == 2 ? "VDDQ" : ""; }});
}

std::vector<std::string> names(const DeviceInfo& info) {
  std::vector<std::string> out;
  for (const ChannelInfo& ch : info.Channels) out.push_back(ch.Name);
  return out;
}

TEST(DeviceInfo, ChannelNamesComeFromTheProfileOrAreNumbered) {
  SCPIConfig profile;
  const Config config = defaults();
  EXPECT_EQ(names(build(profile, config, 3)), (std::vector<std::string>{"CH1", "CH2", "CH3"}));
  // Once the profile lists names, a blank one is replaced by the bare number "2"; the "CH2" form
  // appears only when there is no list at all.
  profile.Device.ChannelNames = {"A", " ", "C"};
  EXPECT_EQ(names(build(profile, config, 3)), (std::vector<std::string>{"A", "2", "C"}));
  // A list shorter than the channel count is treated like one with blanks: channel 2 has no entry
  // and becomes "2".
  profile.Device.ChannelNames = {"OUT1"};
  EXPECT_EQ(names(build(profile, config, 2)), (std::vector<std::string>{"OUT1", "2"}));
}

TEST(DeviceInfo, ChannelLimitsPreferThePerChannelEntryAboveZero) {
  SCPIConfig profile;
  profile.Device.MaxVoltage = 30;
  profile.Device.MaxCurrent = 3;
  // Both lists differ in length from each other and one is shorter than the channel count, so a
  // missing entry is covered as well as a zero and a negative one.
  profile.Device.ChannelMaxVoltage = {0, 5};
  profile.Device.ChannelMaxCurrent = {-1, 0, 1.5};
  const DeviceInfo info = build(profile, defaults(), 3);
  ASSERT_EQ(info.Channels.size(), 3u);
  // Channel 1 has 0 and -1, so both device limits apply. Channel 2 takes its own 5 V, but its 0 A
  // entry falls back to 3 A. Channel 3 has no voltage entry and gets 30 V, with its own 1.5 A.
  const double expected[][2] = {{30, 3}, {5, 3}, {30, 1.5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info.Channels[i].Channel, i + 1);
    EXPECT_EQ(info.Channels[i].MaxVoltage, expected[i][0]) << i;
    EXPECT_EQ(info.Channels[i].MaxCurrent, expected[i][1]) << i;
    EXPECT_FALSE(info.Channels[i].VoltageFromSetup);
  }
  EXPECT_EQ(info.Channels[1].Label, "VDDQ");
  EXPECT_EQ(info.MaxVoltage, 30);
}

TEST(DeviceInfo, AnActiveSetupNamesItselfAndTightensTheLimits) {
  SCPIConfig profile;
  profile.Device.MaxVoltage = 30;
  profile.Device.ChannelMaxVoltage = {0, 0, 0};
  activeSetup setup;
  setup.File = "board.yaml";
  setup.Name = "Board";
  setup.Def.PowerOn = {"VDD", "wait 20 ms", "CH1"};
  setup.Def.Logging.Hours = 24;
  // The resolved steps are given by hand, next to the list they stand for. The order reported
  // later joins their channels step by step: 2 and 3 from VDD, then 1.
  setup.On = {{{2, 3}, 20, "VDD"}, {{1}, 0, "CH1"}};
  // Zero means no limit on either side. Channel 1 drops from 30 V to 5 V. Channel 2 keeps 30 V
  // because 40 V is looser, yet takes 0.5 A since the device sets no current limit. Channel 3
  // takes only the 2 A.
  setup.Limits = {{1, {5, 0, "max_voltage"}}, {2, {40, 0.5, "ovp"}}, {3, {0, 2, ""}}};
  Config config = defaults();
  // Differs from the 24 hours of the setup, so the check below proves that the setup's value wins
  // over the configuration's.
  config.Logging.DefaultHours = 2;
  DeviceInfoSources sources{.profile = profile, .config = config, .channels = 3, .setup = &setup};
  const DeviceInfo info = buildDeviceInfo(sources);

  EXPECT_EQ(info.SetupFile, "board.yaml");
  EXPECT_EQ(info.SetupName, "Board");
  EXPECT_TRUE(info.SetupOnSeq);
  EXPECT_FALSE(info.SetupOffSeq);
  EXPECT_EQ(info.SetupOnOrder, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(info.LogDefaultHours, 24);
  // A setup limit replaces the device's only where it is tighter.
  const struct {
    double maxV, maxA;
    bool fromSetupV, fromSetupA;
  } expected[] = {{5, 0, true, false}, {30, 0.5, false, true}, {30, 2, false, true}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(info.Channels[i].MaxVoltage, expected[i].maxV);
    EXPECT_EQ(info.Channels[i].MaxCurrent, expected[i].maxA);
    EXPECT_EQ(info.Channels[i].VoltageFromSetup, expected[i].fromSetupV);
    EXPECT_EQ(info.Channels[i].CurrentFromSetup, expected[i].fromSetupA);
  }

  // No power-on list: no order, even though "all on" switches every channel.
  setup.Def.PowerOn.clear();
  // sources holds a pointer to setup, so this second build sees the cleared list while setup.On
  // still has its steps.
  EXPECT_TRUE(buildDeviceInfo(sources).SetupOnOrder.empty());
}

TEST(DeviceInfo, CapabilitiesFollowTheTemplates) {
  // One of the two set templates is enough for canSet, while canSwitch needs both on and off. The
  // second case has a single space as its off command, which counts as missing.
  const struct {
    std::string setV, setI, on, off;
    bool canSet, canSwitch;
  } cases[] = {
      {"", "", "OUTP ON", "OUTP OFF", false, true},
      {"", "CURR {value}", "OUTP ON", " ", true, false},
      {"VOLT {value}", "", "", "OUTP OFF", true, false},
  };
  for (const auto& c : cases) {
    SCPIConfig profile;
    profile.SetVoltage = c.setV;
    profile.SetCurrent = c.setI;
    profile.OutputOn = c.on;
    profile.OutputOff = c.off;
    const DeviceInfo info = build(profile, defaults(), 1);
    EXPECT_EQ(info.CanSet, c.canSet) << c.setV << "|" << c.setI;
    EXPECT_EQ(info.CanSwitch, c.canSwitch) << c.on << "|" << c.off;
    EXPECT_FALSE(info.CanReadOutput);
    EXPECT_FALSE(info.CanReadMode);
  }
  SCPIConfig reads;
  reads.QueryOutputState = "OUTP?";
  reads.RegulationMode = RegulationDef{.Command = "STAT?"};
  const DeviceInfo info = build(reads, defaults(), 1);
  EXPECT_TRUE(info.CanReadOutput);
  EXPECT_TRUE(info.CanReadMode);
}

TEST(DeviceInfo, ProfileNameFallsBackToTheFileName) {
  SCPIConfig profile;
  // The fallback drops the directory but keeps the extension. A name of spaces only counts as
  // empty, and a real name is trimmed.
  profile.Source = "/opt/lab/devices/My_PSU.yaml";
  profile.Device.Name = "  ";
  EXPECT_EQ(build(profile, defaults(), 1).Profile, "My_PSU.yaml");
  profile.Device.Name = " Bench PSU ";
  EXPECT_EQ(build(profile, defaults(), 1).Profile, "Bench PSU");
}

TEST(DeviceInfo, ConfigurationDefaultsAndLabels) {
  Config config = defaults();
  config.UpdateIntervalSec = 86400;
  config.Nickname = "Lab 2";
  // The unset option must come out as its default, true for the e-mail at the end, whereas the
  // explicit false must survive.
  config.Logging = {0.5, std::nullopt, false};
  DeviceInfo info = build(SCPIConfig{}, config, 0);
  // Seconds become milliseconds: 86400 * 1000 = 86,400,000.
  EXPECT_EQ(info.IntervalMs, 86'400'000);
  EXPECT_EQ(info.Nickname, "Lab 2");
  EXPECT_EQ(info.Version, "8.0.0");
  EXPECT_EQ(info.Language, "en");
  EXPECT_EQ(info.IDN, "ACME,PSU,1,2");
  EXPECT_EQ(info.LogDefaultHours, 0.5);
  EXPECT_TRUE(info.LogEmailAtEnd);
  EXPECT_FALSE(info.LogOutputsOff);
  EXPECT_FALSE(info.SMTP);
  EXPECT_EQ(info.RailLabels, (std::vector<std::string>{"VDD1", "VDD2", "VDDQ", "VREF"}));

  // An empty list is not the same as an unset one: unset gives the four built-in labels checked
  // above, empty gives none.
  config.RailLabels = std::vector<std::string>{};
  config.SMTP = {"smtp.example.com", 587, "a@example.com", "", "", {"b@example.com"}};
  info = build(SCPIConfig{}, config, 0);
  EXPECT_TRUE(info.RailLabels.empty());
  EXPECT_TRUE(info.SMTP);
}

TEST(DeviceInfo, JsonCarriesEveryKeyThePageReads) {
  DeviceInfo info = build(SCPIConfig{}, defaults(), 1);
  const json j = info;
  for (const char* key :
       {"profile",         "idn",           "nickname",      "version",    "language",
        "channels",        "maxVoltage",    "maxCurrent",    "canSet",     "canSwitch",
        "canReadOutput",   "canReadMode",   "intervalMs",    "smtp",       "demo",
        "logDefaultHours", "logEmailAtEnd", "logOutputsOff", "railLabels", "setupFile",
        "setupName",       "setupOnSeq",    "setupOnOrder",  "setupOffSeq"})
    EXPECT_TRUE(j.contains(key)) << key;
  // Together with the loop this pins the exact key set: a key added to the summary fails here
  // until it is listed above.
  EXPECT_EQ(j.size(), 24u);
  EXPECT_EQ(j["channels"][0], (json{{"channel", 1},
                                    {"name", "CH1"},
                                    {"label", ""},
                                    {"maxVoltage", 0.0},
                                    {"maxCurrent", 0.0},
                                    {"voltageFromSetup", false},
                                    {"currentFromSetup", false}}));
  // With no setup the order is empty, and it must still be written as an array rather than null.
  EXPECT_TRUE(j["setupOnOrder"].is_array());
  EXPECT_TRUE(j["intervalMs"].is_number_integer());
}

// Goes through the running App instead of buildDeviceInfo, calling the operation by name as
// registered by bind(). This covers how the App gathers the sources from its configuration file.
TEST(DeviceInfo, TheApplicationReportsItsProfileConfigurationAndLanguage) {
  test::ProgramFolder folder;
  folder.writeConfig(
      "demo: true\nlanguage: de\nnickname: Bench\nchannels: 2\nchannel_labels: {2: VREF}\n");
  test::TestShell shell;
  Bridge bridge;
  AppOptions options;
  options.superviseConnection = false;
  auto app = std::make_unique<App>(bridge, std::move(options));
  app->bind(bridge.operations);
  app->startup(shell);

  auto called = bridge.operations.call("GetDeviceInfo", json::array());
  ASSERT_TRUE(called) << called.error().text();
  const json& info = *called;
  EXPECT_EQ(info["profile"], app->instrument().profile()->DisplayName());
  EXPECT_EQ(info["language"], "de");
  EXPECT_EQ(info["nickname"], "Bench");
  EXPECT_EQ(info["demo"], true);
  ASSERT_EQ(info["channels"].size(), 2u);
  // The label is keyed by channel number in the file, so channel 2 is found at index 1.
  EXPECT_EQ(info["channels"][1]["label"], "VREF");
  // The configuration names no interval, so this is the default of 5 seconds in milliseconds.
  EXPECT_EQ(info["intervalMs"], 5000);
}

}  // namespace
}  // namespace korvel
