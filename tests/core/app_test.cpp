// Start-up, the services and the bound operations of the application object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "core/action_result.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_run.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Brings up the App in two steps: make() only builds it, for tests of the time before start-up,
// and start() also runs startup() with the test shell. The config file and the dialog answers have
// to be in place before start(), because startup() reads and asks while it runs.
struct AppFixture : test::AppTest {
  test::FakeRun run;  // outlives the App's loops: TearDown shuts it down first

  void make(AppOptions options = {}) {
    // Both settings are written over the options passed in, so they hold for every App built here.
    options.superviseConnection = false;
    options.timeScale = 0.01;
    // The new App is built before the assignment destroys an old one. A test that needs several in
    // turn therefore resets app first, so that two never work in the same folder at once.
    app = std::make_unique<App>(bridge, std::move(options));
  }
  void start(AppOptions options = {}) {
    make(std::move(options));
    app->startup(shell);
  }
  std::vector<std::string> noticeTexts(std::string_view code) const {
    std::vector<std::string> out;
    for (const Notice& n : test::noticesWithCode(*app, code)) out.push_back(n.Text);
    return out;
  }
};

TEST_F(AppFixture, MissingConfigAnsweredYesWritesTheExample) {
  shell.answer("Yes");
  start();
  ASSERT_EQ(shell.dialogs().size(), 1u);
  const MessageDialog asked = shell.dialogs()[0];
  EXPECT_EQ(asked.title, "Configuration Required");
  EXPECT_EQ(asked.message, "config.yaml not found.\nCreate default file at " +
                               (folder.dir / "config.yaml").string() + "?");
  EXPECT_TRUE(fs::exists(folder.dir / "config.yaml"));
  // The nickname stands in the example file, so seeing it here and in the title proves that the
  // file just written was also loaded during the same start.
  EXPECT_EQ(app->program().GetNickname(), "My Power Supply");
  EXPECT_EQ(shell.title(), "Railmond - SCPI (My Power Supply)");
  for (const std::string& text : noticeTexts("config"))
    EXPECT_TRUE(text.starts_with("config.yaml: ")) << text;  // sanity problems at most
  EXPECT_TRUE(app->config().loadError().empty());
}

TEST_F(AppFixture, MissingConfigDeclinedOrUnansweredRunsOnDefaults) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered No" : "dialog failed");
    // Without a queued answer the dialog fails, which is the second case. A shell of its own for
    // each pass keeps the dialogs apart.
    test::TestShell localShell;
    if (answered) localShell.answer("No");
    make();
    app->startup(localShell);
    EXPECT_FALSE(fs::exists(folder.dir / "config.yaml"));
    EXPECT_EQ(app->config().get()->Interface, "ETHERNET");
    const auto status = noticeTexts("status");
    ASSERT_FALSE(status.empty());
    EXPECT_TRUE(status[0].starts_with("Connected (config error: ")) << status[0];
    // The App was started with localShell, which is destroyed at the end of the pass, so the App
    // has to go first.
    app.reset();
  }
}

// One wrong type makes the whole file unusable: nothing is taken from it, the reason is kept in
// loadError, and the time-out is the default of 500.
TEST_F(AppFixture, InvalidConfigIsIgnoredAndKept) {
  folder.writeConfig("timeout_ms: [1, 2]\n");
  start();
  EXPECT_TRUE(shell.dialogs().empty());
  const auto config = noticeTexts("config");
  ASSERT_FALSE(config.empty());
  EXPECT_TRUE(config[0].starts_with("config.yaml is invalid and is ignored – defaults are used. "))
      << config[0];
  EXPECT_NE(app->config().loadError().find("line 1"), std::string::npos)
      << app->config().loadError();
  EXPECT_EQ(app->config().get()->TimeoutMs, 500);
  // The user's file stays as written, so a typing error costs no settings and can be corrected by
  // hand.
  EXPECT_EQ(test::readFile(folder.dir / "config.yaml"), "timeout_ms: [1, 2]\n");
}

