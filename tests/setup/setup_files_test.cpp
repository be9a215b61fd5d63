// Setup files for the menu and the editor: listing, reading, the save-name
// rule, saving, creating from the present state; and what loading sends in
// which order, and the setup's bound on setpoints.
#include "setup/setup_files.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "setup/setup_fixture.hpp"
#include "setup/setup_new.hpp"
#include "setup/setup_setpoints.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readFile;
using test::SetupBench;
using test::TempDir;
using Texts = std::vector<std::string>;

// Works on scratch folders through the setup-file functions: listing, reading, restoring, fetching
// the text for the editor, choosing a save name, saving, and writing a new setup from the present
// state. Files pass through the same check as typed text, so results carry a SetupCheck or a
// message taken from it, with SetupBench supplying the environment. The last two tests need no
// files: they compile a setup and examine the order of changes in loadPlan and the refusals of
// setupLimitMessages.
constexpr const char* kValid =
    "# Board B\nname: Bee\nchannels:\n  1: { label: VDD, voltage: 1.2 }\n";

TEST(ListSetups, ListsYamlFilesSortedWithTheirFirstError) {
  TempDir folder;
  folder.write("b.yaml", kValid);
  folder.write("A.yml", "# first\nchannels: {}\n");
  folder.write("c.YAML", "channels:\n  1: { voltage: high }\n");
  folder.write("d.yaml", "channels:\n  9: {}\n  1: { voltage: -1 }\n");
  folder.write("notes.txt", "not a setup");
  folder.write(".mitgeliefert", "# ledger\n");
  // A folder with a fitting name must not be listed; together with notes.txt and the dot file,
  // that leaves four of the seven entries.
  fs::create_directories(folder / "folder.yaml");
  SetupBench bench;

  const SetupList list = listSetups(folder.path(), "b.yaml", bench.env());
  EXPECT_EQ(list.Folder, folder.path().string());
  EXPECT_EQ(list.Active, "b.yaml");
  ASSERT_EQ(list.Items.size(), 4u);
  // Converted to JSON so that a whole item, including its key names, is compared at once.
  const nlohmann::json items = list.Items;
  EXPECT_EQ(items[0], nlohmann::json({{"file", "A.yml"},
                                      {"name", "A"},
                                      {"description", "first"},
                                      {"error", ""},
                                      {"active", false}}));
  EXPECT_EQ(items[1], nlohmann::json({{"file", "b.yaml"},
                                      {"name", "Bee"},
                                      {"description", "Board B"},
                                      {"error", ""},
                                      {"active", true}}));
  EXPECT_EQ(list.Items[2].File, "c.YAML");
  // c.YAML fails at file level, so its message carries the line of the faulty value.
  EXPECT_NE(list.Items[2].Error.find("line 2"), std::string::npos) << list.Items[2].Error;
  // d.yaml has two errors. Channel 9 is written first, but errors are ordered by channel, so the
  // first one is that of CH1.
  EXPECT_EQ(list.Items[3].Error, "CH1: voltage must not be negative.");

  // A folder that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(listSetups(folder / "missing", "", bench.env()).Items.empty());
}

TEST(ReadSetup, CompilesTheFileAndSetsItsPath) {
  TempDir folder;
  folder.write("b.yaml", kValid);
  folder.write("bad.yaml", "ovp_margin: 200\n");
  SetupBench bench;
  const SetupRead good = readSetup(folder.path(), "b.yaml", bench.env());
  ASSERT_TRUE(good.Setup);
  EXPECT_EQ(good.Setup->File, "b.yaml");
  EXPECT_EQ(good.Setup->Path, (folder / "b.yaml").string());
  EXPECT_EQ(good.Setup->Labels.at(1), "VDD");

  const SetupRead bad = readSetup(folder.path(), "bad.yaml", bench.env());
  // A file that was read but has errors still returns its check, so the caller can say why there
  // is no setup.
  EXPECT_FALSE(bad.Setup);
  EXPECT_EQ(bad.Check.firstError(), "ovp_margin must be between 0 and 100 (percent).");

  const SetupRead gone = readSetup(folder.path(), "gone.yaml", bench.env());
  EXPECT_FALSE(gone.Setup);
  // A file that cannot be read reports through ReadError, since there was no text to check.
  EXPECT_NE(gone.ReadError.find("gone.yaml"), std::string::npos);
  // A remembered absolute path is read where it points.
  EXPECT_TRUE(readSetup("/nowhere", (folder / "b.yaml").string(), bench.env()).Setup);
}

