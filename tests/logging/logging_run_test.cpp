// Logging runs in the App: started through the bridge, fed by the demo
// supply's cycles or by cycles the test hands in itself, ended by their
// time, by the user (with the two questions) and by closing the window; the
// CSV file they leave, the events they send, bad input, a folder that
// cannot be made, a disk that runs full, and a setup's power-off order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "logging/logging_service.hpp"
#include "profile/reply_decode.hpp"
#include "record/csv.hpp"
#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

const char* const kHeader = "Device,Timestamp,Channel,Voltage,Current";

// One channel's replies as a cycle reads them.
ChannelReading reading(int ch, std::string voltage, std::string current) {
  ChannelReading r{.Channel = ch, .VText = std::move(voltage), .CText = std::move(current)};
  const auto v = parseReplyFloat(r.VText);
  const auto c = parseReplyFloat(r.CText);
  r.VOK = v.has_value();
  r.COK = c.has_value();
  r.Voltage = v.value_or(0);
  r.Current = c.value_or(0);
  return r;
}

struct RunFixture : test::DemoAppTest {
  // A cycle every 10 ms once connected; without the connection loop only the
  // cycles the test hands in reach the run.
  void start(const std::string& extraYaml = "", bool connect = true) {
    startDemo(extraYaml, connect);
  }
  void waitConnected() {
    ASSERT_TRUE(events.waitFor("measurement", [](const std::vector<json>& all) {
      return std::ranges::any_of(all, [](const json& s) {
        return s["connected"] == true && s["channels"].size() == 4 &&
               s["channels"][3]["vOk"] == true;
      });
    }));
  }

  std::string startRun(const std::string& hours, bool outputsOff = true, bool sendMail = true) {
    return call("StartLoggingWith",
                json::array(
                    {{{"hours", hours}, {"outputsOff", outputsOff}, {"sendMail", sendMail}}}))
        .get<std::string>();
  }

