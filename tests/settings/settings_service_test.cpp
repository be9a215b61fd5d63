// The settings service in a running program: saving and reading back every
// field, refusals that write nothing, what a save applies at once, the
// protected password, the connection test, profile choice and stored data.
#include "settings/settings_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>
#include <sstream>

#include "config/config_load.hpp"
#include "config/stored_password.hpp"
#include "core/notice.hpp"
#include "platform/data_protection.hpp"
#include "record/sqlite.hpp"
#include "support/app_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/fake_run.hpp"
#include "support/instrument_double.hpp"
#include "support/pty_pair.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using namespace std::chrono_literals;

// A form that differs from the defaults in every field.
Settings everyField() {
  Settings s;
  s.Demo = true;
  s.Interface = "COM";
  s.Profile = "SCPI_RIGOL_DP1116A.yaml";
  s.Channels = 3;
  s.TimeoutMs = 750;
  s.UpdateIntervalSec = 7;
  s.Language = "de";
  // The quotes, the backslash and the non-ASCII letter must come back unchanged, which they do
  // only if the writer escapes them as the YAML reader expects.
  s.Nickname = "Bench \"7\" \\ ä";
  s.DBRetentionMonths = 12;
  s.IP = "fe80::1";
  s.Port = 5026;
  s.COMPort = "/dev/ttyUSB7";
  s.BaudRate = 19200;
  s.DataBits = 7;
  s.StopBits = "1.5";
  s.Parity = "even";
  // A string, not a number: read back as a number, "0403" would lose its leading zero and no
  // longer compare equal.
  s.USBVID = "0403";
  s.USBPID = "6001";
  s.USBSerial = "A1B2";
  s.USBPort = "/dev/ttyACM3";
  s.USBBaudRate = 115200;
  s.SMTPServer = "mail.lab.example";
  s.SMTPPort = 465;
  s.SMTPSender = "psu@lab.example";
  s.SMTPRecipients = {"a@lab.example", "b@lab.example"};
  s.SMTPPasswordEnv = "KORVEL_LAB_PW";
  s.LogDefaultHours = 0.5;
  s.LogEmailAtEnd = false;
  s.LogOutputsOff = false;
  s.RailLabels = {"VCC", "VIO"};
  s.MetricsListen = "127.0.0.1:0";
  return s;
}

struct SettingsTest : test::AppTest {
  // Stands in for the logging run. start() hands its address to the measurement service, and a
  // test sets active to make a run appear to be in progress.
  test::FakeRun run;
  test::TempDir keys;
  // Must stay declared after keys, whose path it uses. The key that protects the password is
  // looked up below this directory, so each test begins without one and the user's own key is left
  // alone.
  test::ScopedEnv configHome{"XDG_CONFIG_HOME", keys.path().string()};
  // Both variables are taken out of the environment for the test. A value inherited from the
  // developer's shell would turn PasswordInEnv true and fail the checks on it.
  test::ScopedEnv standardPw{"SCPI_SMTP_PASSWORD", std::nullopt};
  test::ScopedEnv labPw{"KORVEL_LAB_PW", std::nullopt};

  // Builds and starts the app on the test folder. An empty yaml leaves the config.yaml on disk as
  // it is, which restart() relies on. The time scale is set here and overrides the one in the
  // caller's options, and the run guard is in place before startup so that no service runs without
  // it.
  void start(const std::string& yaml, AppOptions options = {}) {
    if (!yaml.empty()) folder.writeConfig(yaml);
    options.timeScale = 0.01;
    app = std::make_unique<App>(bridge, std::move(options));
    app->measurement().setRunGuard(&run);
    app->startup(shell);
  }
  // The old app is shut down and destroyed before the next one is built on the same folder and
  // bridge. The new one gets default options, not those the test first passed to start().
  void restart() {
    app->shutdown();
    app.reset();
    start("");
  }
  SettingsService& settings() { return app->settings(); }
  // The form as the page receives it. Tests edit a copy and send it back, so fields they do not
  // touch keep their running values.
  Settings form() { return settings().GetSettings().Form; }
  std::string file(const std::string& name) { return test::readFile(folder / name); }
  // The texts of the notices with this code, in the order noticesWithCode gives them. Tests read
  // back() as the latest one.
  std::vector<std::string> notices(std::string_view code) {
    std::vector<std::string> out;
    for (const Notice& n : test::noticesWithCode(*app, code)) out.push_back(n.Text);
    return out;
  }
};

