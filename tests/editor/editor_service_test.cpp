// The device tab's operations through the bridge of a running App: opening
// profile files, saving with its refusals and backups, and, against scpi-sim
// over TCP, trying queries and putting a saved active profile into force.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/embedded.hpp"
#include "platform/paths.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_run.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The directory is a string literal from the build, joined to the rest by the compiler.
const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

// The name must be that of an embedded device file, because the lookup result is dereferenced
// directly.
std::string shipped(std::string_view name) {
  return std::string(*embedded::find("devices/" + std::string(name)));
}

struct EditorTest : test::AppTest {
  test::FakeRun run;  // outlives the App's loops: TearDown shuts them down first

  // The config file has to exist before the App is built and started, and the operations are bound
  // before startup. Monitoring and warning supervision are turned off whatever the caller passes,
  // which keeps their queries out of the traffic the tests examine. Connection supervision stays
  // the caller's choice.
  void start(const std::string& config, AppOptions options = {}) {
    folder.writeConfig(config);
    options.monitorAtStart = false;
    options.superviseWarnings = false;
    app = std::make_unique<App>(bridge, std::move(options));
    app->bind(bridge.operations);
    app->startup(shell);
  }
  // The request becomes the single element of the argument array, as the bridge call takes a list
  // of arguments.
  json save(json request) { return call("SaveProfile", json::array({std::move(request)})); }
  fs::path devices() const { return deviceDir(); }
};

// --- files: no instrument ---

struct EditorFiles : EditorTest {
  // With connection supervision off the App stays unconnected, so these tests need no peer.
  void SetUp() override {
    AppOptions options;
    options.superviseConnection = false;
    start("interface: ETHERNET\nscpi_config_file: auto\n", options);
  }
};

TEST_F(EditorFiles, OpensTheActiveProfileAndListsEveryProfileFile) {
  folder.write("devices/zz_broken.yaml", "device:\n  name: [\n");
  // An empty name asks for the profile in use.
  const json info = call("GetProfileForEdit", json::array({""}));
  // Without a device the generic profile is in use.
  EXPECT_EQ(info["file"], "config_scpi.yaml");
  EXPECT_TRUE(info["active"]);
  EXPECT_TRUE(info["writable"]);
  EXPECT_EQ(info["text"], shipped("config_scpi.yaml"));
  EXPECT_TRUE(info["check"]["ok"]);
  EXPECT_EQ(info["check"]["form"]["name"], "Generic SCPI");
  EXPECT_EQ(info["commandKeys"].size(), 16u);
  EXPECT_EQ(info["commandKeys"][0], "read_idn");
  EXPECT_EQ(info["deviceFolder"], devices().string());
  EXPECT_FALSE(info["connected"]);
  std::vector<std::string> files;
  for (const json& e : info["files"]) files.push_back(e["file"]);
  // The order is not plain byte order, which would put the capital S before the small c. The index
  // checks below rely on this order: 1 is the HMP4040 and 6 the broken file.
  EXPECT_EQ(files, (std::vector<std::string>{"config_scpi.yaml", "SCPI_HMP4040.yaml",
                                             "SCPI_KEITHLEY_2230G.yaml", "SCPI_KEYSIGHT_DC.yaml",
                                             "SCPI_RIGOL_DP1116A.yaml",
                                             "SCPI_SIGLENT_SPD3303x.yaml", "zz_broken.yaml"}));
  EXPECT_EQ(info["files"][1]["name"], "HAMEG HMP4040");
  EXPECT_EQ(info["files"][6]["name"], "zz_broken.yaml");  // listed so that it can be mended

  // A broken file opens with its error and line.
  const json broken = call("GetProfileForEdit", json::array({"zz_broken.yaml"}));
  EXPECT_FALSE(broken["active"]);
  EXPECT_FALSE(broken["check"]["ok"]);
  EXPECT_EQ(broken["check"]["line"], 3);

  // A file elsewhere is appended to the list and may only be saved under a new name.
  const fs::path outside = folder.write("elsewhere/mine.yaml", "device:\n  name: \"Mine\"\n");
  const json other = call("GetProfileForEdit", json::array({outside.string()}));
  EXPECT_EQ(other["files"].back()["name"], "Mine");
  EXPECT_EQ(other["files"].back()["path"], outside.string());
  EXPECT_FALSE(other["writable"]);
  // A file that cannot be opened yields an error naming it and no check result at all, unlike the
  // broken file, which has a check with ok set to false.
  const json missing = call("GetProfileForEdit", json::array({"nope.yaml"}));
  EXPECT_NE(missing["error"].get<std::string>().find("nope.yaml"), std::string::npos);
  EXPECT_FALSE(missing.contains("check"));
}