  // The header and the rows of a log file, each line read as one record.
  static std::pair<std::string, Rows> readLog(const std::filesystem::path& path) {
    std::istringstream lines(test::readFile(path));
    std::string header, line;
    std::getline(lines, header);
    Rows rows;
    while (std::getline(lines, line)) {
      auto fields = parseCsvRecord(line);
      EXPECT_TRUE(fields) << line;
      if (fields) rows.push_back(*fields);
    }
    return {header, rows};
  }
  Rows rows() { return readLog(app->logging().logFilePath()).second; }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const Event& e : events.all()) names.push_back(e.name);
    return names;
  }
  std::vector<std::string> statusTexts() const {
    std::vector<std::string> out;
    for (const Notice& n : test::noticesWithCode(*app, "status")) out.push_back(n.Text);
    return out;
  }
  bool ended() const {
    return events.waitFor("logging-ended", [](const auto& all) { return !all.empty(); });
  }
};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// The whole road in demo mode: rows of every cycle, the end noticed by the
// first cycle after the planned end, the outputs switched off, the final
// rows, monitoring stopped and the page told in order.
TEST_F(RunFixture, ARunEndsByItsTimerWithOutputsOffFinalRowsAndMonitoringStopped) {
  start("nickname: \"Lab #2/ä\"\n");
  waitConnected();
  ASSERT_EQ(call("AllOutputsOn")["ok"], true);
  const std::int64_t startMs = nowMs();
  ASSERT_EQ(startRun("0,001"), "ok");

  const auto path = app->logging().logFilePath();
  EXPECT_EQ(path.parent_path(), folder.path() / "logfiles");
  EXPECT_TRUE(path.filename().string().ends_with("_DEMO_Lab__2__.log")) << path;
  EXPECT_TRUE(contains(statusTexts(), "Logging: " + path.string()));
  ASSERT_TRUE(events.waitFor("progress-update", [](const auto& all) { return !all.empty(); }));
  EXPECT_EQ(events.payloads("progress-update")[0],
            (json{{"progress", 0.0}, {"remainingStr", "00:00:03"}, {"endMs", startMs + 3600}}));
  EXPECT_EQ(events.payloads("logging-state"), std::vector<json>{true});

  // Two whole cycles written, then the time is up.
  ASSERT_TRUE(test::eventually([&] { return rows().size() >= 8; }));
  advance(3600ms);
  // The last thing the end by time does before the mail.
  ASSERT_TRUE(test::eventually([&] { return contains(statusTexts(), "Logging completed"); }));
  // Events reach the log on a thread of its own; the 100 % came after the others.
  ASSERT_TRUE(events.waitFor("progress-update", [](const std::vector<json>& all) {
    return all.back()["progress"] == 100;
  }));

  const auto [header, all] = readLog(path);
  EXPECT_EQ(header, kHeader);
  ASSERT_GE(all.size(), 12u);
  ASSERT_EQ(all.size() % 4, 0u);
  const std::string idn = app->instrument().idn();
  EXPECT_TRUE(idn.find(',') != std::string::npos) << idn;
  EXPECT_TRUE(test::readFile(path).find("\n\"" + idn + "\",") != std::string::npos);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& row = all[i];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], idn);
    EXPECT_EQ(row[2], std::to_string(i % 4 + 1));
    EXPECT_EQ(row[1], all[i - i % 4][1]) << "one time stamp per cycle";
  }
  // The final rows hold the raw replies read after switching off.
  for (std::size_t i = all.size() - 4; i < all.size(); ++i) {
    const auto volts = parseReplyFloat(all[i][3]);
    ASSERT_TRUE(volts) << all[i][3];
    EXPECT_LT(*volts, 0.05) << "channel " << all[i][2];
  }

  EXPECT_FALSE(app->logging().runActive());
  EXPECT_FALSE(app->measurement().monitoring());
  const InstrumentState state = app->measurement().GetInstrumentState();
  for (const ChannelState& c : state.Channels) {
    EXPECT_TRUE(c.OutputKnown && !c.Output) << "channel " << c.Channel;
  }
  EXPECT_EQ(events.payloads("progress-update").back(),
            (json{{"progress", 100.0}, {"remainingStr", "00:00:00"}, {"endMs", startMs + 3600}}));
  EXPECT_EQ(events.payloads("monitoring-state"), (std::vector<json>{true, false}));
  const auto names = eventNames();
  const auto endedAt = std::ranges::find(names, "logging-ended") - names.begin();
  const auto lastState = names.rend() - std::find(names.rbegin(), names.rend(), "logging-state");
  EXPECT_LT(endedAt, lastState - 1);
  EXPECT_EQ(events.payloads("logging-state"), (std::vector<json>{true, false}));

  const RunInfo info = app->logging().logInfo();
  EXPECT_FALSE(info.cancelled);
  EXPECT_DOUBLE_EQ(info.hours, 0.001);
  EXPECT_EQ(unixMs(info.end), startMs + 3600);
}

TEST_F(RunFixture, BadHoursAndASecondRunAreRefusedAndStopAsksBeforeDeleting) {
  start("", false);
  for (const char* hours : {"0", "-1", "abc", ""})
    EXPECT_EQ(startRun(hours), "Invalid timer value") << hours;
  EXPECT_FALSE(std::filesystem::exists(folder / "logfiles"));
  EXPECT_TRUE(events.payloads("logging-state").empty());

  ASSERT_EQ(startRun("1,5"), "ok");
  ASSERT_TRUE(events.waitFor("progress-update", [](const auto& all) { return !all.empty(); }));
  EXPECT_EQ(events.payloads("progress-update")[0]["remainingStr"], "01:30:00");
  EXPECT_EQ(startRun("2"), "Logging is already running");
  EXPECT_EQ(call("SetMonitoring", json::array({false})), true);
  EXPECT_TRUE(app->measurement().monitoring());

  const auto first = app->logging().logFilePath();
  shell.answer("No");
  call("StopLogging");
  EXPECT_TRUE(std::filesystem::exists(first));
  auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);  // no mail configured: no mail question
  EXPECT_EQ(dialogs[0].title, "Delete log file?");
  EXPECT_NE(dialogs[0].message.find(first.string()), std::string::npos);
  EXPECT_EQ(dialogs[0].defaultButton, "No");
  EXPECT_TRUE(contains(statusTexts(), "Logging stopped"));
  EXPECT_TRUE(app->logging().logInfo().cancelled);
  EXPECT_TRUE(app->measurement().monitoring());
  // Events reach the page's queue from another thread.
  EXPECT_TRUE(events.waitFor("logging-state", [](const auto& all) { return all.size() >= 2; }));
  EXPECT_EQ(events.payloads("logging-state"), (std::vector<json>{true, false}));

  // Nothing to stop: no question, no status.
  const auto statuses = statusTexts().size();
  call("StopLogging");
  EXPECT_EQ(shell.dialogs().size(), 1u);
  EXPECT_EQ(statusTexts().size(), statuses);

  advance(1s);
  ASSERT_EQ(startRun("1"), "ok");
  const auto second = app->logging().logFilePath();
  ASSERT_NE(second, first);
  shell.answer(" ja ");
  call("StopLogging");
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(first));
}

