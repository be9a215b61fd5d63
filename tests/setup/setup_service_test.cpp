// The setup service of a running App against the simulated supply served by
// scpi-sim on 127.0.0.1: what loading sends in which order, loading without a
// device, the remembered setup at the next start (nothing sent), unloading,
// saving the active file, creating from the present state, and the names the
// page may use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "measure/measure_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Texts = std::vector<std::string>;

// The path points into the build tree, so the scpi-sim tool has to be built before these tests
// run.
const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";
// Given to the simulator as well as to the App's configuration, so that both sides use the same
// command set.
constexpr const char* kProfile = "SCPI_HMP4040.yaml";

// The simulator starts at 5 V, 12 V, 3.3 V and 24 V. Channel 1 rises with an
// OVP, channel 2 falls with one, channel 3 stays and gets its OVP from the
// margin, channel 4 only has a label.
constexpr const char* kBoard = R"(# Test board
name: Board A
channels:
  1: { label: VCORE, voltage: 5.5, current: 0.5, ovp: 6.0 }
  2: { label: VIO, voltage: 3.3, current: 0.2, ovp: 3.8 }
  3: { label: VAUX, voltage: 3.3 }
  4: { label: SPARE }
power_on: [VCORE, wait 20 ms, VIO]
)";

// Each test picks its own order of writeSetup, startOn and connect. The order matters: a
// remembered setup must be on disk before startOn, and without connect the App stays offline.
struct SetupServiceTest : test::CycleFixture {
  // The configuration is written before the App is built, because startup reads it. extraConfig is
  // appended as it stands, so it has to be complete top-level YAML lines.
  void startOn(int port, const std::string& extraConfig = "") {
    folder.writeConfig(test::ethernetConfig(port, kProfile) + extraConfig);
    AppOptions options;
    options.timeScale = 0.01;
    // Several tests compare the exact list of commands sent or expect it to be empty. Supervision
    // is off here, and monitoring below, so that no background traffic gets into that list.
    options.superviseConnection = false;
    options.superviseWarnings = false;
    app = std::make_unique<App>(bridge, options);
    app->startup(shell);
    app->measurement().setMonitoringQuietly(false);
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on without a
  // device and fails in its own checks.
  void connect() {
    auto connected = app->connection().connectAndIdentify();
    ASSERT_TRUE(connected) << connected.error().text();
  }
  fs::path setupFile(const std::string& name) const { return folder / "profiles" / name; }
  // Creates the folder itself, so it also works before startOn, when nothing has been seeded yet.
  void writeSetup(const std::string& name, const std::string& text) const {
    fs::create_directories(folder / "profiles");
    folder.write("profiles/" + name, text);
  }
  // Reads the file from disk on each call, so the tests see what was really stored and not what
  // the App holds in memory.
  std::string configText() const { return test::readFile(folder / "config.yaml"); }
  SetupService& setups() { return app->setups(); }
};

// True for lines that change the supply. Queries, the channel selection and *CLS do not count:
// “VOLTage 5.500” is a set command, “VOLTage?” and “INSTrument:NSELect 1” are not. Switching an
// output would count too.
bool isSetCommand(const std::string& line) {
  return !line.ends_with('?') && !line.starts_with("INSTrument:NSELect") && line != "*CLS";
}

TEST_F(SetupServiceTest, LoadSendsTheSetpointsInASafeOrderAndRemembersTheSetup) {
  test::ScpiSimProcess sim(kScpiSim, kProfile);
  startOn(sim.port());
  connect();
  writeSetup("board.yaml", kBoard);
  // Drops the traffic of connecting, so that the log starts with the first command of the load.
  app->instrument().supply().ClearLog();

  const SetupLoadResult result = setups().LoadSetup("board.yaml");
  EXPECT_TRUE(result.OK) << result.Message;
  EXPECT_TRUE(result.Sent);
  EXPECT_EQ(result.Message, "Profile “Board A” loaded, setpoints sent. Outputs unchanged.");
  EXPECT_TRUE(result.Errors.empty());
  // The check's warnings, then the OVP levels loading chose.
  EXPECT_THAT(result.Warnings,
              ElementsAre("power_on does not name CH3, CH4 – these channels are switched last.",
                          "CH3: overvoltage protection set to 3.7 V automatically (nominal + "
                          "ovp_margin)."));

  const Texts wire = sent();
  // The present setpoints first, then channel by channel.
  const Texts readBefore(wire.begin(), wire.begin() + 12);
  // Twelve lines are four channels with three each: select, read voltage, read current. Loading
  // needs the present voltage to tell a rising channel from a falling one, which decides the order
  // below.
  EXPECT_THAT(readBefore,
              ElementsAre("INSTrument:NSELect 1", "VOLTage?", "CURRent?", "INSTrument:NSELect 2",
                          "VOLTage?", "CURRent?", "INSTrument:NSELect 3", "VOLTage?", "CURRent?",
                          "INSTrument:NSELect 4", "VOLTage?", "CURRent?"));
  const Texts loading(wire.begin() + 12, wire.end());
  // The order keeps the protection from tripping. On channel 1, 5.5 V could exceed the old level,
  // so the new one goes first, in a transaction of its own, which is why the channel is selected
  // twice. On channel 2, a level of 3.8 V would trip while 12 V is still set, so the voltage falls
  // first. Each value is read back after it is set. Channel 3 gets no current command because the
  // file names none, and channel 4 gets nothing at all.
  EXPECT_THAT(loading,
              ElementsAre(
                  // Rising from 5 V: the new OVP goes alone, before the voltage.
                  "INSTrument:NSELect 1", "VOLTage:PROTection 6.0", "VOLTage:PROTection?",
                  "INSTrument:NSELect 1", "VOLTage 5.500", "VOLTage?", "CURRent 0.500", "CURRent?",
                  // Falling from 12 V: one transaction, voltage before OVP.
                  "INSTrument:NSELect 2", "VOLTage 3.300", "VOLTage?", "CURRent 0.200", "CURRent?",
                  "VOLTage:PROTection 3.8", "VOLTage:PROTection?",
                  // Not rising: voltage, then the OVP from the margin.
                  "INSTrument:NSELect 3", "VOLTage 3.300", "VOLTage?", "VOLTage:PROTection 3.7",
                  "VOLTage:PROTection?"));
  // Outputs are never switched by loading.
  for (const std::string& line : wire) EXPECT_FALSE(line.starts_with("OUTPut")) << line;

  ASSERT_TRUE(setups().active());
  EXPECT_EQ(setups().active()->File, "board.yaml");
  EXPECT_THAT(configText(), HasSubstr("active_profile: \"board.yaml\""));
  const auto notices = test::noticesWithCode(*app, "setup");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().Level, NoticeLevel::Info);
  EXPECT_EQ(notices.back().Text, result.Message);

