// The debug mode of a running App (demo mode, the simulated supply attached):
// switching it, what its files hold, the question after a restart, and the
// secrets that must never reach them.
#include "diag/debug_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "diag/debug_log_files.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tests start the app themselves, so that they can first put a state file, a blocking file or
// an environment variable in place. folder, bridge, shell, events and app are not declared here;
// they come from AppTest.
struct DebugFixture : test::AppTest {
  // The configuration must be on disk before startup() runs. Supervision and monitoring at start
  // are off, so a test that needs the link calls connect() itself.
  void start(const std::string& configYaml = "demo: true\n") {
    folder.writeConfig(configYaml);
    AppOptions options;
    options.timeScale = 0.01;
    options.superviseConnection = false;
    options.monitorAtStart = false;
    app = std::make_unique<App>(bridge, options);
    app->startup(shell);
  }
  // A failed ASSERT in a helper returns from the helper alone: the test is marked as failed but
  // carries on with its next line.
  void connect() {
    auto connected = app->connection().connectAndIdentify();
    ASSERT_TRUE(connected) << connected.error().text();
  }
  diag::DebugService& debug() { return app->debug(); }
  fs::path logfiles() const { return folder / "logfiles"; }
  // Gives an empty list when the folder does not exist, so a test can also ask after a discard
  // without listing a missing path.
  std::vector<std::string> files() const {
    return fs::exists(logfiles()) ? test::debugFiles(logfiles()) : std::vector<std::string>{};
  }
  // Every debug file of the folder, one after the other.
  std::string allText() const {
    std::string text;
    for (const auto& name : files()) text += test::readFile(logfiles() / name);
    return text;
  }
  // "(none)" is not valid JSON, so a missing file can't pass for a stored state: json::parse would
  // throw on it.
  std::string stateFile() const {
    return fs::exists(folder / "debug_state.json") ? test::readFile(folder / "debug_state.json")
                                                   : "(none)";
  }
  // Copies the texts in the order of the notices; the tests take back() as the latest one.
  std::vector<std::string> noticeTexts(std::string_view code) const {
    std::vector<std::string> out;
    for (const Notice& n : test::noticesWithCode(*app, code)) out.push_back(n.Text);
    return out;
  }
};

// True when one entry of text is "[<category>] <message>" with the message
// matching the pattern from its start.
bool hasEntry(const std::string& text, const std::string& category, const std::string& pattern) {
  // fmt turns the doubled braces into single ones for the regex, and {:<6} pads a short category:
  // INFO becomes "[INFO  ]", while PROFILE with its seven letters stays as it is. Category and
  // pattern go in as arguments, so braces inside a pattern are left alone.
  const std::regex entry(fmt::format(
      R"((^|\n)\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{{3}} \[{:<6}\] {})", category, pattern));
  // The search may hit anywhere in the text, but (^|\n) ties a hit to the start of a line. The end
  // stays open unless the pattern itself ends in \n.
  return std::regex_search(text, entry);
}