// The end-of-run options of the settings: with an e-mail account the stop
// asks whether to mail the report, unless the settings say no mail.
TEST_F(RunFixture, StartLoggingTakesTheEndOptionsOfTheSettings) {
  start("smtp: {server: mail.example, sender: a@lab.example, recipients: [b@lab.example]}\n",
        false);
  ASSERT_EQ(call("StartLogging", json::array({"1"})), "ok");
  shell.answer("No");
  shell.answer("No");
  call("StopLogging");
  auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].title, "Logging ended");
  EXPECT_EQ(dialogs[0].message, "Send log via email?");
  EXPECT_EQ(dialogs[1].title, "Delete log file?");

  ASSERT_TRUE(app->config().update([](Config& c) {
    c.Logging.EmailAtEnd = false;
    return ok();
  }));
  advance(1s);
  ASSERT_EQ(call("StartLogging", json::array({"1"})), "ok");
  shell.answer("No");
  call("StopLogging");
  dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].title, "Delete log file?");
}

TEST_F(RunFixture, ALogFolderThatCannotBeMadeLeavesNoRun) {
  start("", false);
  folder.write("logfiles", "a file where the folder belongs");
  const std::string answer = startRun("1");
  EXPECT_EQ(answer, "Error creating log file: mkdir " + (folder / "logfiles").string() +
                        ": Not a directory");
  EXPECT_FALSE(app->logging().runActive());
  EXPECT_TRUE(app->logging().logFilePath().empty());
  EXPECT_TRUE(events.payloads("logging-state").empty());
  EXPECT_TRUE(events.payloads("progress-update").empty());
}

// Cycles without any answer write "ERR" rows; the end waits for a cycle,
// however late, and that cycle's rows come before the final ones.
TEST_F(RunFixture, EveryCycleThatRanWritesItsRowsAndOnlyACycleEndsTheRun) {
  start("", false);
  ASSERT_EQ(startRun("0,001"), "ok");
  LoggingService& run = app->logging();
  run.onCycle({.readings = {reading(1, "1.23456", "0.5"), reading(2, "OVER", ""),
                            reading(3, "ERR", "0.25")},
               .answered = true});
  EXPECT_EQ(rows(), (Rows{{"Unknown", rows()[0][1], "1", "1.235", "0.500"},
                          {"Unknown", rows()[0][1], "2", "OVER", "ERR"},
                          {"Unknown", rows()[0][1], "3", "ERR", "0.250"}}));
  const auto points = run.graph().snapshot();
  EXPECT_EQ(points.size(), 1u);
  EXPECT_EQ(points.at(1).size(), 1u);

  // The instrument is gone: no cycle runs, the run outlives its time.
  advance(1h);
  EXPECT_TRUE(run.runActive());
  EXPECT_TRUE(events.payloads("logging-ended").empty());

  run.onCycle({.readings = {reading(1, "ERR", "ERR"), reading(2, "", ""), reading(3, "ERR", "")},
               .answered = false});
  ASSERT_TRUE(ended());
  const Rows all = rows();
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(all[3].begin() + 2, all[3].end()),
            (std::vector<std::string>{"1", "ERR", "ERR"}));
  EXPECT_EQ(std::vector<std::string>(all[4].begin() + 2, all[4].end()),
            (std::vector<std::string>{"2", "ERR", "ERR"}));
  EXPECT_NE(all[3][1], all[0][1]);
  // Final rows of the unreachable instrument: every channel whose state was never read.
  for (std::size_t i = 6; i < all.size(); ++i) {
    EXPECT_EQ(all[i][3], "ERR");
    EXPECT_EQ(all[i][1], all[3][1]) << "same moment as the last cycle";
  }
}