  // The device summary follows: labels, the tighter limits, the power-on order.
  ASSERT_TRUE(events.waitFor("profile", [](const std::vector<nlohmann::json>& infos) {
    // The event may arrive after LoadSetup has returned, so the test waits for it. The list can
    // still be empty on an early call, and back() must not be reached then.
    return !infos.empty() && infos.back()["setupFile"] == "board.yaml";
  }));
  const DeviceInfo info = app->deviceInfo().GetDeviceInfo();
  EXPECT_EQ(info.SetupName, "Board A");
  // The board file has a power_on list but no power_off list.
  EXPECT_TRUE(info.SetupOnSeq);
  EXPECT_FALSE(info.SetupOffSeq);
  // power_on names only VCORE and VIO, channels 1 and 2; the unnamed channels 3 and 4 follow at
  // the end.
  EXPECT_EQ(info.SetupOnOrder, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(info.Channels[0].Label, "VCORE");
  // The limit comes from the protection level, not from the setpoint: 6.0 V for channel 1 although
  // it is set to 5.5 V, and the automatic 3.7 V for channel 3. Channel 4 has no voltage in the
  // file and keeps the device's 32.05 V.
  EXPECT_EQ(info.Channels[0].MaxVoltage, 6.0);
  EXPECT_TRUE(info.Channels[0].VoltageFromSetup);
  EXPECT_EQ(info.Channels[2].MaxVoltage, 3.7);
  EXPECT_EQ(info.Channels[3].MaxVoltage, 32.05);
  EXPECT_FALSE(info.Channels[3].VoltageFromSetup);
}

TEST_F(SetupServiceTest, RefusedLoadsChangeNothing) {
  test::ScpiSimProcess sim(kScpiSim, kProfile);
  startOn(sim.port());
  connect();
  // Holds two independent mistakes, and both must be reported in one go, in channel order.
  writeSetup("broken.yaml", "channels:\n  1: { voltage: -1 }\n  7: {}\n");
  writeSetup("syntax.yaml", "channels: [\n");
  const struct {
    std::string file;
    // An empty text means that the wording is left open; the loop then only asks for some message.
    std::string message;
    Texts errors;
  } cases[] = {
      {"broken.yaml",
       "The profile contains errors and was not loaded.",
       {"CH1: voltage must not be negative.", "CH7: the device has only 4 channels."}},
      {"syntax.yaml", "", {}},
      {"missing.yaml", "", {}},
      // Only names inside the setup folder are taken from the page.
      {"../config.yaml", "Please enter a file name without folder, ending in .yaml.", {}},
      {(folder / "profiles" / "broken.yaml").string(),
       "Please enter a file name without folder, ending in .yaml.",
       {}},
  };
  // The cases share one App, so the log is cleared each time and a refused load must also leave
  // nothing behind for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    app->instrument().supply().ClearLog();
    const SetupLoadResult result = setups().LoadSetup(c.file);
    EXPECT_FALSE(result.OK);
    EXPECT_FALSE(result.Sent);
    if (!c.message.empty()) {
      EXPECT_EQ(result.Message, c.message);
    }
    EXPECT_FALSE(result.Message.empty());
    EXPECT_EQ(result.Errors, c.errors);
    // Not even the queries for the present setpoints may go out: the file is checked before the
    // device is touched.
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(setups().active());
    EXPECT_THAT(configText(), ::testing::Not(HasSubstr("active_profile")));
  }
  EXPECT_THAT(setups().LoadSetup("syntax.yaml").Message, HasSubstr("line 2"));
  EXPECT_FALSE(setups().GetSetupText("/etc/passwd").Error.empty());
  EXPECT_TRUE(setups().GetSetupText("/etc/passwd").Text.empty());
}