// Goes through one whole session: on, one action after another, off. The file is read only after
// the stop, when its last entry is in it.
TEST_F(DebugFixture, SwitchedOnItWritesHeaderSnapshotsTrafficNoticesAndActions) {
  start();
  connect();
  const diag::DebugState on = debug().SetDebug(true);
  ASSERT_TRUE(on.Enabled) << on.Error;
  EXPECT_EQ(on.Error, "");
  EXPECT_EQ(on.Dir, logfiles().string());
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(on.File, (logfiles() / files()[0]).string());
  // Read and write for the owner alone, since the log records what the user does and sends.
  EXPECT_EQ(test::modeOf(on.File), 0600u);
  EXPECT_EQ(json::parse(stateFile()), json({{"enabled", true}}));
  EXPECT_EQ(noticeTexts("debug").back(), "Debug log active: " + on.File);
  EXPECT_EQ(debug().SetDebug(true).File, on.File);  // already on: nothing new

  // Each call from here to the second SetDebug has its counterpart in the entries table below; a
  // new call needs a new row there to be checked.
  auto& outputs = app->outputs();
  EXPECT_TRUE(outputs.SetOutput(1, true).OK);
  outputs.ToggleChannel(2);
  // No current is given, and the expected entry then names the voltage alone: "ch=1 U=5.5".
  EXPECT_TRUE(app->setpoints().ApplySetpoint({.channel = 1, .voltage = 5.5}).OK);
  // The quotes in the label test the escaping: the log must show "DUT \"A\"" as one quoted string.
  EXPECT_TRUE(app->labels().SetChannelLabel(2, "DUT \"A\"").OK);
  app->compactWindow().SetCompactMode(false, 0, 0, true);
  EXPECT_TRUE(app->uiPrefs().SaveUIPrefs(R"({"tab":"scpi"})"));
  app->measurement().SetMonitoring(false);
  // Unlocked before the send, as in the secrets test further down.
  app->console().SetConsoleLocked(false);
  EXPECT_TRUE(app->console().ConsoleSend("*IDN?").OK);
  ASSERT_TRUE(app->profiles().load(""));
  // A Windows line break inside a notice: the expected entry has "two", a plain line feed and
  // "lines" indented by 33 blanks, with the carriage return gone.
  app->notices().notify(NoticeLevel::Warn, "test", "two\r\nlines");

  const diag::DebugState off = debug().SetDebug(false);
  EXPECT_FALSE(off.Enabled);
  EXPECT_EQ(off.File, "");
  EXPECT_EQ(json::parse(stateFile()), json({{"enabled", false}}));
  EXPECT_EQ(noticeTexts("debug").back(), "Debug mode switched off");

  // The path comes from the first state, because the state after switching off has an empty File.
  const std::string text = test::readFile(on.File);
  // The second member of a pair is a regex, so dots, braces and stars of the real text are
  // escaped. Following lines of an entry are indented by 33 blanks: 23 for the time stamp, 1
  // blank, 8 for the bracketed category of six and 1 more blank. The SMTP row steps over the
  // header lines one by one until it meets the password line.
  const std::vector<std::pair<std::string, std::string>> entries{
      {"INFO", "KORVEL debug log\n {33}program version: 8\\.0\\.0\n"},
      {"INFO", R"([^\n]*\n(.*\n)*? {33}SMTP password set: false \(via env/config, value hidden\))"},
      {"DEBUG", "debug log started: enabled in About dialog\n"},
      {"CONFIG", "start: config\\.yaml \\(masked\\)\n {33}# "},
      {"PROFILE", "start: active profile HAMEG HMP4040\n {33}device:\n"},
      {"CONN", "start: connection state \\{State:disconnected "},
      {"NOTICE", "\\(before start\\) warn demo: "},
      {"SCPI", ">> \\*IDN\\?\n"},
      {"SCPI", "<< KORVEL DEMO,HAMEG HMP4040"},
      {"ACTION", "SetOutput ch=1 on=true\n"},
      {"ACTION", "ToggleChannel ch=2\n"},
      {"ACTION", "ApplySetpoint ch=1 U=5\\.5\n"},
      {"ACTION", R"(SetChannelLabel 2 "DUT \\"A\\""\n)"},
      {"ACTION", "SetCompactMode on=false onTop=true\n"},
      {"CONFIG", "ui_settings\\.json saved\n {33}\\{\"tab\":\"scpi\"\\}\n"},
      {"ACTION", "SetMonitoring on=false\n"},
      {"ACTION", "SetConsoleLocked locked=false\n"},
      {"ACTION", "ConsoleSend \\*IDN\\?\n"},
      {"PROFILE", "profile activated: active profile HAMEG HMP4040\n"},
      {"NOTICE", "warn test: two\n {33}lines\n"},
      {"DEBUG", "debug log stopped: disabled in About dialog\n"},
  };
  // Each row is searched in the whole text, so the order of the entries is not checked.
  for (const auto& [category, pattern] : entries)
    EXPECT_TRUE(hasEntry(text, category, pattern)) << category << " " << pattern;
  // Nothing after the stop.
  EXPECT_TRUE(text.ends_with("debug log stopped: disabled in About dialog\n"));
}

