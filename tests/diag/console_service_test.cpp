// The SCPI console, sequence files and the time-out measurement of a running
// App: against scpi-sim over TCP (what reached the device is read back from
// it) and against an instrument double with a known reply delay.
#include "diag/console_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "session/power_supply.hpp"
#include "support/app_fixture.hpp"
#include "support/instrument_double.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Action;
using test::InstrumentDouble;

const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

// Doubled braces are literal braces to fmt, so the ethernet entry comes out as a YAML flow map.
std::string tcpConfig(int port, int timeoutMs = 300) {
  return fmt::format(
      "interface: ETHERNET\ntimeout_ms: {}\nscpi_config_file: auto\n"
      "ethernet: {{ip: 127.0.0.1, port: {}}}\n",
      timeoutMs, port);
}

// There is no App until connectWith has run, so the other helpers that reach into it may be called
// only afterwards.
struct ConsoleFixture : test::AppTest {
  // Starts the App on configYaml and connects it; nothing is measured, so
  // only the test's traffic reaches the device.
  void connectWith(const std::string& configYaml) {
    folder.writeConfig(configYaml);
    AppOptions options;
    // Shortens the pauses of sequences: 200 ms become 2 ms, and an hour becomes 36 s.
    options.timeScale = 0.01;
    // Supervision and monitoring would add traffic of their own and break the exact comparisons of
    // sent().
    options.superviseConnection = false;
    options.monitorAtStart = false;
    options.superviseWarnings = false;
    app = std::make_unique<App>(bridge, options);
    app->startup(shell);
    auto connected = app->connection().connectAndIdentify();
    ASSERT_TRUE(connected) << connected.error().text();
    // Identifying the device has already filled the log; clearing it makes sent() begin with the
    // test's own lines.
    app->instrument().supply().ClearLog();
  }
  diag::ConsoleService& console() { return app->console(); }

  // The lines sent since the log was last cleared.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& entry : app->instrument().supply().GetLog())
      if (entry.Direction == ">>") out.push_back(entry.Content);
    return out;
  }
  // Returns the reply, which arrives in Message. A failed query is recorded but does not end the
  // test, so the caller then gets the failure's message instead of a reply.
  std::string ask(const std::string& query) {
    const ActionResult r = console().ConsoleSend(query);
    EXPECT_TRUE(r.OK) << query << ": " << r.Code << " " << r.Message;
    return r.Message;
  }
  fs::path sequence(const std::string& name, const std::string& text) {
    fs::create_directories(folder / "SCPI_sequences");
    return folder.write("SCPI_sequences/" + name, text);
  }
};

struct SimConsole : ConsoleFixture {
  // Being a member, the simulator is constructed before SetUp asks for its port.
  test::ScpiSimProcess sim{kScpiSim, "SCPI_HMP4040.yaml"};
  void SetUp() override { connectWith(tcpConfig(sim.port())); }
};

TEST_F(SimConsole, LockedConsoleSendsOnlyQueriesAndTheDeviceNeverSeesTheRest) {
  ASSERT_TRUE(console().locked());  // closed at every start
  // Read again at the end, this voltage shows that none of the refused 7.5 V commands took effect.
  const std::string before = ask("VOLTage?");

  struct Case {
    std::string line;
    std::string code;
  };
  const std::vector<Case> refusals{
      {"VOLTage 7.5", "locked"},
      {"*IDN?;VOLTage 7.5", "locked"},  // a command joined to a query
      {"VOLTage 7.5 ; *IDN?", "locked"},
      {"SYST:BEEP \"?\"", "locked"},  // a "?" inside an argument is no query
      {" ; ;", "locked"},
      {"", "locked"},
      {"*IDN?\nVOLTage 7.5", "control"},  // a second line the lock would not see
      {"VOLTage?\r", "control"},
  };
  // Drops the query just sent, so that sent() must be empty after the refusals.
  app->instrument().supply().ClearLog();
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.line);
    const ActionResult r = console().ConsoleSend(c.line);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Code, c.code);
    // A refusal also raises a notice. The newest one is compared, since earlier cases with the
    // same code may have left theirs.
    const auto notices = test::noticesWithCode(*app, c.code);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().Text, r.Message);
    EXPECT_EQ(notices.back().Level, NoticeLevel::Error);
  }
  EXPECT_EQ(test::noticesWithCode(*app, "locked").back().Text,
            app->texts().tr()->Tr("console.locked"));
  EXPECT_TRUE(sent().empty()) << sent().front();

  // Queries pass, also several joined by ";" (sent as typed, in one line;
  // the simulated supply does not answer such a line).
  EXPECT_NE(ask("*IDN?").find("HMP4040"), std::string::npos);
  // With no answer to this line the call may well fail, so the only demand is that the lock is not
  // the reason.
  EXPECT_NE(console().ConsoleSend("*OPC?; *OPC?").Code, "locked");
  EXPECT_EQ(sent(), (std::vector<std::string>{"*IDN?", "*OPC?; *OPC?"}));
  EXPECT_EQ(ask("VOLTage?"), before);
}