TEST_F(SetupServiceTest, LoadWithoutADeviceActivatesAndLoadingAgainSends) {
  test::ScpiSimProcess sim(kScpiSim, kProfile);
  startOn(sim.port());
  writeSetup("board.yaml", kBoard);

  const SetupLoadResult offline = setups().LoadSetup("board.yaml");
  // OK means that the setup became active; whether the device received anything is told by Sent
  // alone.
  EXPECT_TRUE(offline.OK);
  EXPECT_FALSE(offline.Sent);
  EXPECT_EQ(offline.Message,
            "Profile “Board A” loaded – no device connected, setpoints were not sent. Load it "
            "again after connecting.");
  ASSERT_TRUE(setups().active());
  EXPECT_THAT(configText(), HasSubstr("active_profile: \"board.yaml\""));

  connect();
  // Loading the setup that is already active must not be skipped, as this is how the setpoints
  // reach a device connected later.
  const SetupLoadResult online = setups().LoadSetup("board.yaml");
  EXPECT_TRUE(online.OK) << online.Message;
  EXPECT_TRUE(online.Sent);
  const auto values = app->setpoints().GetChannelSetValues();
  ASSERT_EQ(values.size(), 4u);
  // The list counts from 0, so values[0] is channel 1 and values[1] is channel 2.
  EXPECT_DOUBLE_EQ(values[0].voltage, 5.5);
  EXPECT_DOUBLE_EQ(values[1].current, 0.2);
}