TEST(RestoreSetup, TheRememberedFileIfItIsStillValid) {
  TempDir folder;
  folder.write("b.yaml", kValid);
  folder.write("bad.yaml", "channels:\n  6: {}\n");
  SetupBench bench;
  // A blank name means that nothing was remembered; this is the one case without a setup that
  // reports no problem.
  const SetupRestore none = restoreSetup(folder.path(), " ", bench.env());
  EXPECT_FALSE(none.Setup);
  EXPECT_EQ(none.Problem, "");

  const SetupRestore restored = restoreSetup(folder.path(), "b.yaml", bench.env());
  ASSERT_TRUE(restored.Setup);
  EXPECT_EQ(restored.Setup->Name, "Bee");
  EXPECT_EQ(restored.Problem, "");
  // A file with errors is not restored.
  const SetupRestore invalid = restoreSetup(folder.path(), "bad.yaml", bench.env());
  EXPECT_FALSE(invalid.Setup);
  // The problem text is a fixed opening followed by the first error of the check.
  EXPECT_EQ(invalid.Problem,
            "Profile bad.yaml is no longer active: CH6: the device has only 4 channels.");
  // Deleted since it was loaded.
  fs::remove(folder / "b.yaml");
  const SetupRestore gone = restoreSetup(folder.path(), "b.yaml", bench.env());
  EXPECT_FALSE(gone.Setup);
  EXPECT_TRUE(gone.Problem.starts_with("Profile b.yaml is no longer active: ")) << gone.Problem;
  // The reason at the end is the system's own text for a missing file.
  EXPECT_NE(gone.Problem.find("No such file"), std::string::npos) << gone.Problem;
}

TEST(GetSetupText, GivesTextCheckAndActiveFlagOfFilesInTheFolderOnly) {
  TempDir folder;
  folder.write("b.yaml", kValid);
  SetupBench bench;
  // The second argument is the file wanted, the third the one currently loaded; Active tells
  // whether they match.
  const SetupTextInfo info = getSetupText(folder.path(), "b.yaml", "b.yaml", bench.env());
  EXPECT_EQ(info.Text, kValid);
  EXPECT_TRUE(info.Active);
  EXPECT_TRUE(info.Check.OK);
  EXPECT_EQ(info.Check.Name, "Bee");
  EXPECT_EQ(info.Error, "");
  const nlohmann::json j = info;
  // 1.2 V plus the default margin of 10 % is 1.32 V, rounded up to 1.4 V.
  EXPECT_EQ(j["check"]["summary"]["channels"][0]["maxV"], "1.4 V");

  // A relative name with folders is taken from the setup folder.
  const SetupTextInfo climbed = getSetupText(folder.path(), "../../b.yaml", "", bench.env());
  // Only the last part of the name is used, so "../../b.yaml" opens b.yaml in the setup folder and
  // does not climb out of it.
  EXPECT_EQ(climbed.Path, (folder / "b.yaml").string());
  EXPECT_EQ(climbed.Text, kValid);
  EXPECT_FALSE(climbed.Active);

  const SetupTextInfo missing = getSetupText(folder.path(), "x.yaml", "", bench.env());
  EXPECT_FALSE(missing.Error.empty());
  // On failure the reason is in Error and the text stays empty.
  EXPECT_EQ(missing.Text, "");
}