TEST_F(SimConsole, UnlockedConsoleSendsCommandsAsTyped) {
  // The return value is the new state of the lock: false here, true after locking again below.
  EXPECT_FALSE(console().SetConsoleLocked(false));
  const ActionResult set = console().ConsoleSend("VOLTage 7.5");
  EXPECT_TRUE(set.OK);
  EXPECT_EQ(set.Code, "ok");
  EXPECT_EQ(set.Message, "");
  EXPECT_DOUBLE_EQ(std::stod(ask("VOLTage?")), 7.5);
  EXPECT_EQ(sent(), (std::vector<std::string>{"VOLTage 7.5", "VOLTage?"}));

  // Locking again refuses commands at once.
  EXPECT_TRUE(console().SetConsoleLocked(true));
  EXPECT_EQ(console().ConsoleSend("VOLTage 1").Code, "locked");

  // The console is locked at this point, but a query passes the lock, so it is the closed device
  // that decides the code.
  app->instrument().supply().Close();
  const ActionResult gone = console().ConsoleSend("*IDN?");
  EXPECT_EQ(gone.Code, "no_device");
  EXPECT_EQ(gone.Message, app->texts().tr()->Tr("error.nodevice"));
}

TEST_F(SimConsole, SequencesInBothFormsReachTheDevice) {
  // Sequences are refused while locked, before any dialog.
  EXPECT_EQ(console().LoadSCPISequence(), app->texts().tr()->Tr("console.locked.seq"));
  EXPECT_TRUE(shell.fileDialogs().empty());
  console().SetConsoleLocked(false);

  struct Case {
    std::string name, text;
    std::vector<std::string> wire;
    std::string result;
  };
  // Empty entries are not counted: the third item of the list form holds only blanks, so two
  // commands are sent and reported.
  const std::vector<Case> cases{
      // A pause line acts after the next command; lines with ":" that name
      // no key are skipped, so INST:NSEL needs "send:".
      {"lines.scpi",
       "# channel 2 to 4.5 V\nwait_ms: 200\nsend: 'INSTrument:NSELect 2'\nVOLTage 4.5\n"
       "VOLTage:LEVel 9\n\n",
       {"INSTrument:NSELect 2", "VOLTage 4.5"},
       "Sequence finished: ok (2 commands)"},
      {"list.scpi",
       "- send: INSTrument:NSELect 3\n  wait_ms: 10\n- cmd: VOLTage 2.5\n- send: ''\n"
       "  cmd: '  '\n",
       {"INSTrument:NSELect 3", "VOLTage 2.5"},
       "Sequence finished: ok (2 commands)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->instrument().supply().ClearLog();
    shell.choose(sequence(c.name, c.text).string());
    EXPECT_EQ(console().LoadSCPISequence(), c.result);
    EXPECT_EQ(sent(), c.wire);
  }
  // Reads both channels back, which shows that each voltage went to the channel selected just
  // before it.
  ask("INSTrument:NSELect 2");
  EXPECT_DOUBLE_EQ(std::stod(ask("VOLTage?")), 4.5);
  ask("INSTrument:NSELect 3");
  EXPECT_DOUBLE_EQ(std::stod(ask("VOLTage?")), 2.5);

  // The refused call at the top opened no dialog, so entry 0 belongs to the first sequence chosen
  // in the loop.
  const auto dialogs = shell.fileDialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs[0].title, "Load SCPI Sequence");
  EXPECT_EQ(dialogs[0].startFolder, (folder / "SCPI_sequences").string());
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].pattern, "*.scpi");
  EXPECT_EQ(dialogs[0].filters[0].name, "SCPI Sequences (*.scpi)");
}