TEST_F(SetupServiceTest, TheRememberedSetupIsActiveAfterARestartWithoutSendingAnything) {
  test::ScpiSimProcess sim(kScpiSim, kProfile);
  writeSetup("board.yaml", kBoard);
  startOn(sim.port(), "active_profile: board.yaml\n");
  // Checked before and after connecting: the setup is active without a device, and identifying the
  // device must not drop it.
  ASSERT_TRUE(setups().active());
  connect();
  ASSERT_TRUE(setups().active());
  EXPECT_EQ(setups().active()->Name, "Board A");
  // The log is not cleared in this test, so it covers both start-up and connecting. Reading from
  // the device is allowed, hence the filter instead of an empty log.
  for (const std::string& line : sent()) EXPECT_FALSE(isSetCommand(line)) << line;
  EXPECT_EQ(app->labels().channelLabel(2), "VIO");
  for (const Notice& notice : test::noticesWithCode(*app, "setup"))
    EXPECT_NE(notice.Level, NoticeLevel::Warn) << notice.Text;

  // Unloading forgets it; the labels come from the settings again.
  const ActionResult unloaded = setups().UnloadSetup();
  EXPECT_TRUE(unloaded.OK);
  EXPECT_FALSE(setups().active());
  // The key stays in the file with an empty value; it is not removed.
  EXPECT_THAT(configText(), HasSubstr("active_profile: \"\""));
  EXPECT_EQ(app->labels().channelLabel(2), "");
  EXPECT_EQ(test::noticesWithCode(*app, "setup").back().Text,
            "Profile unloaded – labels from the settings, ALL ON/OFF without sequence.");
}

TEST_F(SetupServiceTest, ARememberedSetupThatIsGoneOrBrokenIsNotActiveAndSaysSo) {
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: the file is missing
    std::string reason;
  } cases[] = {
      {"gone", std::nullopt, "no such file"},
      {"broken", "channels:\n  1: { voltage: 99 }\n",
       "CH1: voltage 99 V exceeds the device limit of 32.05 V."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScpiSimProcess sim(kScpiSim, kProfile);
    // Clears what the previous round left, including the examples seeded at its start, so that the
    // “gone” case really has no board.yaml.
    fs::remove_all(folder / "profiles");
    if (c.text) writeSetup("board.yaml", *c.text);
    startOn(sim.port(), "active_profile: board.yaml\n");
    connect();
    EXPECT_FALSE(setups().active());
    const auto notices = test::noticesWithCode(*app, "setup");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().Level, NoticeLevel::Warn);
    EXPECT_THAT(notices.back().Text, HasSubstr("Profile board.yaml is no longer active: "));
    // Both sides are lowered because the reason for a missing file may come from the system with a
    // capital letter, as in “No such file or directory”.
    EXPECT_THAT(text::toLower(notices.back().Text), HasSubstr(text::toLower(c.reason)));
    for (const std::string& line : sent()) EXPECT_FALSE(isSetCommand(line)) << line;
    // Still remembered: fixing the file brings it back at the next start.
    EXPECT_THAT(configText(), HasSubstr("active_profile: board.yaml"));
    // The App is a member of the fixture while the simulator lives only for this round, so the App
    // has to be shut down and destroyed before the simulator goes.
    app->shutdown();
    app.reset();
  }
}

TEST_F(SetupServiceTest, SavingTheActiveFileAppliesAValidVersionOnly) {
  test::ScpiSimProcess sim(kScpiSim, kProfile);
  writeSetup("board.yaml", kBoard);
  startOn(sim.port(), "active_profile: board.yaml\n");
  connect();
  app->instrument().supply().ClearLog();

  // VAUX does not occur in power_on, so renaming it leaves the sequence valid and the new text can
  // be applied.
  std::string renamed = kBoard;
  renamed.replace(renamed.find("VAUX"), 4, "VDDQ");
  const SetupSaveResult saved = setups().SaveSetupText({"board.yaml", "", renamed});
  EXPECT_TRUE(saved.OK) << saved.Message;
  EXPECT_TRUE(saved.Applied);
  EXPECT_EQ(saved.Message,
            "board.yaml saved (previous version kept as .bak). Labels, sequences and e-mail "
            "apply at once; setpoints are sent with the next “Load”.");
  EXPECT_EQ(app->labels().channelLabel(3), "VDDQ");
  EXPECT_EQ(test::readFile(setupFile("board.yaml.bak")), kBoard);

  // Inserting ahead of power_on puts the line at the end of the channels map. A fifth channel does
  // not exist on this supply, so the text is still valid YAML but fails the check.
  std::string broken5 = renamed;
  broken5.insert(broken5.find("power_on"), "  5: { label: X }\n");
  const SetupSaveResult broken = setups().SaveSetupText({"board.yaml", "", broken5});
  // OK says that the file was written, Applied that its content became active. A faulty text is
  // saved all the same, so the file and the active setup differ until it is mended.
  EXPECT_TRUE(broken.OK);
  EXPECT_FALSE(broken.Applied);
  EXPECT_THAT(broken.Message, HasSubstr("The loaded profile now contains errors – the previous "
                                        "version stays active until fixed."));
  EXPECT_FALSE(broken.Check.OK);
  EXPECT_EQ(test::readFile(setupFile("board.yaml")), broken5);
  // Still the label from the first save, which was the last valid version.
  EXPECT_EQ(app->labels().channelLabel(3), "VDDQ");
  // Saving never sends setpoints.
  for (const std::string& line : sent()) EXPECT_FALSE(isSetCommand(line)) << line;

  // Names from the page stay in the setup folder.
  const SetupSaveResult outside = setups().SaveSetupText({"../config.yaml", "", kBoard});
  EXPECT_FALSE(outside.OK);
  EXPECT_EQ(outside.Message, "Please enter a file name without folder, ending in .yaml.");
}