// Plays five restarts in one test, one for each kind of answer. Logging has to begin before the
// question is put, so that the startup itself is recorded, and the answer then decides about a
// file that already exists.
TEST_F(DebugFixture, ARestartWithTheModeOnAsksAndKeepsOrDiscardsTheFile) {
  struct Case {
    std::optional<std::string> answer;  // nothing: the dialog fails
    bool keep;
  };
  // A failed dialog counts as yes and keeps the file, while an empty answer counts as no. "JA"
  // shows that a yes need not be the exact text of the button.
  const std::vector<Case> cases{
      {"Yes, keep debugging", true},
      {"No, switch off", false},
      {"JA", true},
      {std::nullopt, true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(dialog failed)"));
    // Clears what the round before left, so that the later count of one file means the file of
    // this run.
    fs::remove_all(logfiles());
    folder.write("debug_state.json", "{\"enabled\": true}\n");
    if (c.answer) shell.answer(*c.answer);
    // The shell lives through all rounds and keeps its list of dialogs, so the checks compare with
    // the count before the start and not with zero.
    const std::size_t dialogsBefore = shell.dialogs().size();
    start();
    const std::string file = debug().GetDebugState().File;
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(hasEntry(test::readFile(file), "DEBUG",
                         "debug log started: debug mode was active at last run\n"));
    EXPECT_EQ(shell.dialogs().size(), dialogsBefore);  // asked only once the page is there

    // Stands for the page reporting that it is loaded; this is the step that brings up the
    // question.
    app->domReady();
    ASSERT_EQ(shell.dialogs().size(), dialogsBefore + 1);
    const MessageDialog asked = shell.dialogs().back();
    EXPECT_EQ(asked.title, "Debug mode");
    EXPECT_NE(asked.message.find(logfiles().string()), std::string::npos) << asked.message;
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Yes, keep debugging", "No, switch off"}));
    EXPECT_EQ(asked.defaultButton, "Yes, keep debugging");

    // Files and stored state are looked at only after the event shows the outcome, since the
    // answer may still be in progress when domReady() returns. The test for an empty list must
    // come first, as back() needs an element.
    ASSERT_TRUE(events.waitFor("debug-state", [&](const std::vector<json>& states) {
      return !states.empty() && states.back()["enabled"] == c.keep;
    }));
    if (c.keep) {
      EXPECT_EQ(files().size(), 1u);
      EXPECT_TRUE(hasEntry(test::readFile(file), "DEBUG", "user confirmed: keep debugging\n"));
      EXPECT_EQ(noticeTexts("debug").back(), "Debug log active: " + file);
      EXPECT_EQ(json::parse(stateFile()), json({{"enabled", true}}));
    } else {
      // No removes the file of this run as well, not just the mode.
      EXPECT_TRUE(files().empty());
      EXPECT_EQ(noticeTexts("debug").back(), "Debug mode switched off");
      EXPECT_EQ(json::parse(stateFile()), json({{"enabled", false}}));
    }
    app->domReady();  // a reload of the page asks nothing
    EXPECT_EQ(shell.dialogs().size(), dialogsBefore + 1);
    // Shutdown writes the closing entry, so the file can be checked for "program exit" only after
    // it.
    app->shutdown();
    if (c.keep) {
      EXPECT_TRUE(test::readFile(file).ends_with("debug log stopped: program exit\n"));
    }
    // start() builds the new App before the assignment drops the old one. Without this reset two
    // of them would share the folder for a moment.
    app.reset();
  }
}

TEST_F(DebugFixture, AFolderThatCannotBeMadeLeavesTheModeOffAndSaysWhy) {
  // A plain file with the folder's name makes creating it fail for any user, which taking away
  // permissions would not do for root.
  folder.write("logfiles", "a file where the folder should be\n");
  start();
  const diag::DebugState state = debug().SetDebug(true);
  EXPECT_FALSE(state.Enabled);
  EXPECT_NE(state.Error, "");
  // A switch that failed must not be stored, or the next start would try it again.
  EXPECT_EQ(stateFile(), "(none)");
  EXPECT_NE(debug().OpenDebugFolder(), "");
  app->shutdown();
  app.reset();

  // At the next start with the mode stored on: a notice, and no question.
  folder.write("debug_state.json", "{\"enabled\": true}\n");
  // A second App on the same folder; the obstacle is still there, so this time the start itself
  // runs into the failure.
  start();
  const auto failed = noticeTexts("debug");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with("Debug log could not be started: ")) << failed[0];
  app->domReady();
  EXPECT_TRUE(shell.dialogs().empty());
}