TEST_F(SimConsole, SequenceDialogAndFileProblemsSendNothing) {
  console().SetConsoleLocked(false);
  std::string binary = "VOLTage 1\n";
  binary += '\0';
  binary += "\x01\x02";
  struct Case {
    // A Result lets the dialog itself fail; an empty path stands for a cancelled dialog.
    Result<std::string> choice;
    std::string startsWith;
  };
  // The last two written files hold 2 MiB of "#" and a pause of 90000000 ms, which is 25 hours.
  // Such a pause refuses the whole file, so the command after it is not sent either.
  const std::vector<Case> cases{
      {"", "Sequence cancelled"},
      {fail(ErrorKind::Other, "no file dialog"), "Dialog error: no file dialog"},
      {(folder / "missing.scpi").string(), "Read error: "},
      {sequence("binary.scpi", binary).string(), "Read error: line 2: binary data"},
      {sequence("huge.scpi", std::string(2 * 1024 * 1024, '#')).string(), "Read error: "},
      {sequence("hours.scpi", "wait: 90000000\nsend: VOLTage 1\n").string(), "Read error: "},
      {(folder / "SCPI_sequences").string(), "Read error: "},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startsWith);
    shell.choose(c.choice);
    const std::string result = console().LoadSCPISequence();
    EXPECT_TRUE(result.starts_with(c.startsWith)) << result;
  }
  // The log is not cleared between the cases, so this one check covers them all.
  EXPECT_TRUE(sent().empty()) << sent().front();
}

TEST_F(SimConsole, LockingOrQuittingEndsALongSequence) {
  console().SetConsoleLocked(false);
  // An hour after the first command (scaled, still far beyond the test).
  const auto file = sequence("long.scpi", "wait: 3600000\nsend: VOLTage 3\nsend: VOLTage 9\n");

  // Locking comes first because quitting shuts the App down, after which no further round could
  // run.
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "lock");
    app->instrument().supply().ClearLog();
    console().SetConsoleLocked(false);
    shell.choose(file.string());
    // LoadSCPISequence blocks until the sequence ends, so it needs its own thread. Waiting for the
    // first sent line makes sure that a running sequence is stopped, not one that has yet to
    // start.
    auto running = std::async(std::launch::async, [&] { return console().LoadSCPISequence(); });
    ASSERT_TRUE(test::eventually([&] { return !sent().empty(); }));
    if (quit)
      app->shutdown();
    else
      console().SetConsoleLocked(true);
    // The 10 s limit lies well below the scaled pause of 36 s, so a sequence that merely waited it
    // out would fail here.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.get(), "Sequence stopped: 1 commands sent");
    EXPECT_EQ(sent(), std::vector<std::string>{"VOLTage 3"});
  }
}

// The instrument double answers *IDN? after a known delay.
struct TimeoutFixture : ConsoleFixture {
  static constexpr auto kDelay = 100ms;
  InstrumentDouble dev{[](const std::string& line) {
    return line == "*IDN?" ? Action::reply("ACME,PSU-1,42,1.0").after(kDelay) : Action::silence();
  }};
};