TEST_F(AppFixture, ValidConfigSetsLanguageTitleTimeoutAndSanityNotices) {
  folder.writeConfig(
      "language: ' DE '\nnickname: Bench 3\ntimeout_ms: 250\ninterface: com\ncom:\n  port: ' '\n");
  start();
  EXPECT_EQ(app->program().GetLanguage(), "de");
  // Compared with the translation itself and not with a fixed German text, so new wording does not
  // break the test.
  EXPECT_EQ(Map(app->texts().tr().get())["set.ok"], app->texts().tr()->Tr("set.ok"));
  EXPECT_EQ(shell.title(), app->texts().tr()->TrF("app.title.nickname", "Bench 3"));
  EXPECT_EQ(app->instrument().supply().ReadTimeout(), 250ms);
  EXPECT_TRUE(app->measurement().monitoring());
  // com.port is blank in the file and the baud rate is missing; both defaults must have been
  // applied before the connection builds its text.
  EXPECT_EQ(app->connection().resourceString(), "COM3 · 9600 baud");
  // The profiles were seeded into the program folder.
  EXPECT_TRUE(fs::exists(folder.dir / "devices" / "SCPI_HMP4040.yaml"));
  EXPECT_FALSE(noticeTexts("profile").empty());
  EXPECT_TRUE(app->store().get() != nullptr);
}