TEST_F(EditorFiles, AnEmptyFolderSaysSo) {
  // Empties the folder but leaves it in place; a missing folder is a different case.
  for (const auto& entry : fs::directory_iterator(devices())) fs::remove(entry.path());
  const json info = call("GetProfileForEdit", json::array({""}));
  EXPECT_EQ(info["error"],
            "There is no YAML file in the profile folder " + devices().string() + ".");
  EXPECT_TRUE(info["files"].empty());
}

TEST_F(EditorFiles, SavesWithABackupAndRefusesWhatWouldGoWrong) {
  const std::string hmp = shipped("SCPI_HMP4040.yaml");
  const fs::path target = devices() / "SCPI_HMP4040.yaml";

  // From the form: only the changed line differs; the old text is the backup.
  json form = call("CheckProfileText", json::array({hmp}))["form"];
  // One field of the form is changed while the text sent along remains the old one; the save has
  // to merge the two. The loaded entry carries the text as it was opened, for comparison with the
  // file on disk.
  form["maxVoltage"] = 30;
  json saved = save({{"file", "SCPI_HMP4040.yaml"},
                     {"saveAs", ""},
                     {"text", hmp},
                     {"form", form},
                     {"loaded", hmp}});
  ASSERT_TRUE(saved["ok"]) << saved.dump();
  EXPECT_EQ(saved["message"], "SCPI_HMP4040.yaml saved (previous version kept as .bak).");
  EXPECT_FALSE(saved["applied"]);
  std::string want = hmp;
  // The 18 characters are the length of the old entry, key and value: 13 for the key with colon
  // and blank, 5 for 32.05.
  want.replace(want.find("max_voltage: 32.05"), 18, "max_voltage: 30");
  EXPECT_EQ(test::readFile(target), want);
  EXPECT_EQ(test::readFile(target.string() + ".bak"), hmp);
  EXPECT_EQ(saved["check"]["form"]["maxVoltage"], 30);

  // The same text again is not rewritten.
  struct stat before {};
  ::stat(target.c_str(), &before);
  saved = save({{"file", "SCPI_HMP4040.yaml"}, {"saveAs", ""}, {"text", want}});
  EXPECT_TRUE(saved["ok"]);
  EXPECT_EQ(saved["message"], "No change – file not rewritten.");
  struct stat after {};
  ::stat(target.c_str(), &after);
  // Putting a new file in place of the old one would give another inode number, so an equal number
  // backs up what the message says.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Save as: CRLF and a missing last line break are mended.
  saved = save({{"file", "SCPI_HMP4040.yaml"},
                {"saveAs", " Lab PSU.yml "},
                {"text", "device:\r\n  name: \"Lab\""}});
  ASSERT_TRUE(saved["ok"]) << saved.dump();
  // The blanks around the entered name are trimmed, the one inside is kept, and .yml is accepted
  // as well as .yaml.
  EXPECT_EQ(saved["file"], "Lab PSU.yml");
  EXPECT_EQ(test::readFile(devices() / "Lab PSU.yml"), "device:\n  name: \"Lab\"\n");
  // There was no earlier version under this name, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(devices() / "Lab PSU.yml.bak"));

  struct Case {
    std::string_view what;
    json request;
    std::string message;
    // Names of the inputs to be marked in the editor; empty when the refusal concerns the file as
    // a whole.
    std::vector<std::string> fields;
  };
  const fs::path outside = folder.write("elsewhere/mine.yaml", "device:\n  name: \"Mine\"\n");
  json badForm = form;
  // The error names the input reg.ccBit, not the JSON path regulation.ccBit.
  badForm["regulation"]["ccBit"] = 63;
  // Some cases build on the saves above. The existing name is the Lab PSU.yml just created. The
  // changed-on-disk case claims the shipped text as loaded while the file already holds the
  // version with 30. The invalid form is sent with the current text and without loaded, so the
  // form is what gets refused.
  const Case cases[] = {
      {"folder in the name",
       {{"saveAs", "../x.yaml"}, {"text", hmp}},
       "Please enter a file name without folder, ending in .yaml.",
       {"saveAs"}},
      {"backslash",
       {{"saveAs", "a\\b.yaml"}, {"text", hmp}},
       "Please enter a file name without folder, ending in .yaml.",
       {"saveAs"}},
      {"wrong ending",
       {{"saveAs", "x.txt"}, {"text", hmp}},
       "Please enter a file name without folder, ending in .yaml.",
       {"saveAs"}},
      {"existing name",
       {{"saveAs", "Lab PSU.yml"}, {"text", hmp}},
       "Lab PSU.yml already exists in the profile folder.",
       {"saveAs"}},
      {"outside the folder",
       {{"file", outside.string()}, {"text", hmp}},
       outside.string() +
           " is outside the profile folder and not used by config.yaml – please use “Save as…”.",
       {}},
      {"syntax error",
       {{"file", "x.yaml"}, {"saveAs", "new.yaml"}, {"text", "a: [\n"}},
       "Not saved – YAML error: line 2: end of sequence flow not found",
       {}},
      {"changed on disk",
       {{"file", "SCPI_HMP4040.yaml"}, {"text", hmp}, {"loaded", hmp}},
       "SCPI_HMP4040.yaml was changed on disk since it was opened – reload it, or save under "
       "another name.",
       {}},
      {"invalid form",
       {{"file", "SCPI_HMP4040.yaml"}, {"text", want}, {"form", badForm}},
       "Please correct the marked fields.",
       {"reg.ccBit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    json request = c.request;
    // Fills in the plain text entries a case leaves out. The entries form and loaded stay absent,
    // since a save without them is a valid request of its own.
    for (const char* key : {"file", "saveAs", "text"})
      if (!request.contains(key)) request[key] = "";
    const json r = save(request);
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["fields"], json(c.fields));
  }
  // After all the refusals the new file does not exist, and both existing files still have their
  // earlier content.
  EXPECT_FALSE(fs::exists(devices() / "new.yaml"));
  EXPECT_EQ(test::readFile(target), want);
  EXPECT_EQ(test::readFile(outside), "device:\n  name: \"Mine\"\n");
}

TEST_F(EditorFiles, AFieldThatCannotBeChangedSafelyIsNamed) {
  // The value 30 stands under limits and device.max_voltage merely refers to it. Writing 20 at the
  // anchor would change limits too, so the form is refused for this field.
  const std::string text = "limits: &v 30\ndevice:\n  max_voltage: *v\n";
  json form = call("CheckProfileText", json::array({text}))["form"];
  form["maxVoltage"] = 20;
  const json r = call("ApplyProfileForm", json::array({text, form}));
  EXPECT_EQ(r["fields"], json::array({"maxVoltage"}));
  EXPECT_EQ(r["error"],
            "device.max_voltage cannot be changed in the form: the file takes its value from "
            "another place (an alias). Please change it in the YAML view.");
  // No text comes back with a refusal, so there is no partly changed version to take over.
  EXPECT_EQ(r["text"], "");
}

TEST_F(EditorFiles, TheActiveProfileIsNotSavedDuringALoggingRunAndIsReappliedAfterwards) {
  // The fake stands in for the logging run; its active flag is what the save is checked against.
  app->measurement().setRunGuard(&run);
  // The added comment line makes the text differ from the file, so the save cannot end early as
  // unchanged.
  const std::string text = shipped("config_scpi.yaml") + "# noted\n";
  run.active = true;
  json r = save({{"file", "config_scpi.yaml"}, {"saveAs", ""}, {"text", text}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["message"], "The active profile cannot be saved while logging is running.");
  // Another file may be saved meanwhile.
  EXPECT_TRUE(save({{"file", "config_scpi.yaml"}, {"saveAs", "copy.yaml"}, {"text", text}})["ok"]);

  run.active = false;
  // Repeats the refused request unchanged; the ended run is the one difference.
  r = save({{"file", "config_scpi.yaml"}, {"saveAs", ""}, {"text", text}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["applied"]);
  EXPECT_FALSE(r["reconnecting"]);  // nothing was connected
  EXPECT_TRUE(r["message"].get<std::string>().ends_with(" Active profile applied, reconnecting."));
  EXPECT_TRUE(events.waitFor("profile", [](const std::vector<json>& all) { return !all.empty(); }));
}

TEST_F(EditorFiles, AnUnusableDeviceFolderFailsTheSaveAndWritesNothing) {
  // A plain file where the folder belongs makes writing fail even for root, which withdrawn
  // permissions would not.
  fs::remove_all(devices());
  folder.write("devices", "a file where the folder should be");
  const json r = save({{"file", ""}, {"saveAs", "new.yaml"}, {"text", "device:\n  name: N\n"}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_NE(r["message"].get<std::string>().find("devices"), std::string::npos) << r.dump();
  EXPECT_EQ(test::readFile(devices()), "a file where the folder should be");
}

// Uses the base fixture, because the path of the profile has to be in the config before the App
// starts. The same location is refused in the test above, where config.yaml does not name the
// file.
TEST_F(EditorTest, TheConfiguredProfileMayBeSavedWhereverItLies) {
  const fs::path mine = folder.write("elsewhere/mine.yaml", "device:\n  name: \"Mine\"\n");
  AppOptions options;
  options.superviseConnection = false;
  start("interface: ETHERNET\nscpi_config_file: \"" + mine.string() + "\"\n", options);
  const json info = call("GetProfileForEdit", json::array({""}));
  // A profile outside the device folder is identified by its full path instead of its bare name.
  EXPECT_EQ(info["file"], mine.string());
  EXPECT_TRUE(info["active"]);
  EXPECT_TRUE(info["writable"]);
  const json r =
      save({{"file", mine.string()}, {"saveAs", ""}, {"text", "device:\n  name: \"Ours\"\n"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["applied"]);
  // The profile in use is exchanged by the save itself, although no instrument is connected.
  EXPECT_EQ(app->instrument().profile()->DisplayName(), "Ours");
  EXPECT_EQ(test::readFile(mine.string() + ".bak"), "device:\n  name: \"Mine\"\n");
}

// --- against scpi-sim over TCP ---

std::string simConfig(int port, std::string_view profile) {
  // The 400 ms reappear in the message for an unanswered query, so the two have to be changed
  // together.
  return "interface: ETHERNET\n"
         "timeout_ms: 400\n"
         "scpi_config_file: \"" +
         std::string(profile) +
         "\"\n"
         "ethernet:\n"
         "  ip: 127.0.0.1\n"
         "  port: " +
         std::to_string(port) + "\n";
}

struct EditorOnSim : EditorTest {
  // Started when the fixture is constructed, ahead of SetUp, so its port is known when the config
  // is written.
  test::ScpiSimProcess sim{kScpiSim, "SCPI_HMP4040.yaml"};
  std::string profile;  // the text of devices/lab.yaml, the active profile

  void SetUp() override {
    profile = shipped("SCPI_HMP4040.yaml");
    // Replacing zero characters inserts the line in front of max_current. The *CLS serves as a
    // marker in the traffic that shows when the init commands were sent.
    profile.replace(profile.find("  max_current:"), 0, "  init_commands: [\"*CLS\"]\n");
    folder.write("devices/lab.yaml", profile);
    start(simConfig(sim.port(), "lab.yaml"));
    ASSERT_TRUE(connected(0));
    // After connecting, the output states of the four channels are read;
    // the tests look at the traffic that follows.
    ASSERT_TRUE(
        test::eventually([&] { return std::ranges::count(sentSince(0), "OUTPut:STATe?") >= 4; }));
  }
  // Looks at the latest event alone, so a connection that has since been lost does not count. The
  // reconnect counter tells a new connection from the first: 0 after SetUp, 1 after the profile
  // has been reapplied.
  bool connected(int reconnects) {
    return events.waitFor("connection", [&](const std::vector<json>& all) {
      return !all.empty() && all.back()["state"] == "connected" &&
             all.back()["reconnects"] == reconnects;
    });
  }
  // The start is an index into the log, usually its size noted before the action; after ClearLog
  // it is 0. Entries marked >> are the ones sent.
  std::vector<std::string> sentSince(std::size_t from) const {
    std::vector<std::string> out;
    // Works on a copy, so lines logged by the running App meanwhile do not disturb the loop.
    const auto log = app->instrument().supply().GetLog();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i].Direction == ">>") out.push_back(log[i].Content);
    return out;
  }
  // An empty text stands for the active profile, which lets most calls leave it out. The key tells
  // which command of the profile the template belongs to, and channel 0 means that none is chosen.
  json tryIt(std::string_view templ, std::string_view key, int channel, std::string text = {}) {
    if (text.empty()) text = profile;
    return call(
        "TryProfileCommand",
        json::array({{{"text", text}, {"template", templ}, {"channel", channel}, {"key", key}}}));
  }
};

TEST_F(EditorOnSim, TriesAQueryOnTheChannelItNamesAndNothingElse) {
  auto& supply = app->instrument().supply();
  // Marks the end of the log, so that later checks see just the traffic from here on.
  std::size_t mark = supply.GetLog().size();
  json r = tryIt("MEASure:VOLTage:DC?", "read_voltage", 2);
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["sent"], json::array({"INSTrument:NSELect 2", "MEASure:VOLTage:DC?"}));
  EXPECT_FALSE(r["reply"].get<std::string>().empty());
  EXPECT_GE(r["ms"].get<std::int64_t>(), 0);
  // The selection and the query went out together, in this order (with
  // monitoring off nothing else sends this query).
  const auto sent = sentSince(mark);
  const auto at = std::ranges::find(sent, "MEASure:VOLTage:DC?");
  ASSERT_NE(at, sent.end());
  // Needed before looking at the entry in front of the match.
  ASSERT_NE(at, sent.begin());
  EXPECT_EQ(*(at - 1), "INSTrument:NSELect 2");
  EXPECT_EQ(app->connection().GetConnectionState().State, ConnState::Connected);

  // The identity is asked without a selection, even in select mode.
  mark = supply.GetLog().size();
  r = tryIt("*IDN?", "read_idn", 3);
  EXPECT_EQ(r["sent"], json::array({"*IDN?"}));
  EXPECT_NE(r["reply"].get<std::string>().find("HMP4040"), std::string::npos) << r.dump();
  // Checked in the real traffic as well, not just in the list the operation reports.
  EXPECT_EQ(std::ranges::count(sentSince(mark), "INSTrument:NSELect 3"), 0);

  // The indicator's query is read as the edited profile's mode rule says:
  // channel 1 when none is chosen; no mode while the output is off.
  const std::string regulation = "STATus:QUEStionable:INSTrument:ISUMmary{ch}:CONDition?";
  ASSERT_TRUE(call("SetOutput", json::array({1, false}))["ok"]);
  r = tryIt(regulation, "regulation", 0);
  EXPECT_EQ(r["sent"], json::array({"STATus:QUEStionable:INSTrument:ISUMmary1:CONDition?"}));
  // With the output off neither of the two bits is set, so the mode remains empty instead of
  // falling back to CC or CV.
  EXPECT_EQ(r["reply"], "0");
  EXPECT_EQ(r["mode"], "");
  ASSERT_TRUE(call("SetOutput", json::array({1, true}))["ok"]);
  r = tryIt(regulation, "regulation", 1);
  // The value 2 has bit 1 set, and the profile has cv_bit: 1, hence CV.
  EXPECT_EQ(r["reply"], "2");
  EXPECT_EQ(r["mode"], "CV");
  std::string swapped = profile;  // the edited text counts, not the profile in use
  const std::string bits = "  cc_bit: 0\n  cv_bit: 1";
  // With the bits exchanged the same reply of 2 now hits cc_bit: 1 and reads as CC. The instrument
  // and the profile in use have not changed.
  swapped.replace(swapped.find(bits), bits.size(), "  cc_bit: 1\n  cv_bit: 0");
  EXPECT_EQ(tryIt(regulation, "regulation", 1, swapped)["mode"], "CC");

  // A command the instrument does not know times out with the transport's time-out.
  r = tryIt("MEASure:VOLTage:DCX?", "read_voltage", 1);
  EXPECT_EQ(r["error"], "No reply within 400 ms – the device probably does not know the command.");
  EXPECT_EQ(r["reply"], "");
}

TEST_F(EditorOnSim, RefusesWhatIsNoPlainQueryWithoutSendingAnything) {
  struct Case {
    std::string templ;
    std::string text;
    std::string error;
  };
  const std::string onlyQueries =
      "Only queries (commands with “?”) can be tried. Commands that change the device are not sent "
      "from here.";
  // A question mark at the end is not enough: *RST;*IDN? would also reset the device. Only the
  // channel is filled in, so {value} is left over and stops the command. An empty text makes tryIt
  // use the active profile; the last case passes a broken one.
  const Case cases[] = {
      {"  ", "", "No command entered."},
      {"OUTPut:STATe ON", "", onlyQueries},
      {"*RST;*IDN?", "", onlyQueries},
      {"*IDN?\n*RST", "",
       "The command contains a line break or another control character and is not sent."},
      {"VOLTage? {value}", "",
       "The command still holds {value} after the channel was filled in and is not sent."},
      {"*IDN?", "device: [\n", "Not saved – YAML error: line 2: end of sequence flow not found"},
  };
  auto& supply = app->instrument().supply();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    const std::size_t mark = supply.GetLog().size();
    const json r = tryIt(c.templ, "read_voltage", 1, c.text);
    EXPECT_EQ(r["error"], c.error);
    // Matters most for the last case: its *IDN? would look like a probe in the loop below, so the
    // reported list has to show that it was not sent.
    EXPECT_TRUE(r["sent"].empty());
    // The supervised connection sends its own *IDN? at times, so the log need not be empty.
    for (const std::string& line : sentSince(mark)) EXPECT_EQ(line, "*IDN?");  // probes only
  }
}

TEST_F(EditorOnSim, SavingTheActiveProfileReconnectsAndSendsTheInitCommandsAgain) {
  json form = call("CheckProfileText", json::array({profile}))["form"];
  form["name"] = "Lab HMP";
  const json info = call("GetProfileForEdit", json::array({""}));
  EXPECT_EQ(info["file"], "lab.yaml");
  EXPECT_TRUE(info["active"]);
  EXPECT_TRUE(info["connected"]);
  EXPECT_TRUE(info["check"]["idnMatch"]);

  // Cleared before the save, so that the *CLS from the first connection is gone and the count
  // below refers to the new one.
  app->instrument().supply().ClearLog();
  const json r = save({{"file", "lab.yaml"},
                       {"saveAs", ""},
                       {"text", info["text"]},
                       {"form", form},
                       {"loaded", info["text"]}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["applied"]);
  EXPECT_TRUE(r["reconnecting"]);
  ASSERT_TRUE(connected(1));
  ASSERT_TRUE(test::eventually([&] { return std::ranges::count(sentSince(0), "*CLS") == 1; }));
  const auto sent = sentSince(0);
  const auto idn = std::ranges::find(sent, "*IDN?");
  // The identity query precedes the init commands. Were it absent, find would return the end,
  // which lies behind *CLS, and the check would fail.
  EXPECT_LT(idn - sent.begin(), std::ranges::find(sent, "*CLS") - sent.begin());
  EXPECT_EQ(app->connection().GetConnectionState().Profile, "Lab HMP");
  EXPECT_TRUE(events.waitFor("profile", [](const std::vector<json>& all) {
    return !all.empty() && all.back()["profile"] == "Lab HMP";
  })) << events.payloads("profile").back().dump();
  // Ends up as the last lost event. Should there be none, it stays null and the comparison below
  // fails without throwing.
  json lost;
  for (const json& e : events.payloads("connection"))
    if (e["state"] == "lost") lost = e;
  EXPECT_EQ(lost["lastError"], "device profile changed");
}

}  // namespace
}  // namespace korvel