TEST(SaveTarget, PlainNamesInTheFolderOnly) {
  TempDir folder;
  folder.write("taken.yaml", "");
  const Translator tr = NewTranslator("en");
  const std::string bad = "Please enter a file name without folder, ending in .yaml.";
  // With no new name given, the folders are stripped from the present one, so "sub/dir\\a.yml"
  // becomes a.yml and "dir/" leaves nothing to use. A new name is treated more strictly: any
  // folder separator is refused, as are letters outside ASCII and a dot at the end. It is trimmed,
  // gets .yaml if it has no extension, and must not exist yet.
  const struct {
    std::string file, saveAs, result;
  } cases[] = {
      {"a.yaml", "", "a.yaml"},
      {"sub/dir\\a.yml", "", "a.yml"},
      {"/abs/path/b.YAML", "", "b.YAML"},
      {"", "", bad},
      {"x.txt", "", bad},
      {"dir/", "", bad},
      {"a.yaml", "new board", "new board.yaml"},
      {"a.yaml", "  Spaced_v2.1.YML ", "Spaced_v2.1.YML"},
      {"a.yaml", "x.txt", bad},
      {"a.yaml", "../x.yaml", bad},
      {"a.yaml", "dir/x", bad},
      {"a.yaml", "dir\\x.yaml", bad},
      {"a.yaml", ".", bad},
      {"a.yaml", "b.yaml.", bad},
      {"a.yaml", "Größe.yaml", bad},
      {"a.yaml", "taken", "taken.yaml already exists in the profile folder."},
  };
  for (const auto& c : cases) {
    const auto target = saveTarget(folder.path(), c.file, c.saveAs, tr);
    // The function returns either a name or an error text; one column of the table holds whichever
    // is expected.
    EXPECT_EQ(target ? *target : target.error(), c.result) << c.file << " / " << c.saveAs;
  }
}

TEST(SaveSetupText, SavesKeepsABackupAndSkipsUnchangedText) {
  TempDir folder;
  // The folder does not exist yet, so the first save also has to create it.
  const fs::path dir = folder / "profiles";  // made on the first save
  SetupBench bench;

  const SetupSaveResult first =
      saveSetupText(dir, {"board.yaml", "", "name: A\r\nchannels: {}"}, bench.env());
  EXPECT_TRUE(first.OK) << first.Message;
  EXPECT_EQ(first.File, "board.yaml");
  EXPECT_EQ(first.Message, "board.yaml saved (previous version kept as .bak).");
  EXPECT_TRUE(first.Written);
  // Line ends become plain newlines and a missing final newline is added before the text is
  // written.
  EXPECT_EQ(readFile(dir / "board.yaml"), "name: A\nchannels: {}\n");
  // Readable by everyone, unlike config.yaml, which is written owner-only.
  EXPECT_EQ(modeOf(dir / "board.yaml"), 0644u);
  // There was no earlier version to keep, so no backup appears.
  EXPECT_FALSE(fs::exists(dir / "board.yaml.bak"));

  // This is the first text after its line ends were normalised. Comparison with the file uses that
  // form, so the call counts as unchanged and writes nothing.
  const SetupSaveResult same =
      saveSetupText(dir, {"board.yaml", "", "name: A\nchannels: {}\n"}, bench.env());
  EXPECT_TRUE(same.OK);
  EXPECT_EQ(same.Message, "No change – file not rewritten.");
  EXPECT_FALSE(same.Written);
  EXPECT_FALSE(fs::exists(dir / "board.yaml.bak"));

  // Errors of the check do not prevent saving; they come with the result.
  const SetupSaveResult changed =
      saveSetupText(dir, {"board.yaml", "", "name: B\nchannels:\n  7: {}\n"}, bench.env());
  EXPECT_TRUE(changed.OK);
  EXPECT_EQ(changed.Check.Errors, Texts{"CH7: the device has only 4 channels."});
  EXPECT_EQ(readFile(dir / "board.yaml"), "name: B\nchannels:\n  7: {}\n");
  // The backup holds the version just replaced.
  EXPECT_EQ(readFile(dir / "board.yaml.bak"), "name: A\nchannels: {}\n");
  // Saving it unchanged again leaves the backup of the version before.
  EXPECT_FALSE(
      saveSetupText(dir, {"board.yaml", "", "name: B\nchannels:\n  7: {}\n"}, bench.env()).Written);
  EXPECT_EQ(readFile(dir / "board.yaml.bak"), "name: A\nchannels: {}\n");
}