TEST_F(SettingsTest, EveryFieldSurvivesSaveAndAFreshStart) {
  start("demo: true\n");
  const std::string before = file("config.yaml");
  Settings sent = everyField();
  // The blanks at both ends belong to the password: it must be stored and resolved untrimmed.
  sent.NewPassword = " n3w pass ";

  const SaveResult saved = settings().SaveSettings(sent);
  ASSERT_TRUE(saved.OK) << saved.Message;
  EXPECT_EQ(saved.Message, "Settings saved.");
  EXPECT_TRUE(saved.Fields.empty());

  Settings expected = sent;
  // A form read from the service carries no password, so the expected one must not either. Every
  // other field has to match what was sent.
  expected.NewPassword.clear();
  EXPECT_EQ(form(), expected);
  // Before the restart the form could come from memory. After it, equal values show that they were
  // written to config.yaml and read from there.
  restart();
  EXPECT_EQ(form(), expected);

  const SettingsInfo info = settings().GetSettings();
  EXPECT_TRUE(info.PasswordInFile);
  EXPECT_FALSE(info.PasswordInEnv);
  EXPECT_EQ(info.PasswordProblem, "");
  EXPECT_EQ(app->config().get()->SMTP.ResolvePassword().value(), " n3w pass ");
  // The password is in no file in the clear, and never reaches the page.
  for (const char* name : {"config.yaml", "config.yaml.bak"})
    EXPECT_EQ(file(name).find("n3w pass"), std::string::npos) << name;
  // The whole answer as JSON, searched for the plain password and also for the prefix of protected
  // values, so that not even the encrypted form reaches the page.
  const std::string page = nlohmann::json(info).dump();
  EXPECT_EQ(page.find("n3w pass"), std::string::npos);
  EXPECT_EQ(page.find(std::string(kProtectedPrefix)), std::string::npos);
  EXPECT_EQ(file("config.yaml.bak"), before);
  // Readable and writable by the owner alone. This holds for the backup too, since it can contain
  // the password of the previous version.
  EXPECT_EQ(modeOf(folder / "config.yaml"), 0600u);
  EXPECT_EQ(modeOf(folder / "config.yaml.bak"), 0600u);
}

TEST_F(SettingsTest, InvalidFormsAndUnreadableProfilesWriteNothing) {
  start("demo: true\nnickname: before\n");
  const std::string before = file("config.yaml");
  const Config running = *app->config().get();
  // One refused form: how it is edited, the fields that must be marked, and the start of the
  // message. Only the start is compared because the profile message goes on with a reason.
  struct Case {
    std::function<void(Settings&)> edit;
    std::vector<std::string> fields;
    std::string message;
  };
  // The first form mixes two bad fields with a valid nickname. The refusal covers the whole form,
  // so "after" must reach neither the file nor the running config.
  const Case cases[] = {
      {[](Settings& s) {
         s.Port = 0;
         s.SMTPSender = "nobody";
         s.Nickname = "after";
       },
       {"port", "smtpSender"},
       "Please correct the marked fields."},
      {[](Settings& s) { s.Profile = "missing.yaml"; },
       {"profile"},
       "Device profile cannot be read: "},
  };
  for (const Case& c : cases) {
    // Each case starts from the running form, so the edits of the previous one do not carry over.
    Settings sent = form();
    c.edit(sent);
    // A new password comes with every refused form. Were it protected before the checks, a key
    // would be created below the keys folder, which the last check of this test would find.
    sent.NewPassword = "never stored";
    const SaveResult saved = settings().SaveSettings(sent);
    EXPECT_FALSE(saved.OK);
    EXPECT_EQ(saved.Fields, c.fields);
    EXPECT_TRUE(saved.Message.starts_with(c.message)) << saved.Message;
    EXPECT_EQ(file("config.yaml"), before);
    EXPECT_FALSE(fs::exists(folder / "config.yaml.bak"));
    EXPECT_EQ(*app->config().get(), running);
  }
  EXPECT_FALSE(fs::exists(keys / "korvel")) << "a refused save protects no password";
}

TEST_F(SettingsTest, ConnectionIsKeptWhileLoggingButOtherSettingsSave) {
  start("demo: true\n");
  // From here on the service sees a logging run. Each edit below leaves demo mode, which changes
  // the link, so both saves must be refused as a whole.
  run.active = true;
  const std::string before = file("config.yaml");
  for (const auto& edit : std::vector<std::function<void(Settings&)>>{[](Settings& s) {
                                                                        s.Demo = false;
                                                                        s.IP = "10.0.0.2";
                                                                      },
                                                                      [](Settings& s) {
                                                                        s.Demo = false;
                                                                        s.Interface = "COM";
                                                                      }}) {
    Settings sent = form();
    edit(sent);
    const SaveResult saved = settings().SaveSettings(sent);
    EXPECT_FALSE(saved.OK);
    EXPECT_EQ(saved.Message, "The connection cannot be changed while logging is running.");
    EXPECT_EQ(file("config.yaml"), before);
  }
  // Interface settings that demo mode does not use may change.
  Settings sent = form();
  // form() still has Demo set. The simulated device has no use for an IP address, so the new one
  // does not count as a change of connection and the save goes through without a reconnect.
  sent.Nickname = "while logging";
  sent.IP = "10.0.0.3";
  const SaveResult saved = settings().SaveSettings(sent);
  EXPECT_TRUE(saved.OK) << saved.Message;
  EXPECT_FALSE(saved.Reconnecting);
  EXPECT_EQ(app->config().get()->Nickname, "while logging");
}