TEST_F(SetupServiceTest, NewFromThePresentStateIsWrittenButNotLoaded) {
  test::ScpiSimProcess sim(kScpiSim, kProfile);
  // The labels cover three cases for the sequences: channels 1 and 2 share one, channel 3 has
  // none, and channel 4 has its own.
  startOn(sim.port(), "channel_labels: {1: VDD1, 2: VDD1, 4: VREF}\n");
  connect();

  const SetupSaveResult created = setups().NewSetupFromCurrent("bench now");
  ASSERT_TRUE(created.OK) << created.Message;
  EXPECT_EQ(created.File, "bench now.yaml");
  EXPECT_TRUE(created.Check.OK);
  EXPECT_FALSE(setups().active());
  const std::string text = test::readFile(setupFile("bench now.yaml"));
  EXPECT_THAT(text, HasSubstr("name: \"bench now\"\ndevice: \"HAMEG HMP4040\"\n"));
  // The values are the simulator's starting setpoints, written without trailing zeros. The missing
  // label of channel 3 is written as an empty string.
  EXPECT_THAT(text, HasSubstr("  1: { label: \"VDD1\", voltage: 5, current: 1 }\n"
                              "  2: { label: \"VDD1\", voltage: 12, current: 0.5 }\n"
                              "  3: { label: \"\", voltage: 3.3, current: 2 }\n"));
  // Steps are made per label, not per channel: VDD1 appears once for channels 1 and 2, and the
  // unlabelled channel 3 is named CH3. Four channels thus give three steps, and power_off below is
  // the same list reversed.
  EXPECT_THAT(text, HasSubstr("power_on:\n  - VDD1\n  - wait 20 ms\n  - CH3\n  - wait 20 ms\n"
                              "  - VREF\n"));
  EXPECT_THAT(text, HasSubstr("power_off:\n  - VREF\n  - wait 20 ms\n  - CH3\n  - wait 20 ms\n"
                              "  - VDD1\n"));
  // An existing name is never overwritten.
  EXPECT_EQ(setups().NewSetupFromCurrent("bench now.yaml").Message,
            "bench now.yaml already exists in the profile folder.");

  // The menu lists it with its name and description.
  const SetupList list = setups().ListSetups();
  // The last argument is a projection, so the entries are compared by their File field.
  const auto it = std::ranges::find(list.Items, "bench now.yaml", &SetupEntry::File);
  ASSERT_NE(it, list.Items.end());
  EXPECT_EQ(it->Error, "");
  EXPECT_FALSE(it->Active);
}

TEST_F(SetupServiceTest, StartUpSeedsTheExamplesOnceWithANotice) {
  // No simulator runs and connect is not called: seeding at start-up needs no device, so the port
  // is never used for anything the test checks.
  startOn(1);
  const auto seeded = test::noticesWithCode(*app, "setup");
  // One notice covers all created files, with their number in the text.
  ASSERT_EQ(seeded.size(), 1u);
  EXPECT_EQ(seeded[0].Level, NoticeLevel::Info);
  EXPECT_THAT(seeded[0].Text, HasSubstr("10 example profiles created in "));
  EXPECT_TRUE(fs::exists(setupFile("Beispiel_DDR4-Board.yaml")));
  // The folder also holds the ledger, which must not appear as a setup in the list.
  EXPECT_EQ(setups().ListSetups().Items.size(), 10u);
}

}  // namespace
}  // namespace korvel