TEST_F(RunFixture, ClosingTheWindowAsksAndEndsTheRunWithoutFurtherQuestions) {
  start("", false);
  ASSERT_EQ(startRun("1"), "ok");
  shell.answer("Keep running");
  EXPECT_TRUE(app->beforeClose());
  EXPECT_TRUE(app->logging().runActive());

  shell.answer("Stop and exit");
  EXPECT_FALSE(app->beforeClose());
  EXPECT_FALSE(app->logging().runActive());
  EXPECT_TRUE(app->logging().logInfo().cancelled);
  ASSERT_TRUE(ended());
  const auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  for (const auto& d : dialogs) EXPECT_EQ(d.title, "Logging is running");
  EXPECT_TRUE(std::filesystem::exists(app->logging().logFilePath()));
  EXPECT_FALSE(app->beforeClose());  // no run: closes without asking
}

TEST_F(RunFixture, ShutDownDuringARunClosesTheFileWithoutTheEndSequence) {
  start("", false);
  ASSERT_EQ(startRun("1"), "ok");
  app->logging().onCycle({.readings = {reading(1, "1", "2")}, .answered = true});
  app->shutdown();
  app->logging().onCycle({.readings = {reading(1, "3", "4")}, .answered = true});
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(events.payloads("logging-ended").empty());
}

// The file size limit of the process stands in for a full disk: writes
// past it fail with EFBIG after writing what fits.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST_F(RunFixture, AFullDiskIsToldOnceAndEndsNothingElse) {
  start("", false);
  ASSERT_EQ(startRun("1"), "ok");
  LoggingService& run = app->logging();
  const MeasuredCycle cycle{.readings = {reading(1, "1.000", "0.100"), reading(2, "2.000", "0.200"),
                                         reading(3, "3.000", "0.300")},
                            .answered = true};
  run.onCycle(cycle);
  const auto path = run.logFilePath();
  const auto full = std::filesystem::file_size(path);
  const auto row = (full - std::string_view(kHeader).size() - 1) / 3;
  {
    // Room for one row and part of the next.
    FileSizeLimit limit(full + row + row / 2);
    for (int i = 0; i < 3; ++i) run.onCycle(cycle);
  }
  EXPECT_EQ(test::noticesWithCode(*app, "logwrite").size(), 1u);
  const auto notice = test::noticesWithCode(*app, "logwrite")[0];
  EXPECT_TRUE(notice.Text.starts_with("Writing to the log file failed: write ")) << notice.Text;
  EXPECT_TRUE(run.runActive());
  EXPECT_EQ(run.graph().snapshot().at(1).size(), 4u) << "the chart keeps every reading";

  run.onCycle(cycle);
  const std::string text = test::readFile(path);
  EXPECT_TRUE(text.ends_with("\n"));
  const Rows all = rows();
  ASSERT_EQ(all.size(), 3u + 1 + 3);  // a cycle, the one row that fit, a cycle after
  for (const auto& row : all) EXPECT_EQ(row.size(), 5u);
  EXPECT_EQ(all[3][2], "1");
  EXPECT_EQ(all[4][2], "1");
}