TEST_F(SettingsTest, WhatASaveAppliesAtOnceAndWhatItLeavesToARestart) {
  start("demo: true\nnickname: first\n");
  // The first connection must be complete before the reconnect counter is read; otherwise the
  // comparison further down would race with the start.
  ASSERT_TRUE(test::eventually([&] { return app->instrument().identified(); }));
  const int reconnectsBefore = app->connection().GetConnectionState().Reconnects;

  Settings sent = form();
  // Of the three changes only the language has to wait for a restart. The timeout and the nickname
  // take effect during the save, so RestartNeeded is set for the language alone.
  sent.Language = "de";
  sent.TimeoutMs = 1234;
  sent.Nickname = "second";
  const SaveResult saved = settings().SaveSettings(sent);
  ASSERT_TRUE(saved.OK);
  EXPECT_TRUE(saved.RestartNeeded);
  EXPECT_FALSE(saved.Reconnecting);
  // The new timeout reaches the supply already in use. The link is not replaced for it, as the
  // unchanged reconnect count shows.
  EXPECT_EQ(app->instrument().supply().ReadTimeout(), 1234ms);
  EXPECT_EQ(shell.title(), "Railmond - SCPI (second)");
  EXPECT_EQ(app->program().GetNickname(), "second");
  EXPECT_EQ(app->texts().tr()->lang(), "en") << "the language waits for a restart";
  EXPECT_TRUE(app->instrument().identified());
  EXPECT_EQ(app->connection().GetConnectionState().Reconnects, reconnectsBefore);
  EXPECT_TRUE(events.waitFor(
      "profile", [](const auto& p) { return !p.empty() && p.back()["nickname"] == "second"; }));
  EXPECT_EQ(notices("config").back(), "Settings saved.");

  // A cleared nickname leaves the title as it was.
  sent.Nickname = "";
  ASSERT_TRUE(settings().SaveSettings(sent).OK);
  EXPECT_EQ(shell.title(), "Railmond - SCPI (second)");
  EXPECT_EQ(app->program().GetNickname(), "");

  // The metrics listener moves only with a restart.
  ASSERT_FALSE(settings().SaveSettings(sent).RestartNeeded);
  sent.MetricsListen = "127.0.0.1:9464";
  EXPECT_TRUE(settings().SaveSettings(sent).RestartNeeded);

  // A new profile and channel count reconnect; retention needs a restart.
  sent.Profile = "SCPI_KEYSIGHT_DC.yaml";
  sent.DBRetentionMonths = 9;
  const SaveResult relinked = settings().SaveSettings(sent);
  ASSERT_TRUE(relinked.OK);
  EXPECT_TRUE(relinked.Reconnecting);
  EXPECT_TRUE(relinked.RestartNeeded);
  // The state by itself could still be that of the old link, so the wait also asks for the
  // identity of the new profile's simulated device.
  EXPECT_TRUE(test::eventually([&] {
    const ConnectionInfo info = app->connection().GetConnectionState();
    return info.State == ConnState::Connected && info.IDN.find("Keysight") != std::string::npos;
  })) << app->connection().GetConnectionState().IDN;
}

TEST_F(SettingsTest, DemoModeSwitchesDatabaseSupplyAndBack) {
  // Nothing listens on this port, so a connection to the "real" device ends in "refused". That
  // gives the end of the test a result it can recognise.
  const int port = test::closedPort();
  start("demo: false\ninterface: ETHERNET\nethernet:\n  ip: 127.0.0.1\n  port: " +
        std::to_string(port) + "\n");
  EXPECT_FALSE(fs::exists(folder / "scpi_data_demo.db"));
  // The chart points of an earlier run.
  app->logging().graph().append(1, {5.0, 0.5, std::chrono::system_clock::now()});

  Settings sent = form();
  sent.Demo = true;
  const SaveResult on = settings().SaveSettings(sent);
  ASSERT_TRUE(on.OK) << on.Message;
  EXPECT_TRUE(on.Reconnecting);
  EXPECT_TRUE(fs::exists(folder / "scpi_data_demo.db"));
  EXPECT_TRUE(app->logging().graph().snapshot().empty());
  // Compared with the complete list: exactly one notice, so the start with demo mode off has given
  // none.
  EXPECT_EQ(notices("demo"), std::vector<std::string>{
                                 "Demo mode: no device is connected, all values are simulated."});
  // The switch is done in the background. The resource is checked with the state so that the wait
  // ends on the simulated device and on nothing else.
  ASSERT_TRUE(test::eventually([&] {
    const ConnectionInfo info = app->connection().GetConnectionState();
    return info.State == ConnState::Connected && info.Resource == "Demo (simulated device)";
  }));
  EXPECT_EQ(app->instrument().profile()->DisplayName(), "HAMEG HMP4040");

  sent.Demo = false;
  const SaveResult off = settings().SaveSettings(sent);
  ASSERT_TRUE(off.OK) << off.Message;
  EXPECT_TRUE(off.Reconnecting);
  EXPECT_EQ(notices("demo").back(), "Demo mode ended – connecting to the real device again.");
  // "refused" can come only from the closed port, so it proves that the app has left the
  // simulation and is trying the configured address again.
  EXPECT_TRUE(test::eventually([&] {
    return app->connection().GetConnectionState().ErrorCode == "refused";
  })) << nlohmann::json(app->connection().GetConnectionState()).dump();
  EXPECT_FALSE(app->instrument().identified());
}