// Text that cannot be read as a setup is refused, in contrast to errors in its values, which are
// saved and merely reported.
TEST(SaveSetupText, RefusesYamlErrorsBadNamesAndExistingFiles) {
  TempDir folder;
  folder.write("board.yaml", "name: A\n");
  SetupBench bench;
  const struct {
    const char* what;
    SetupSaveRequest request;
    // Only the start is compared, because the parser's own wording may follow it.
    std::string message;  // start of the message
  } cases[] = {
      {"syntax", {"board.yaml", "", "name: [A\n"}, "Not saved – YAML error: line "},
      {"wrong type",
       {"board.yaml", "", "logging: { hours: many }\n"},
       "Not saved – YAML error: line 1: logging.hours"},
      {"empty", {"board.yaml", "", " \n"}, "Not saved – YAML error: The file is empty."},
      {"folder in the name",
       {"board.yaml", "sub/new.yaml", "name: N\n"},
       "Please enter a file name without folder"},
      {"wrong extension",
       {"board.yaml", "new.txt", "name: N\n"},
       "Please enter a file name without folder"},
      {"existing file",
       {"board.yaml", "board", "name: N\n"},
       "board.yaml already exists in the profile folder."},
  };
  for (const auto& c : cases) {
    const SetupSaveResult result = saveSetupText(folder.path(), c.request, bench.env());
    EXPECT_FALSE(result.OK) << c.what;
    EXPECT_TRUE(result.Message.starts_with(c.message)) << c.what << ": " << result.Message;
    // File names what was saved, so it stays empty on every refusal.
    EXPECT_EQ(result.File, "") << c.what;
  }
  // Checked after all the cases: none of the refusals may have changed the file, made a backup or
  // left a new file behind.
  EXPECT_EQ(readFile(folder / "board.yaml"), "name: A\n");
  EXPECT_FALSE(fs::exists(folder / "board.yaml.bak"));
  EXPECT_FALSE(fs::exists(folder / "new.txt"));

  const SetupSaveResult copy =
      saveSetupText(folder.path(), {"board.yaml", "board copy", "name: C\n"}, bench.env());
  // Saving under a new name writes a second file and leaves the one it was opened from alone. A
  // blank within the name is allowed, and the extension is added.
  EXPECT_TRUE(copy.OK) << copy.Message;
  EXPECT_EQ(copy.File, "board copy.yaml");
  EXPECT_EQ(readFile(folder / "board copy.yaml"), "name: C\n");
  EXPECT_EQ(readFile(folder / "board.yaml"), "name: A\n");
}

// Builds a device state with one channel per label, numbered from 1, each with a voltage from the
// table and 0.5 A. The table has four voltages, so no more than four labels may be passed.
PresentState bench4(std::vector<std::string> labels) {
  PresentState state;
  state.Device = "HAMEG HMP4040";
  std::tm local{};  // 2024-03-05 14:07:30 on this machine's clock
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 30;
  // With -1, mktime works out for itself whether summer time applies. The time is built as local
  // time, so the file shows 14:07 in whatever time zone the test runs.
  local.tm_isdst = -1;
  state.Now = std::chrono::system_clock::from_time_t(std::mktime(&local));
  const double volts[] = {1.2, 1.8, 3.3, 0.6};
  for (int ch = 1; ch <= static_cast<int>(labels.size()); ++ch)
    state.Channels.push_back({ch, labels[ch - 1], PresentChannel::Setpoints{volts[ch - 1], 0.5}});
  return state;
}