// A loaded setup whose power-off steps are channel 2, a pause, then channel
// 1: only channels that are on get a command and a final row.
TEST_F(RunFixture, ASetupSwitchesOffInItsOrderAndOnlyChannelsThatAreOn) {
  start();
  waitConnected();
  folder.write("profiles/bench.yaml",
               "name: Bench\nchannels:\n  1: { label: VDD }\n  2: { label: VIO }\n"
               "power_off: [VIO, wait 1000 ms, VDD]\n");
  const SetupLoadResult loaded = app->setups().LoadSetup("bench.yaml");
  ASSERT_TRUE(loaded.OK) << loaded.Message;
  for (const auto& [ch, on] : {std::pair{1, true}, {2, true}, {3, false}, {4, false}})
    ASSERT_EQ(call("SetOutput", json::array({ch, on}))["ok"], true);
  RunLinks links{.deviceId = [] { return std::string("DEV"); },
                 .channelTitle = [](int ch) { return std::to_string(ch); }};
  LoggingService run(app->context(), app->measurement(), app->channelStates(), app->outputs(),
                     links);
  ASSERT_EQ(run.StartLoggingWith({"1", true, false}), "ok");
  app->instrument().supply().ClearLog();
  ASSERT_TRUE(run.finishLogging(true));

  std::vector<std::string> offOrder;
  std::string lastSelect;
  for (const auto& entry : app->instrument().supply().GetLog()) {
    if (entry.Direction != ">>") continue;
    if (entry.Content.starts_with("INSTrument:NSELect ")) lastSelect = entry.Content.substr(19);
    if (entry.Content == "OUTPut:STATe OFF") offOrder.push_back(lastSelect);
  }
  EXPECT_EQ(offOrder, (std::vector<std::string>{"2", "1"}));
  const Rows all = readLog(run.logFilePath()).second;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0][0], "DEV");
  EXPECT_EQ(all[0][2], "1");
  EXPECT_EQ(all[1][2], "2");
  for (int ch : {1, 2}) EXPECT_EQ(app->channelStates().get(ch).on, false);

  // Without the option nothing is switched and the outputs stay on.
  ASSERT_EQ(run.StartLoggingWith({"1", false, false}), "ok");
  ASSERT_EQ(call("SetOutput", json::array({1, true}))["ok"], true);
  app->instrument().supply().ClearLog();
  ASSERT_TRUE(run.finishLogging(true));
  for (const auto& entry : app->instrument().supply().GetLog())
    EXPECT_NE(entry.Content, "OUTPut:STATe OFF");
  EXPECT_TRUE(app->channelStates().get(1).on);
  EXPECT_EQ(readLog(run.logFilePath()).second.size(), 1u);
}

// While a run is ending (here held in its final reading) it is no longer
// active, but a new run must wait: its file would get the old run's end.
TEST_F(RunFixture, ARunThatIsEndingKeepsTheNextOneFromStarting) {
  start("", false);
  std::mutex mu;
  std::condition_variable cv;
  bool inFinalReading = false, release = false;
  RunLinks links{.deviceId =
                     [&] {
                       std::unique_lock lock(mu);
                       inFinalReading = true;
                       cv.notify_all();
                       cv.wait(lock, [&] { return release; });
                       return std::string("DEV");
                     },
                 .channelTitle = [](int ch) { return std::to_string(ch); }};
  LoggingService run(app->context(), app->measurement(), app->channelStates(), app->outputs(),
                     links);
  ASSERT_EQ(run.StartLoggingWith({"1", false, false}), "ok");
  const auto first = run.logFilePath();

  std::jthread ending([&] { EXPECT_TRUE(run.finishLogging(true)); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return inFinalReading; }));
  }
  EXPECT_FALSE(run.runActive());
  EXPECT_FALSE(run.finishLogging(true));
  advance(1s);
  EXPECT_EQ(run.StartLoggingWith({"1", false, false}), "Logging is already running");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ending.join();

  ASSERT_EQ(run.StartLoggingWith({"1", false, false}), "ok");
  EXPECT_NE(run.logFilePath(), first);
  EXPECT_FALSE(readLog(first).second.empty()) << "the final rows went to the first run's file";
  EXPECT_TRUE(readLog(run.logFilePath()).second.empty());
  EXPECT_TRUE(run.runActive());
}

}  // namespace
}  // namespace korvel