// An instrument at the far end of a serial cable that answers *IDN?.
class SerialPeer {
 public:
  // Opens the port and answers on a thread of its own. Non-blocking mode keeps a read without data
  // from holding the thread. If the open fails, fd_ is negative and the loop ends at once, leaving
  // a peer that gives no answers.
  SerialPeer(const std::string& path, std::string idn)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)),
        thread_([this, idn = std::move(idn)](std::stop_token stop) {
          std::string pending;
          while (!stop.stop_requested() && fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 20 ms at a time, so a stop request is noticed soon even when the line
            // is quiet. A timeout and an interrupted poll both go round again.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) pending.append(buf, static_cast<std::size_t>(n));
            // Bytes arrive in pieces of any size, so commands are cut at the line feed and the
            // rest stays in pending. "*ID" followed by "N?\n" gives one complete query and one
            // reply. Commands other than *IDN? are consumed without an answer.
            for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
              const std::string reply = pending.substr(0, lf) == "*IDN?" ? idn + "\n" : "";
              pending.erase(0, lf + 1);
              if (!reply.empty() && ::write(fd_, reply.data(), reply.size()) < 0) return;
            }
          }
        }) {}
  // The thread uses fd_, so it is stopped and joined before the descriptor is closed. Leaving the
  // join to the jthread's own destructor would come too late, because members are destroyed after
  // this body has run.
  ~SerialPeer() {
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // Must stay declared before thread_: members are initialised in this order, and the thread reads
  // fd_ as soon as it starts.
  int fd_;
  std::jthread thread_;
};

// The connection loop is still opening the old connection (here: looking up
// its USB port) when new settings are saved: the old link, once made, must
// give way to the new settings.
TEST_F(SettingsTest, SettingsSavedWhileConnectingWinOverTheOldAttempt) {
  if (!test::PtyPair::available()) GTEST_SKIP() << "socat is not installed";
  test::PtyPair cable;
  // Answers at the second end of the cable while the app is given the first. The old attempt can
  // therefore really succeed, with an identity that differs from the simulated one.
  SerialPeer peer(cable.second(), "OLD,PSU,1,1.0");
  std::promise<void> release;
  // Holds the first port lookup until the test sets the promise. A shared_future can be copied, so
  // the lookup function keeps its own.
  std::shared_future<void> released = release.get_future().share();
  // Counted up by the connection loop and read by the test thread, hence atomic.
  std::atomic<int> lookups{0};
  AppOptions options;
  options.monitorAtStart = false;
  options.listPorts = [&, released]() -> Result<std::vector<SerialPortInfo>> {
    if (lookups++ == 0) released.wait();  // the loop's first attempt hangs here
    return std::vector<SerialPortInfo>{{cable.first(), true, "0403", "6001", ""}};
  };
  // The IDs are quoted to keep them strings, and they match the port that the lookup reports.
  start("interface: USB\nusb:\n  vid: '0403'\n  pid: '6001'\n", options);
  // Saving has to wait until the loop is inside the lookup. Earlier, the first attempt might
  // already use the new settings and the test would prove nothing.
  ASSERT_TRUE(test::eventually([&] { return lookups.load() > 0; }));

  Settings sent = form();
  sent.Demo = true;
  const SaveResult saved = settings().SaveSettings(sent);
  ASSERT_TRUE(saved.OK) << saved.Message;
  // The old attempt goes on only now, after the save has returned. Whatever link it makes is out
  // of date, and the app must still end up on the simulated device.
  release.set_value();
  EXPECT_TRUE(test::eventually([&] {
    const ConnectionInfo info = app->connection().GetConnectionState();
    return info.State == ConnState::Connected && info.IDN.starts_with("KORVEL DEMO");
  })) << nlohmann::json(app->connection().GetConnectionState()).dump();
  EXPECT_EQ(app->connection().resourceString(), "Demo (simulated device)");
}