TEST(NewSetupFromCurrent, WritesThePresentStateAsANewSetup) {
  TempDir folder;
  SetupBench bench;
  PresentState state = bench4({"VDD1", "vdd1", "", "VREF"});
  // Without setpoints the channel is still written, but with its label only, as the line for
  // channel 4 below shows.
  state.Channels[3].Set.reset();  // its setpoints could not be read

  const std::string text = newSetupText("new board", state, bench.tr);
  // VDD1 and vdd1 are the same label when case is ignored, so the sequence names them once and
  // switches both channels together. Channel 3 has no label and appears as CH3. Power-off is the
  // same list in reverse, with the pauses again between the steps.
  EXPECT_EQ(text,
            "# new board\n"
            "#\n"
            "# Created from the present state – add a description here.\n"
            "# Created 2024-03-05 14:07, device HAMEG HMP4040.\n"
            "\n"
            "name: \"new board\"\n"
            "device: \"HAMEG HMP4040\"\n"
            "\n"
            "# channel: label, voltage in V, current limit in A (optional: ovp, ocp)\n"
            "channels:\n"
            "  1: { label: \"VDD1\", voltage: 1.2, current: 0.5 }\n"
            "  2: { label: \"vdd1\", voltage: 1.8, current: 0.5 }\n"
            "  3: { label: \"\", voltage: 3.3, current: 0.5 }\n"
            "  4: { label: \"VREF\" }\n"
            "\n"
            "# ALL ON: one entry per step – a label, a channel (CH1) or a pause (wait 20 ms)\n"
            "power_on:\n"
            "  - VDD1\n"
            "  - wait 20 ms\n"
            "  - CH3\n"
            "  - wait 20 ms\n"
            "  - VREF\n"
            "\n"
            "# ALL OFF – also at the end of a logging run and when the program closes\n"
            "power_off:\n"
            "  - VREF\n"
            "  - wait 20 ms\n"
            "  - CH3\n"
            "  - wait 20 ms\n"
            "  - VDD1\n"
            "\n"
            "# Log report: extra recipients; subject is put in [ ] before the subject line\n"
            "mail:\n"
            "  recipients: []\n"
            "  subject: \"\"\n"
            "\n"
            "# Logging duration in hours while this profile is loaded (0 = settings)\n"
            "logging:\n"
            "  hours: 0\n");

  const SetupSaveResult saved =
      newSetupFromCurrent(folder.path(), " new board ", state, bench.env());
  ASSERT_TRUE(saved.OK) << saved.Message;
  EXPECT_EQ(saved.File, "new board.yaml");
  const SetupRead read = readSetup(folder.path(), "new board.yaml", bench.env());
  ASSERT_TRUE(read.Setup) << read.Check.firstError();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(read.Check.Warnings.empty()) << read.Check.Warnings.front();
  // Reading the file back folds each 20 ms pause into the step before it; the last step has none
  // and keeps 0.
  EXPECT_EQ(read.Setup->On,
            (std::vector<seqStep>{{{1, 2}, 20, "VDD1"}, {{3}, 20, "CH3"}, {{4}, 0, "VREF"}}));
  EXPECT_EQ(read.Setup->Off,
            (std::vector<seqStep>{{{4}, 20, "VREF"}, {{3}, 20, "CH3"}, {{1, 2}, 0, "VDD1"}}));

  // Never overwrites, and wants a name.
  EXPECT_EQ(newSetupFromCurrent(folder.path(), "new board.yaml", state, bench.env()).Message,
            "new board.yaml already exists in the profile folder.");
  EXPECT_FALSE(newSetupFromCurrent(folder.path(), "  ", state, bench.env()).OK);
  // A folder in the name is refused, so nothing is created outside the setup folder.
  EXPECT_FALSE(newSetupFromCurrent(folder.path(), "../up", state, bench.env()).OK);
}

TEST(NewSetupFromCurrent, LabelsThatWouldNotReadBackStillLoad) {
  TempDir folder;
  SetupBench bench;
  // Each label would go wrong if written bare: in YAML " #" starts a comment and "[io]" is a list,
  // while in a sequence "2" means channel 2 and "wait 5" is a pause.
  const PresentState state = bench4({"VDD #1", "[io]", "2", "wait 5"});
  const SetupSaveResult saved = newSetupFromCurrent(folder.path(), "odd", state, bench.env());
  ASSERT_TRUE(saved.OK) << saved.Message;
  const SetupRead read = readSetup(folder.path(), "odd.yaml", bench.env());
  ASSERT_TRUE(read.Setup) << read.Check.firstError();
  EXPECT_EQ(read.Setup->Labels,
            (std::map<int, std::string>{{1, "VDD #1"}, {2, "[io]"}, {3, "2"}, {4, "wait 5"}}));
  // A label that reads as a channel or a pause is switched by its channel.
  ASSERT_EQ(read.Setup->On.size(), 4u);
  EXPECT_EQ(read.Setup->On[0].Channels, std::vector<int>{1});
  EXPECT_EQ(read.Setup->On[1].Channels, std::vector<int>{2});
  // Channel 3 carries the label "2". Written as that label, the entry would switch channel 2
  // instead, so the file names CH3.
  EXPECT_EQ(read.Setup->On[2], (seqStep{{3}, 20, "CH3"}));
  EXPECT_EQ(read.Setup->On[3], (seqStep{{4}, 0, "CH4"}));
}