// Shows a failure in the middle of a run: writing goes on in the open file until it is full, and
// only the change to a new file brings the trouble to light.
TEST_F(DebugFixture, ALogFolderLostDuringARunSwitchesTheModeOffWithANotice) {
  start();
  connect();
  const diag::DebugState on = debug().SetDebug(true);
  ASSERT_TRUE(on.Enabled) << on.Error;
  // The folder goes away under the open file; a plain file takes its name.
  fs::rename(logfiles(), folder / "moved");
  // Keeps the logger from simply making the folder anew.
  folder.write("logfiles", "in the way\n");

  // Past the 20 MiB of a file, the next one cannot be opened.
  const std::string block(1024 * 1024, 'x');
  // Each entry holds 1 MiB plus its prefix, so 20 of them already pass the limit and 21 are
  // enough. The loop stops as soon as the mode is off.
  for (int i = 0; i < 21 && debug().GetDebugState().Enabled; ++i)
    app->context().trail.debug("DEBUG", block);

  const diag::DebugState off = debug().GetDebugState();
  EXPECT_FALSE(off.Enabled);
  // The error names the step that failed, which tells this case from a failed write.
  EXPECT_NE(off.Error.find("create folder"), std::string::npos) << off.Error;
  const auto failed = noticeTexts("debug");
  ASSERT_FALSE(failed.empty());
  EXPECT_TRUE(failed.back().starts_with("Debug log could not be started: ")) << failed.back();
  // The error member appears in the event only when there is a reason to report, so its presence
  // matters as much as the false.
  ASSERT_TRUE(events.waitFor("debug-state", [](const std::vector<json>& states) {
    return !states.empty() && states.back()["enabled"] == false && states.back().contains("error");
  }));
  // The rest goes on; the mode stays stored for the next start.
  EXPECT_TRUE(app->outputs().SetOutput(1, true).OK);
  EXPECT_EQ(json::parse(stateFile()), json({{"enabled", true}}));
  // The last block is whole, and no stop entry follows it in the moved file.
  EXPECT_TRUE(test::readFile(folder / "moved" / fs::path(on.File).filename()).ends_with("x\n"));
}

TEST_F(DebugFixture, NoSecretReachesTheFiles) {
  // One secret for each source: the configuration file, the environment and a value registered
  // while the program runs.
  const std::string stored = "Tr0ub4dor&3", fromEnv = "env-S3cret-42", token = "a1b2c3d4e5f60718";
  // Set before start(), because the configuration refers to the variable by name.
  test::ScopedEnv env("KORVEL_TEST_SMTP_PASSWORD", fromEnv);
  start(
      fmt::format("demo: true\nsmtp:\n  server: mail.example.com\n  sender: bench@example.com\n"
                  "  password_env: KORVEL_TEST_SMTP_PASSWORD\n  password: '{}'\n"
                  "  recipients: [alice.smith@lab.example.org]\n",
                  stored));
  connect();
  // Registered before the log is opened, so the value is known from the first entry on.
  debug().addSecret("page token", token);
  ASSERT_TRUE(debug().SetDebug(true).Enabled);

  // Every road a secret could take into the log.
  app->notices().notify(
      NoticeLevel::Error, "mail",
      fmt::format("login as alice.smith@lab.example.org with {} failed", fromEnv));
  // The token follows a key that gives it away, unlike the environment password above, which
  // stands in free text.
  app->notices().notify(NoticeLevel::Info, "x", "token=" + token + " password: " + stored);
  (void)app->labels().SetChannelLabel(1, token);
  (void)app->uiPrefs().SaveUIPrefs(json({{"note", stored}, {"t", token}}).dump());
  app->console().SetConsoleLocked(false);
  (void)app->console().ConsoleSend("SYST:PASS hunter2-console");
  // Queues the file for the choice that LoadSCPISequence() asks for, so it has to come before that
  // call.
  shell.choose(folder.write("seq.scpi", "send: SYSTem:PASSword seq-secret-77\n").string());
  EXPECT_EQ(app->console().LoadSCPISequence(), "Sequence finished: ok (1 commands)");
  app->context().trail.snapshot("settings saved");  // the configuration again, with the label
  ASSERT_TRUE(debug().SetDebug(false).Error.empty());

  const std::string text = allText();
  // These four checks show that the risky entries were written at all; without them an empty log
  // would pass the loop below.
  ASSERT_NE(text.find("SMTP password set: true"), std::string::npos);
  ASSERT_NE(text.find("[CONFIG] settings saved: config.yaml (masked)"), std::string::npos);
  ASSERT_NE(text.find("SYSTem:PASSword ***"), std::string::npos);  // the command, not its value
  ASSERT_NE(text.find("***@lab.example.org"), std::string::npos);
  // Of the address only the part before the @ must be gone; the domain stays readable.
  for (const std::string& secret : {stored, fromEnv, token, std::string("hunter2-console"),
                                    std::string("seq-secret-77"), std::string("alice.smith")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace korvel