TEST_F(SettingsTest, PasswordIsReplacedClearedAndReportedWhenForeign) {
  // A password typed into the file in plain text is accepted: no problem is reported for it. The
  // next save with a new password replaces it by a protected value.
  start("demo: true\nsmtp:\n  password: plain-old\n");
  EXPECT_EQ(settings().GetSettings().PasswordProblem, "");
  Settings sent = form();
  sent.NewPassword = "first";
  ASSERT_TRUE(settings().SaveSettings(sent).OK);
  const std::string stored = app->config().get()->SMTP.Password;
  EXPECT_TRUE(isProtectedValue(stored));
  EXPECT_EQ(file("config.yaml").find("plain-old"), std::string::npos);

  // Saving the form again keeps the stored value as it is.
  sent.NewPassword.clear();
  ASSERT_TRUE(settings().SaveSettings(sent).OK);
  EXPECT_EQ(app->config().get()->SMTP.Password, stored);

  // The same file read by another user: reported, with the reason.
  {
    // Pointing the config directory at an empty folder takes the key away while the app runs.
    // GetSettings tries the password anew on each call, so the problem shows without a restart,
    // and PasswordInFile stays true because a value is still there.
    test::TempDir otherKeys;
    test::ScopedEnv otherUser("XDG_CONFIG_HOME", otherKeys.path().string());
    const SettingsInfo info = settings().GetSettings();
    EXPECT_TRUE(info.PasswordInFile);
    EXPECT_NE(info.PasswordProblem.find("another user or on another machine"), std::string::npos)
        << info.PasswordProblem;
  }

  // With both set, clearing wins: the new password is dropped and the file is left without one.
  sent.NewPassword = "ignored";
  sent.ClearPassword = true;
  ASSERT_TRUE(settings().SaveSettings(sent).OK);
  EXPECT_EQ(app->config().get()->SMTP.Password, "");
  EXPECT_FALSE(settings().GetSettings().PasswordInFile);
  {
    test::ScopedEnv set("KORVEL_LAB_PW", "x");
    // A fresh form also resets ClearPassword. PasswordInEnv follows the variable named in the
    // saved settings, so it turns true once KORVEL_LAB_PW is both set and named.
    sent = form();
    sent.SMTPPasswordEnv = "KORVEL_LAB_PW";
    ASSERT_TRUE(settings().SaveSettings(sent).OK);
    EXPECT_TRUE(settings().GetSettings().PasswordInEnv);
  }
}

TEST_F(SettingsTest, PasswordIsNotStoredWhenTheKeyIsUnusable) {
  start("demo: true\n");
  Settings sent = form();
  sent.NewPassword = "first";
  // This first save creates the key file whose permissions are changed next.
  ASSERT_TRUE(settings().SaveSettings(sent).OK);
  const std::string before = file("config.yaml");
  // Mode 0644 lets other users read the key, and such a key is refused. The password then cannot
  // be protected, so the save fails before config.yaml is touched.
  fs::permissions(userKeyFile(), static_cast<fs::perms>(0644));
  sent.NewPassword = "second";
  const SaveResult saved = settings().SaveSettings(sent);
  EXPECT_FALSE(saved.OK);
  EXPECT_TRUE(saved.Message.starts_with("Saving failed: key file")) << saved.Message;
  EXPECT_EQ(file("config.yaml"), before);
}

TEST_F(SettingsTest, FileChangedByHandIsKeptAsBackupAndSaid) {
  start("demo: true\nnickname: old\n");
  // Overwrites the file behind the running app, which does not read it again.
  folder.writeConfig("demo: true\nnickname: edited by hand\n");
  // The form still comes from memory and holds the nickname "old". The save writes that together
  // with the new interval, so the edit made by hand survives only in the backup.
  Settings sent = form();
  sent.UpdateIntervalSec = 9;
  SaveResult saved = settings().SaveSettings(sent);
  ASSERT_TRUE(saved.OK);
  EXPECT_EQ(saved.Message,
            "Settings saved. config.yaml had been changed outside the program; that version is "
            "kept as config.yaml.bak.");
  EXPECT_EQ(file("config.yaml.bak"), "demo: true\nnickname: edited by hand\n");
  EXPECT_EQ(app->config().get()->Nickname, "old");
  // The file the program wrote itself is no news.
  saved = settings().SaveSettings(sent);
  EXPECT_EQ(saved.Message, "Settings saved.");
}

TEST_F(SettingsTest, ConfigUnreadableAtStartIsReplacedByASave) {
  // The bracket is not closed, so the YAML parser rejects the whole file. The app starts
  // nevertheless and keeps the reason as its load error.
  start("timeout_ms: [1\n");
  ASSERT_FALSE(app->config().loadError().empty());
  EXPECT_FALSE(settings().GetSettings().LoadError.empty());
  Settings sent = form();
  sent.Demo = true;
  const SaveResult saved = settings().SaveSettings(sent);
  ASSERT_TRUE(saved.OK) << saved.Message;
  // The short message, without the remark about changes from outside. The unreadable text is still
  // kept as the backup, and the load error is gone after the save.
  EXPECT_EQ(saved.Message, "Settings saved.");
  EXPECT_EQ(file("config.yaml.bak"), "timeout_ms: [1\n");
  EXPECT_EQ(settings().GetSettings().LoadError, "");
  EXPECT_TRUE(LoadConfig(folder / "config.yaml"));
}

// --- the connection test -------------------------------------------------