TEST(LoadPlan, OVPGoesFirstWhereTheVoltageRises) {
  SetupBench bench;
  const SetupCompilation compiled = bench.compile(
      "channels:\n"
      "  1: { voltage: 1.2, current: 0.5, ovp: 1.4, ocp: 0.6 }\n"  // rising from 1.0
      "  2: { voltage: 1.2, ovp: 1.4 }\n"                          // falling from 1.5
      "  3: { voltage: 2.5 }\n"                                    // automatic OVP, not read
      "  4: { label: VREF }\n");                                   // nothing to send
  ASSERT_TRUE(compiled.Setup) << compiled.Check.firstError();
  // The map holds the voltages now set on the device. Channel 3 is missing from it, so its voltage
  // is unknown and is treated as if it were about to rise.
  const LoadPlan plan = loadPlan(*compiled.Setup, {{1, 1.0}, {2, 1.5}, {4, 0}}, bench.tr);
  // The fields are channel, voltage, current, OVP and OCP. Channel 1 rises from 1.0 to 1.2 V, so
  // its OVP goes out alone first; with the voltage first, an older and lower OVP could trip the
  // output. Channel 2 falls from 1.5 to 1.2 V and needs a single change. Channel 4 has only a
  // label and sends nothing.
  const std::vector<SetpointChange> expected = {
      {1, std::nullopt, std::nullopt, 1.4, std::nullopt},
      {1, 1.2, 0.5, std::nullopt, 0.6},
      {2, 1.2, std::nullopt, 1.4, std::nullopt},
      {3, std::nullopt, std::nullopt, 2.8, std::nullopt},
      {3, 2.5, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(plan.Changes, expected);
  // Only a level the user did not write is announced: 2.5 V plus 10 % is 2.75 V, rounded up to 2.8
  // V.
  EXPECT_EQ(
      plan.Notes,
      Texts{"CH3: overvoltage protection set to 2.8 V automatically (nominal + ovp_margin)."});

  // Unchanged voltage, and a setup without OVP: one application.
  const SetupCompilation plain =
      bench.compile("ovp_margin: 0\nchannels:\n  1: { voltage: 5, current: 1 }\n");
  ASSERT_TRUE(plain.Setup);
  // The present voltage is unknown here too, but with no OVP to send there is nothing to put
  // first.
  EXPECT_EQ(loadPlan(*plain.Setup, {}, bench.tr).Changes,
            (std::vector<SetpointChange>{{1, 5, 1, std::nullopt, std::nullopt}}));
  const SetupCompilation same = bench.compile("channels:\n  1: { voltage: 5, ovp: 5.5 }\n");
  ASSERT_TRUE(same.Setup);
  // 5 V to 5 V is not a rise, so voltage and OVP go out together.
  EXPECT_EQ(loadPlan(*same.Setup, {{1, 5}}, bench.tr).Changes,
            (std::vector<SetpointChange>{{1, 5, std::nullopt, 5.5, std::nullopt}}));
}

TEST(SetupLimitMessages, RefuseSetpointsAboveTheSetupsBounds) {
  SetupBench bench;
  const SetupCompilation compiled = bench.compile(
      "name: Board\n"
      "channels:\n"
      "  1: { max_voltage: 3.3, max_current: 0.5 }\n"
      "  2: { label: VDD }\n");
  ASSERT_TRUE(compiled.Setup);
  const activeSetup& s = *compiled.Setup;
  const std::optional<double> none;
  EXPECT_TRUE(setupLimitMessages(s, 1, 3.3, 0.5, bench.tr).empty());
  // A value above the bound by no more than rounding noise is accepted. An empty optional means
  // that this setpoint is not being changed and is not checked.
  EXPECT_TRUE(setupLimitMessages(s, 1, 3.3 + 1e-10, none, bench.tr).empty());
  // Voltage and current are judged separately, so two values out of bounds give two messages,
  // voltage first.
  EXPECT_EQ(
      setupLimitMessages(s, 1, 3.4, 0.6, bench.tr),
      (Texts{"V: 3.400 exceeds the limit 3.300 V of the profile “Board” – nothing was sent",
             "A: 0.600 exceeds the limit 0.500 A of the profile “Board” – nothing was sent"}));
  // Channel 2 has an entry but no voltage or limit, and channel 3 has no entry at all; in both
  // cases the setup sets no bound.
  EXPECT_TRUE(setupLimitMessages(s, 2, 30, 10, bench.tr).empty());
  EXPECT_TRUE(setupLimitMessages(s, 3, 30, 10, bench.tr).empty());
}

}  // namespace
}  // namespace korvel