// A demo run has its profile at once, whereas a real device has to answer first and leaves the
// choice pending. A profile named in the file is respected in a demo too, which gives one channel
// instead of four.
TEST_F(AppFixture, ProfileBeforeAnyReplyFollowsDemoAndSetting) {
  struct Case {
    std::string yaml;
    // Empty here, or 0 for channels, means that the case does not compare the value.
    std::string profile;
    int channels;
    bool pending;
  };
  const std::vector<Case> cases{
      {"demo: true\n", "HAMEG HMP4040", 4, false},
      {"demo: false\n", "", 0, true},  // the generic profile until *IDN? is known
      {"demo: true\nscpi_config_file: SCPI_RIGOL_DP1116A.yaml\n", "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    folder.writeConfig(c.yaml);
    start();
    if (!c.profile.empty()) {
      EXPECT_EQ(app->instrument().profile()->DisplayName(), c.profile);
    }
    if (c.channels) {
      EXPECT_EQ(app->instrument().channels(), c.channels);
    }
    EXPECT_EQ(app->profiles().pending(), c.pending);
    const bool demo = c.yaml.starts_with("demo: true");
    EXPECT_EQ(noticeTexts("demo").size(), demo ? 1u : 0u);
    // Demo and real measurements go to separate databases, so simulated values do not mix with
    // recorded ones.
    EXPECT_TRUE(fs::exists(folder.dir / (demo ? "scpi_data_demo.db" : "scpi_data.db")));
    app.reset();
  }
}

// Before startup() a notice is stored but not sent to the page, and a status line is not even
// stored.
TEST_F(AppFixture, NoEventBeforeTheContextIsStored) {
  make();
  app->notices().notify(NoticeLevel::Info, "x", "before");
  app->notices().status("Status: hidden");
  EXPECT_EQ(noticeTexts("x").size(), 1u);      // stored
  EXPECT_TRUE(noticeTexts("status").empty());  // a status line needs the window
  folder.writeConfig("demo: false\n");
  app->startup(shell);
  app->notices().notify(NoticeLevel::Info, "x", "after");
  // Events are delivered with a delay. Once "after" has arrived, "before" would have arrived too,
  // so only now does its absence prove anything.
  ASSERT_TRUE(events.waitFor("notice", [](const std::vector<json>& all) {
    return !all.empty() && all.back()["text"] == "after";
  }));
  for (const json& n : events.payloads("notice")) EXPECT_NE(n["text"], "before");
}

TEST_F(AppFixture, ForeverRestartsAFailingLoopAndReportsItOnce) {
  // The test never moves this clock, so to the App all failures happen at the same moment, and
  // three or more of them must give a single notice.
  test::ManualClock clock;
  AppOptions options;
  options.now = clock.fn();
  make(options);
  std::atomic<int> runs{0};
  app->tasks().forever("monitoring", [&](std::stop_token) {
    // Counted before the throw, so runs is the number of times the loop was started.
    ++runs;
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(test::eventually([&] { return runs >= 3; }));
  EXPECT_EQ(noticeTexts("internal"),
            (std::vector<std::string>{"internal error in monitoring: boom"}));

  std::atomic<int> quiet{0};
  app->tasks().forever("quiet",
                       [&](std::stop_token) { ++quiet; });  // returns normally: restarted too
  ASSERT_TRUE(test::eventually([&] { return quiet >= 2; }));
  // The loops hold runs and quiet by reference and must have ended before these go out of scope.
  app->shutdown();  // ends both for good
  // Read only after shut-down, when nothing changes the number any more; a late loop that did
  // start would raise it.
  const int after = runs;
  app->tasks().forever("late", [&](std::stop_token) { ++runs; });  // no loop starts after shut-down
  EXPECT_EQ(runs, after);
}

// The returned text is the label for the next click: after monitoring has stopped it reads "Start
// Monitoring". The event carries the new state instead, first false and then true.
TEST_F(AppFixture, ToggleMonitoringSwitchesAndTells) {
  folder.writeConfig("demo: false\n");
  start();
  EXPECT_EQ(app->measurement().ToggleMonitoring(), "Start Monitoring");
  EXPECT_FALSE(app->measurement().monitoring());
  EXPECT_EQ(app->measurement().ToggleMonitoring(), "Stop Monitoring");
  EXPECT_TRUE(app->measurement().monitoring());
  ASSERT_TRUE(events.waitFor("monitoring-state",
                             [](const std::vector<json>& all) { return all.size() == 2; }));
  EXPECT_EQ(events.payloads("monitoring-state"), (std::vector<json>{false, true}));
  const auto status = noticeTexts("status");
  ASSERT_GE(status.size(), 2u);
  // Start-up leaves status lines of its own, so only the last two are compared.
  EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()),
            (std::vector<std::string>{"Stopped", "Monitoring"}));
}

// beforeClose() returns true to keep the window open and false to let it close. During a run only
// the answer "Stop and exit" gives false, and it also stops the run.
TEST_F(AppFixture, BeforeCloseAsksOnlyDuringARun) {
  folder.writeConfig("demo: false\n");
  start();
  app->measurement().setRunGuard(&run);
  EXPECT_FALSE(app->beforeClose());  // no run: close without asking
  EXPECT_TRUE(shell.dialogs().empty());

  run.active = true;
  shell.answer("Keep running");
  EXPECT_TRUE(app->beforeClose());
  EXPECT_TRUE(app->beforeClose());  // a failed dialog keeps the window too
  shell.answer("Stop and exit");
  EXPECT_FALSE(app->beforeClose());
  // Only the last of the three answers may stop the run; the failed dialog must not.
  EXPECT_EQ(run.stops, 1);
  ASSERT_EQ(shell.dialogs().size(), 3u);
  EXPECT_EQ(shell.dialogs()[0].title, "Logging is running");
  EXPECT_EQ(shell.dialogs()[0].defaultButton, "Keep running");
}

// An opener that notes each target it was given.
struct OpenerFixture : AppFixture {
  // folder belongs to the base class and is therefore already built when this initialiser uses it.
  fs::path opened = folder.dir / "opened.txt";
  void SetUp() override {
    // The script appends, so each start adds one line, and the quotes around $1 keep the blanks in
    // a link.
    const fs::path script = folder.dir.write(
        "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    AppOptions options;
    options.opener = script.string();
    make(options);
  }
  // The opener runs as a process of its own and may finish later, so this waits and counts. The
  // newline ends each entry, which makes a counted line a complete one.
  bool openedLines(std::size_t n) {
    return test::eventually([&] {
      const std::string text = fs::exists(opened) ? test::readFile(opened) : "";
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n;
    });
  }
};

TEST_F(OpenerFixture, OpenLinkOpensOnlyWebLinks) {
  for (const char* refused : {"mailto:someone@example.com", "file:///etc/passwd", "javascript:x",
                              "ftp://example.com", "httpx://a"})
    app->program().OpenLink(refused);
  app->program().OpenLink("  HTTPS://example.com/a b");
  app->program().OpenLink("http://example.com/");
  ASSERT_TRUE(openedLines(2));
  // The refused ones came first; had any been started, it would be here too.
  const std::string text = test::readFile(opened);
  // The two openers may append in either order, so the test compares the total length and looks
  // for each line. The length also shows that no refused link added anything.
  EXPECT_EQ(text.size(), std::string("  HTTPS://example.com/a b\nhttp://example.com/\n").size());
  EXPECT_NE(text.find("  HTTPS://example.com/a b\n"), std::string::npos);
  EXPECT_NE(text.find("http://example.com/\n"), std::string::npos);
}

TEST_F(OpenerFixture, HelpFileInTheProgramFolderIsOpenedWhenDocumentsHasNone) {
  // A path that does not exist is answered with false and no opener is started, hence no output
  // file.
  EXPECT_FALSE(app->program().openPath((folder.dir / "nothing.md").string()));
  EXPECT_FALSE(fs::exists(opened));

  folder.dir.write("KORVEL.md", "# help\n");
  EXPECT_EQ(app->program().OpenHelpFile(), "ok");
  ASSERT_TRUE(openedLines(1));
  EXPECT_EQ(test::readFile(opened), (folder.dir / "KORVEL.md").string() + "\n");
}

TEST_F(AppFixture, BoundOperationsAnswerThePage) {
  make();
  // Bound before startup(), since the page may call while there is no window, configuration or
  // device. The answers up to the next start are the ones for that time.
  app->bind(bridge.operations);
  // A failed call returns a null json, so the comparison that follows fails and the test goes on.
  auto call = [&](std::string_view name, json args = json::array()) {
    auto result = bridge.operations.call(name, args);
    EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error().text());
    return result ? *result : json();
  };
  EXPECT_EQ(call("GetVersion"), "8.0.0");
  EXPECT_EQ(call("GetDeviceID"), "Unknown");
  EXPECT_EQ(call("IsIdnOk"), false);
  EXPECT_EQ(call("GetChannels"), 3);
  EXPECT_EQ(call("GetLanguage"), "en");
  EXPECT_EQ(call("GetTranslations")["set.ok"], "ok");
  EXPECT_EQ(call("GetConnectionState")["state"], "disconnected");
  EXPECT_EQ(call("ShowDialog", {"t", "m", "OK"}), "");  // no window yet
  const std::string icon = call("GetAboutIcon");
  EXPECT_TRUE(icon.starts_with("data:image/png;base64,iVBORw0KGgo")) << icon.substr(0, 40);
  // Numbers where texts are expected must come back as an error, not as an exception out of
  // call().
  EXPECT_FALSE(bridge.operations.call("ShowDialog", json{1, 2, 3}));

  folder.writeConfig("demo: false\n");
  app->startup(shell);
  EXPECT_EQ(call("ShowDialog", {"About", "text", "Close"}), "ok");
  ASSERT_EQ(shell.dialogs().size(), 1u);
  EXPECT_EQ(shell.dialogs()[0].buttons, std::vector<std::string>{"Close"});
  EXPECT_EQ(call("IsRunning"), true);
  const json notices = call("GetNotices");
  EXPECT_TRUE(std::ranges::any_of(notices, [](const json& n) {
    return n["code"] == "status" && n["text"] == "Not connected";
  })) << notices.dump();
  call("ExitApp");
  EXPECT_EQ(shell.quits, 1);
  // These are only looked up, because calling them would open links or act on the connection.
  for (const char* name : {"GetDeviceProfile", "ToggleMonitoring", "OpenLink", "OpenHelpFile",
                           "GetNickname", "Reconnect"})
    EXPECT_TRUE(bridge.operations.contains(name)) << name;
}

// The page finds the key errors only if the list has entries, so it has to treat a missing key as
// an empty list.
TEST(ActionResultTest, PageKeysWithErrorsOnlyWhenThereAreSome) {
  const json j = ActionResult{false, "no_device", "No device", {"a", "b"}};
  EXPECT_EQ(
      j,
      (json{
          {"ok", false}, {"code", "no_device"}, {"message", "No device"}, {"errors", {"a", "b"}}}));
  EXPECT_EQ(json(succeeded()), (json{{"ok", true}, {"code", "ok"}, {"message", ""}}));
}

}  // namespace
}  // namespace korvel