struct ConnectionTestFixture : SettingsTest {
  test::InstrumentDouble live{test::cannedReplies({{"*IDN?", "BENCH,PS3,1,1.0"}})};
  // Accepts connections and records what it is sent, but has no reply to anything until a test
  // gives it a handler.
  test::InstrumentDouble silent{test::cannedReplies({})};

  // Starts the app on the live instrument and waits for its identity. A failed ASSERT in here
  // leaves this helper, not the test that called it.
  void startLive() {
    AppOptions options;
    options.monitorAtStart = false;
    start("interface: ETHERNET\nethernet:\n  ip: 127.0.0.1\n  port: " +
              std::to_string(live.port()) + "\n",
          options);
    ASSERT_TRUE(test::eventually([&] { return app->instrument().identified(); }));
  }
  // The running form with another address, so a test of it differs from the live link in nothing
  // but the host and port.
  Settings ethernet(int port) {
    Settings s = form();
    s.IP = "127.0.0.1";
    s.Port = port;
    return s;
  }
};

TEST_F(ConnectionTestFixture, SilentHostIsGivenUpWithinItsTimeoutAndTheLiveLinkStays) {
  startLive();
  const int liveConnections = live.connections();
  // Asked on another thread so that the time it takes can be checked against a limit.
  auto asked = std::async(std::launch::async,
                          [&] { return settings().TestConnection(ethernet(silent.port())); });
  ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
  const ConnectionTest result = asked.get();
  EXPECT_FALSE(result.OK);
  EXPECT_EQ(result.ErrorCode, "no_idn");
  EXPECT_EQ(result.Error, "device does not answer *IDN?");
  EXPECT_EQ(result.Resource, "127.0.0.1:" + std::to_string(silent.port()));
  // The query is sent three times before the host is given up, and nothing else is sent to it.
  EXPECT_EQ(silent.lines(), (std::vector<std::string>{"*IDN?", "*IDN?", "*IDN?"}));
  EXPECT_TRUE(silent.waitForNoClient()) << "the test's own transport is closed";

  // No new client at the live instrument and no reconnect: testing another address leaves the
  // running link alone.
  EXPECT_EQ(live.connections(), liveConnections);
  const ConnectionInfo info = app->connection().GetConnectionState();
  EXPECT_EQ(info.State, ConnState::Connected);
  EXPECT_EQ(info.Reconnects, 0);
  EXPECT_TRUE(app->instrument().identified());
  EXPECT_EQ(app->config().get()->Ethernet.Port, live.port()) << "nothing is saved";
}

TEST_F(ConnectionTestFixture, RunningSettingsUseTheLiveLinkAndOthersTheirOwn) {
  startLive();
  // The live link was identified as "BENCH,PS3,1,1.0". With the answer changed afterwards, the new
  // identity in the result shows that the device was asked again and not quoted from memory.
  live.setHandler(test::cannedReplies({{"*IDN?", "HAMEG,HMP4040,123,1.0"}}));
  const ConnectionTest same = settings().TestConnection(form());
  EXPECT_TRUE(same.OK) << same.Error;
  EXPECT_EQ(same.Resource, app->connection().resourceString());
  EXPECT_EQ(same.IDN, "HAMEG,HMP4040,123,1.0");
  EXPECT_EQ(same.ProfileName, "HAMEG HMP4040");
  EXPECT_EQ(same.ProfileFile, "SCPI_HMP4040.yaml");
  // Still the one connection made at the start, so the question went over the live link.
  EXPECT_EQ(live.connections(), 1);

  const int closed = test::closedPort();
  const ConnectionTest refused = settings().TestConnection(ethernet(closed));
  EXPECT_FALSE(refused.OK);
  EXPECT_EQ(refused.ErrorCode, "refused");
  EXPECT_EQ(refused.Resource, "127.0.0.1:" + std::to_string(closed));

  // The silent instrument now answers, but with an identity that fits no profile. The test still
  // succeeds, because the device was reached, and leaves both profile fields empty.
  silent.setHandler(test::cannedReplies({{"*IDN?", "NOBODY,X1,0,0"}}));
  Settings other = ethernet(silent.port());
  other.SMTPPort = 0;  // invalid, but no connection field
  const ConnectionTest unknown = settings().TestConnection(other);
  EXPECT_TRUE(unknown.OK) << unknown.Error;
  EXPECT_EQ(unknown.IDN, "NOBODY,X1,0,0");
  EXPECT_EQ(unknown.ProfileName, "");
  EXPECT_EQ(unknown.ProfileFile, "");
  EXPECT_EQ(app->config().get()->SMTP.Port, 587) << "nothing is saved";
}