TEST_F(TimeoutFixture, MeasuredTimeoutLandsInConfigAndMemoryWithTheRestOfTheFileUnchanged) {
  // The uneven spacing and the comments are deliberate: the update may replace the number and must
  // leave every other byte alone.
  const std::string config = fmt::format(
      "# bench supply\ninterface: ETHERNET   # the lab network\n"
      "timeout_ms:   400   # reply time-out\nscpi_config_file: auto\n"
      "ethernet: {{ip: 127.0.0.1, port: {}}}\n"
      "smtp:\n  server: ''\n",
      dev.port());
  connectWith(config);

  const std::string result = console().MeasureTimeout();
  // The saved value is the shortest time-out that worked plus 100 ms. With a reply after 100 ms
  // and steps of 50 ms, a probe at 150 ms normally passes, which gives 250.
  const int ms = app->config().get()->TimeoutMs;
  EXPECT_EQ(result, fmt::format("Minimum stable timeout: {} ms (saved to config.yaml)", ms));
  // No probe can succeed below the delay; one step above it normally does
  // (a stalled machine costs a step or two).
  EXPECT_GE(ms - 100, 100);
  EXPECT_LE(ms - 100, 250);
  EXPECT_EQ(ms % 50, 0);
  // The first "400" is the time-out, as the port comes later in the text; a port containing these
  // digits does no harm.
  std::string expected = config;
  expected.replace(expected.find("400"), 3, std::to_string(ms));
  EXPECT_EQ(test::readFile(folder / "config.yaml"), expected);
  EXPECT_EQ(app->instrument().supply().ReadTimeout(), std::chrono::milliseconds(ms));
  // Probes shorter than the delay are bound to fail and must not count as failures of the
  // connection.
  EXPECT_EQ(app->connection().failStreak(), 0);
}

TEST_F(TimeoutFixture, SilentOrUnreliableDevicesAndAFileWithoutTheLine) {
  struct Case {
    std::string what;
    int configured;
    test::Handler handler;
    bool timeoutLine;
    std::string result;
  };
  // Answers the first, third, fifth request and so on. The counter is shared because the handler
  // gets copied, and every copy has to continue the same count.
  auto flaky = [n = std::make_shared<std::atomic<int>>(0)](const std::string&) {
    return ++*n % 2 ? Action::reply("ACME,PSU-1,42,1.0") : Action::silence();
  };
  const std::vector<Case> cases{
      {"silent", 150, [](const std::string&) { return Action::silence(); }, true,
       "Minimum stable timeout: 250 ms (saved to config.yaml)"},
      // The second probe at the start value already goes unanswered.
      {"answers every other time", 200, flaky, true,
       "Minimum stable timeout: 300 ms (saved to config.yaml)"},
      {"no timeout_ms line", 150, [](const std::string&) { return Action::silence(); }, false,
       "Timeout 250 ms measured, but config.yaml could not be updated: timeout_ms not found in "
       "config.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a silent handler behind, and connecting needs an
    // identification; the case's own handler goes in afterwards.
    dev.setHandler([](const std::string& line) {
      return line == "*IDN?" ? Action::reply("ACME,PSU-1,42,1.0") : Action::silence();
    });
    connectWith(tcpConfig(dev.port(), c.configured));
    // Replacing the file after connecting leaves the configured time-out in memory while the line
    // to update is gone from disk.
    if (!c.timeoutLine) folder.writeConfig(fmt::format("ethernet: {{port: {}}}\n", dev.port()));
    const std::string before = test::readFile(folder / "config.yaml");
    dev.setHandler(c.handler);
    EXPECT_EQ(console().MeasureTimeout(), c.result);
    // When no probe holds, the configured value itself is the base: 150 gives 250 and 200 gives
    // 300. Memory takes the new value even if the file cannot.
    EXPECT_EQ(app->config().get()->TimeoutMs, c.configured + 100);
    if (!c.timeoutLine) {
      EXPECT_EQ(test::readFile(folder / "config.yaml"), before);
    }
    app->shutdown();
    app.reset();
  }
}

TEST_F(TimeoutFixture, UnansweredQueryIsAResultAndNothingRunsWithoutADevice) {
  connectWith(tcpConfig(dev.port()));
  // A query the device leaves unanswered is a result, not a notice.
  const auto noticesBefore = app->notices().GetNotices().size();
  const ActionResult silent = console().ConsoleSend("NOSUCH:THING?");
  EXPECT_FALSE(silent.OK);
  EXPECT_EQ(silent.Code, "timeout");
  ASSERT_EQ(silent.Errors.size(), 1u);
  EXPECT_EQ(silent.Errors[0], silent.Message);
  EXPECT_EQ(app->notices().GetNotices().size(), noticesBefore);

  app->instrument().supply().Close();
  EXPECT_EQ(console().MeasureTimeout(), "No device connected");
  // The console is still locked here, so this answer also shows that the missing device is checked
  // before the lock.
  EXPECT_EQ(console().LoadSCPISequence(), "No device connected");
}

}  // namespace
}  // namespace korvel