TEST_F(SettingsTest, ConnectionTestOfTheFormsDemoAndItsFieldChecks) {
  start("demo: false\nethernet:\n  ip: 127.0.0.1\n  port: " + std::to_string(test::closedPort()) +
        "\n");
  Settings sent = form();
  // Demo is set in the form alone. The test uses a simulated device of its own, while the running
  // config stays on the closed port.
  sent.Demo = true;
  ConnectionTest result = settings().TestConnection(sent);
  EXPECT_TRUE(result.OK) << result.Error;
  EXPECT_EQ(result.Resource, "Demo (simulated device)");
  EXPECT_TRUE(result.IDN.starts_with("KORVEL DEMO,HAMEG HMP4040 (simulated),")) << result.IDN;
  EXPECT_EQ(result.ProfileName, "HAMEG HMP4040");
  EXPECT_EQ(result.ProfileFile, "SCPI_HMP4040.yaml");

  sent.Profile = "SCPI_RIGOL_DP1116A.yaml";
  result = settings().TestConnection(sent);
  EXPECT_TRUE(result.OK) << result.Error;
  EXPECT_EQ(result.ProfileFile, "SCPI_RIGOL_DP1116A.yaml");

  // Two invalid fields, but only baudRate belongs to the connection, so it alone is named in the
  // error code. It is checked even though the form still asks for demo mode.
  sent.BaudRate = 10;
  sent.SMTPPort = 0;
  result = settings().TestConnection(sent);
  EXPECT_FALSE(result.OK);
  EXPECT_EQ(result.ErrorCode, "invalid:baudRate");
  EXPECT_EQ(result.Error, "Please correct the marked fields.");
  EXPECT_FALSE(app->config().get()->Demo);
}

// --- profile choice and stored data ---------------------------------------

TEST_F(SettingsTest, ChosenProfileFileBecomesTheSettingValue) {
  start("demo: true\n");
  const fs::path devices = folder / "devices";
  // A valid profile outside the devices folder, to compare how the two places are stored.
  const fs::path elsewhere =
      folder.write("mine/bench.yaml", test::readFile(devices / "SCPI_HMP4040.yaml"));
  const fs::path broken = folder.write("mine/broken.yaml", "device: [\n");
  // The answers are queued and each dialog takes the next one. Four are given for five calls, so
  // the last call finds none and counts as cancelled.
  shell.choose((devices / "SCPI_KEYSIGHT_DC.yaml").string());
  shell.choose(elsewhere.string());
  shell.choose(broken.string());
  shell.choose(fail(ErrorKind::Other, "no page answered"));

  ProfileChoice c = settings().ChooseProfileFile();
  // A file in the devices folder is stored by its bare name; one from elsewhere, as in the next
  // call, keeps its full path.
  EXPECT_EQ(c.Value, "SCPI_KEYSIGHT_DC.yaml");
  EXPECT_FALSE(c.Name.empty());
  EXPECT_EQ(c.Path, (devices / "SCPI_KEYSIGHT_DC.yaml").string());
  EXPECT_EQ(c.Error, "");
  c = settings().ChooseProfileFile();
  EXPECT_EQ(c.Value, elsewhere.string());
  EXPECT_EQ(c.Name, "HAMEG HMP4040");
  c = settings().ChooseProfileFile();
  // The choice is returned even though the profile cannot be read, together with the reason.
  EXPECT_EQ(c.Value, broken.string());
  EXPECT_TRUE(c.Error.starts_with("Device profile cannot be read: ")) << c.Error;
  c = settings().ChooseProfileFile();
  EXPECT_EQ(c.Error, "Dialog error: no page answered");
  c = settings().ChooseProfileFile();  // cancelled
  EXPECT_EQ(nlohmann::json(c), nlohmann::json(ProfileChoice{}));

  const OpenFileDialog asked = shell.fileDialogs().front();
  EXPECT_EQ(asked.title, "Choose device profile");
  EXPECT_EQ(asked.startFolder, devices.string());
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "Device profiles (*.yaml)");
  EXPECT_EQ(asked.filters[0].pattern, "*.yaml;*.yml");
}

TEST_F(SettingsTest, DataInfoCountsTheDatabaseAndLogFilesAndPurgeKeepsTheRetention) {
  start("demo: true\ndb_retention_months: 2\n");
  // Two log files of 10 and 20 bytes make the expected 2 files and 30 bytes. The .csv beside them
  // must not count.
  folder.write("logfiles/a.log", std::string(10, 'a'));
  folder.write("logfiles/b.log", std::string(20, 'b'));
  folder.write("logfiles/c.csv", "not a log");
  ASSERT_TRUE(app->store().get()->InsertMeasurement(1, 5.0, 0.1));
  {
    // Written through a second connection, because the old date has to be set by hand. The block
    // closes that connection before the data is counted.
    auto db = sqlite::Database::open(folder / "scpi_data_demo.db").value();
    auto insert = db.prepare(
                        "INSERT INTO measurements (timestamp, channel, voltage, current) "
                        "VALUES ('2001-02-03 04:05:06', 1, 1.0, 0.5)")
                      .value();
    ASSERT_TRUE(insert.run());
  }

  const DataInfo info = settings().GetDataInfo();
  EXPECT_EQ(info.Folder, folder.path().string());
  EXPECT_EQ(info.DBFile, (folder / "scpi_data_demo.db").string());
  EXPECT_GT(info.DBBytes, 0);
  EXPECT_EQ(info.DBRows, 2);
  EXPECT_EQ(info.DBOldest, "2001-02-03 04:05:06");
  EXPECT_EQ(info.LogFolder, (folder / "logfiles").string());
  EXPECT_EQ(info.LogFiles, 2);
  EXPECT_EQ(info.LogBytes, 30);
  EXPECT_EQ(info.RetentionMonths, 2);

  // With two months of retention the row from 2001 goes and the one just inserted stays: two rows,
  // one deleted, one left.
  const PurgeResult purged = settings().PurgeOldData();
  EXPECT_TRUE(purged.OK) << purged.Message;
  EXPECT_EQ(purged.Deleted, 1);
  EXPECT_EQ(purged.Info.DBRows, 1);

  // With the store closed the purge is refused, and the info counts no rows although the database
  // file still has one.
  app->store().close();
  const PurgeResult none = settings().PurgeOldData();
  EXPECT_FALSE(none.OK);
  EXPECT_EQ(none.Message, "No database");
  EXPECT_EQ(none.Info.DBRows, 0);
}

TEST_F(SettingsTest, DataFoldersAreMadeAndHandedToTheOpener) {
  const fs::path opened = folder / "opened.txt";
  const fs::path script = folder.write(
      "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  AppOptions options;
  options.opener = script.string();
  start("demo: true\n", options);
  for (const char* kind : {"logs", "device", "profiles", "data"})
    EXPECT_EQ(settings().OpenDataFolder(kind), "") << kind;
  // The openers run side by side: their lines come in any order.
  const std::set<std::string> expected = {(folder / "logfiles").string(),
                                          (folder / "devices").string(),
                                          (folder / "profiles").string(), folder.path().string()};
  // Read again on every poll. The file may not exist yet or may lack lines, and then the sets
  // differ and the wait goes on.
  const auto lines = [&] {
    std::set<std::string> seen;
    std::istringstream text(fs::exists(opened) ? test::readFile(opened) : "");
    for (std::string line; std::getline(text, line);) seen.insert(line);
    return seen;
  };
  EXPECT_TRUE(test::eventually([&] { return lines() == expected; }))
      << (fs::exists(opened) ? test::readFile(opened) : "nothing opened");
  EXPECT_TRUE(fs::is_directory(folder / "logfiles"));
  EXPECT_TRUE(fs::is_directory(folder / "profiles"));
}

TEST_F(SettingsTest, AnOpenerThatFindsNoApplicationIsTheAnswer) {
  // What a desktop's opener does on a machine without a file manager.
  const fs::path script = folder.write("opener.sh", "#!/bin/sh\nexit 3\n");
  ::chmod(script.c_str(), 0755);
  AppOptions options;
  options.opener = script.string();
  start("demo: true\n", options);
  // The exit status decides: anything the opener reports as a failure comes back as the text of
  // the answer, where success gives an empty string.
  EXPECT_EQ(settings().OpenDataFolder("logs"),
            script.string() + " could not open " + (folder / "logfiles").string() +
                ": no application was found for it (exit status 3)");
}

TEST_F(SettingsTest, BoundOperationsTakeAndGiveTheRecords) {
  start("demo: true\n");
  Operations ops;
  settings().bind(ops);
  // Arguments travel as a JSON array by position, so a call without any still passes an empty one.
  const auto info = ops.call("GetSettings", nlohmann::json::array());
  ASSERT_TRUE(info);
  nlohmann::json sent = (*info)["settings"];
  sent["nickname"] = "via the bridge";
  const auto saved = ops.call("SaveSettings", nlohmann::json::array({sent}));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ((*saved)["ok"], true) << saved->dump();
  EXPECT_EQ(app->config().get()->Nickname, "via the bridge");

  // Each value fails on conversion, before any settings check: a fraction for a whole number, a
  // number for a boolean, a string for a list, and 1e12, which does not fit a 32-bit int. The
  // error must name both the key and the argument.
  for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"timeoutMs", 250.6}, {"demo", 1}, {"railLabels", "VDD"}, {"port", 1e12}}) {
    nlohmann::json bad = sent;
    bad[key] = value;
    const auto refused = ops.call("SaveSettings", nlohmann::json::array({bad}));
    ASSERT_FALSE(refused) << key;
    EXPECT_TRUE(refused.error().is(ErrorKind::Invalid));
    EXPECT_NE(refused.error().text().find(key), std::string::npos) << refused.error().text();
    EXPECT_NE(refused.error().text().find("(settings)"), std::string::npos)
        << refused.error().text();
  }
  // A missing key is refused as well and not filled in with a default, so the page has to send the
  // complete record.
  nlohmann::json partial = sent;
  partial.erase("clearPassword");
  EXPECT_FALSE(ops.call("SaveSettings", nlohmann::json::array({partial})));
}

}  // namespace
}  // namespace korvel
