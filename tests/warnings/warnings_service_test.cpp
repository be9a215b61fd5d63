// The warnings service against a peer on TCP: evaluation at each warning's
// own interval, the value a condition is tested against, one mail per
// activation and only after the start-up check, the action commands, the
// count for the page, and the state that ends with the profile.
#include <gtest/gtest.h>

#include <thread>

#include "profile/channel_tx.hpp"
#include "warnings/warnings_fixture.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using test::Action;

const std::string kHot = R"(warnings:
  - label: "Hot"
    command: "TEMP?"
    condition: "> 40"
    message: "too hot"
    interval_sec: 10
    email: yes
    action: ["TEMP:MAX?", " ", "BEEP"]
)";

struct Warnings : test::WarningsFixture {
  // Started, and the start-up check passed with nothing active.
  void startHot(const std::string& config = test::kMailConfig) {
    start(test::benchProfile(kHot), config);
    reply("TEMP?", "20");
    reply("TEMP:MAX?", "80");
    warnings->startupWarmCache();
    ASSERT_TRUE(shell.dialogs().empty());
  }
  // One check, 10 s (the interval) after the previous one.
  void nextCheck() {
    advance(10s);
    warnings->checkWarnings();
  }
};

TEST_F(Warnings, OneMailPerActivation) {
  startHot();
  reply("TEMP?", "45");
  nextCheck();
  ASSERT_EQ(mails().size(), 1u);
  const mail::WarningMail first = mails()[0];
  EXPECT_EQ(first.label, "Hot");
  EXPECT_EQ(first.value, "45");
  EXPECT_EQ(first.condition, "> 40");
  EXPECT_EQ(first.message, "too hot");
  EXPECT_EQ(first.deviceId, "BENCH,PSU,1,1.0");
  EXPECT_EQ(first.actionLog, "\nTEMP:MAX? -> 80\nBEEP");
  const auto list = warnings->GetWarnings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].triggered);
  EXPECT_TRUE(list[0].emailSent);
  EXPECT_EQ(list[0].command, "TEMP?");

  // Still active, also across a forced refresh (the cache goes, not the mail).
  nextCheck();
  ASSERT_EQ(warnings->ForceRefreshWarnings().size(), 1u);
  EXPECT_EQ(mails().size(), 1u);

  // Cleared, then active again: one more.
  reply("TEMP?", "30");
  nextCheck();
  EXPECT_FALSE(warnings->GetWarnings()[0].triggered);
  EXPECT_FALSE(warnings->GetWarnings()[0].emailSent);
  reply("TEMP?", "41.5 C");
  nextCheck();
  ASSERT_EQ(mails().size(), 2u);
  EXPECT_EQ(mails()[1].value, "41.5 C");
}

TEST_F(Warnings, CountGoesToThePageAfterEveryCheck) {
  startHot();  // the start-up check is the first
  EXPECT_EQ(nthCount(1), 0);
  reply("TEMP?", "45");
  nextCheck();
  EXPECT_EQ(nthCount(2), 1);
  advance(1s);  // not due: the stored result is counted again
  warnings->checkWarnings();
  EXPECT_EQ(nthCount(3), 1);
}

TEST_F(Warnings, ActivationThatEndsWhileTheCacheIsClearedMailsAgainNextTime) {
  startHot();
  reply("TEMP?", "45");
  nextCheck();
  ASSERT_EQ(mails().size(), 1u);
  reply("TEMP?", "20");
  warnings->ForceRefreshWarnings();  // finds it ended, with no result before it
  reply("TEMP?", "45");
  nextCheck();
  EXPECT_EQ(mails().size(), 2u);
}

TEST_F(Warnings, NothingIsMailedBeforeTheStartupCheckWhichAsksFirst) {
  start(test::benchProfile(kHot));
  reply("TEMP?", "45");
  reply("TEMP:MAX?", "80");
  warnings->checkWarnings();
  EXPECT_TRUE(warnings->GetWarnings()[0].triggered);
  EXPECT_TRUE(mails().empty());

  shell.answer("Yes");
  warnings->startupWarmCache();
  const auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Startup Warning");
  EXPECT_EQ(dialogs[0].message,
            "The following warnings are active:\n\nHot\n\nSend warning emails?");
  EXPECT_EQ(dialogs[0].defaultButton, "Yes");
  ASSERT_EQ(mails().size(), 1u);
  EXPECT_EQ(mails()[0].actionLog, "\nTEMP:MAX? -> 80\nBEEP");
  EXPECT_TRUE(warnings->GetWarnings()[0].emailSent);

  nextCheck();
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(Warnings, DeclinedAtStartupStaysUnmailedUntilItEnds) {
  start(test::benchProfile(kHot));
  reply("TEMP?", "45");
  shell.answer("No");
  warnings->startupWarmCache();
  ASSERT_EQ(shell.dialogs().size(), 1u);
  nextCheck();
  warnings->ForceRefreshWarnings();
  EXPECT_TRUE(mails().empty());
  EXPECT_FALSE(warnings->GetWarnings()[0].emailSent);

  reply("TEMP?", "20");
  nextCheck();
  reply("TEMP?", "45");
  nextCheck();
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(Warnings, StartupCheckRunsOnceInTheBackgroundAfterTheFirstConnection) {
  start(test::benchProfile(kHot));
  reply("TEMP?", "45");
  warnings->connected();
  ASSERT_TRUE(test::eventually([&] { return shell.dialogs().size() == 1; }));
  warnings->connected();  // a reconnect
  tasks->stop();
  tasks->join();
  EXPECT_EQ(shell.dialogs().size(), 1u);  // unanswered: counts as no
  EXPECT_TRUE(mails().empty());
}

TEST_F(Warnings, EachWarningIsQueriedAtItsOwnInterval) {
  start(test::benchProfile(R"(warnings:
  - {label: Ten, command: "A?", condition: "> 1", interval_sec: 10}
  - {label: Zero, command: "B?", condition: "> 1", interval_sec: 0}
  - {label: Negative, command: "C?", condition: "> 1", interval_sec: -5}
  - {label: Unset, command: "D?", condition: "> 1"}
)"));
  for (const char* q : {"A?", "B?", "C?", "D?"}) reply(q, "0");
  // Seconds since the first check at which the loop checks.
  for (int at : {0, 5, 9, 10, 15, 20, 59, 60}) {
    *clock.ms = 1'700'000'000'000 + at * 1000;
    warnings->checkWarnings();
  }
  EXPECT_EQ(received("A?"), 4u);  // at 0, 10, 20, 59
  EXPECT_EQ(received("B?"), 2u);  // 60 s: at 0 and 60
  EXPECT_EQ(received("C?"), 2u);
  EXPECT_EQ(received("D?"), 2u);
}

TEST_F(Warnings, QueryThatTimesOutIsAnErrorAndEndsTheActivation) {
  startHot();
  reply("TEMP?", "45");
  nextCheck();
  ASSERT_EQ(mails().size(), 1u);

  reply("TEMP?", Action::silence());
  nextCheck();
  const auto failed = warnings->GetWarnings();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "query_error");
  EXPECT_EQ(failed[0].value, "ERR");
  EXPECT_FALSE(failed[0].triggered);

  reply("TEMP?", "45");
  nextCheck();
  EXPECT_EQ(mails().size(), 2u);
}

TEST_F(Warnings, ValueOfABitOfARegisterReply) {
  struct Case {
    std::string format, reply, value, error;
    bool triggered;
  };
  const Case cases[] = {
      {"hex", "0x0020", "0", "", true},  // bit 4 clear: "= OFF" holds
      {"hex", "0x0010", "1", "", false},
      {"hex", "10", "1", "", false},     // hex without prefix
      {"dec", "16", "1", "", false},
      {"dec", "#H10", "1", "", false},   // a prefix wins over the format
      {"dec", "+1.6E+01", "1", "", false},
      {"auto", "1f", "1", "", false},    // a hex letter makes it hex
      {"", "16", "1", "", false},        // the device's format (dec)
      {"dec", "1A", "1A", "parse_error", false},
      {"dec", "#B10000", "#B10000", "parse_error", false},
      {"dec", "ready", "ready", "parse_error", false},
      {"dec", "ERR", "ERR", "query_error", false},
  };
  std::string yaml = "warnings:\n";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    yaml += fmt::format("  - {{label: B{0}, command: \"S{0}?\", condition: \"= OFF\", bit: 4, format: \"{1}\"}}\n",
                        i, cases[i].format);
  start(test::benchProfile(yaml));
  for (std::size_t i = 0; i < std::size(cases); ++i) reply(fmt::format("S{}?", i), cases[i].reply);
  const auto list = warnings->ForceRefreshWarnings();
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.format + " " + c.reply);
    EXPECT_EQ(list[i].value, c.value);
    EXPECT_EQ(list[i].error, c.error);
    EXPECT_EQ(list[i].triggered, c.triggered);
  }
}

TEST_F(Warnings, OnOffConditionsReadTheProfilesWords) {
  start(test::benchProfile(R"(warnings:
  - {label: Armed, command: "ARM?", condition: "= ON"}
  - {label: Count, command: "ARM?", condition: "> 0"}
)",
                           "  bool_true: [ENABLED]\n"));
  struct Case {
    std::string reply, value;
    bool armed, count;
  };
  const Case cases[] = {
      {"enabled", "ON", true, false},  // a profile word, then a text: no number
      {"1", "ON", true, true},
      {"'TRUE'", "ON", true, false},
      {"2", "2", false, true},         // no on/off word: kept as it came
      {"off", "OFF", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    reply("ARM?", c.reply);
    const auto list = warnings->ForceRefreshWarnings();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, c.value);
    EXPECT_EQ(list[0].triggered, c.armed);
    EXPECT_EQ(list[1].value, c.reply);
    EXPECT_EQ(list[1].triggered, c.count);
  }
}

TEST_F(Warnings, UnreadableConditionIsReportedOnceAndNeverTriggers) {
  start(test::benchProfile(R"(warnings:
  - {label: "No operator", command: "V?", condition: "40", email: yes}
  - {label: "Nothing after it", command: "V?", condition: ">=", email: yes}
  - {label: "Fine", command: "V?", condition: "> 40"}
)"));
  reply("V?", "45");
  warnings->startupWarmCache();
  for (int i = 0; i < 3; ++i) warnings->ForceRefreshWarnings();
  const auto list = warnings->GetWarnings();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].triggered);
  EXPECT_FALSE(list[1].triggered);
  EXPECT_TRUE(list[2].triggered);
  EXPECT_EQ(list[0].error, "");
  const auto notices = test::noticesWithCode(*app, "warning_condition");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].Level, NoticeLevel::Warn);
  EXPECT_NE(notices[0].Text.find("\"No operator\""), std::string::npos) << notices[0].Text;
  EXPECT_NE(notices[1].Text.find("\">=\""), std::string::npos) << notices[1].Text;
  EXPECT_TRUE(mails().empty());
}

// The outputs of a two-channel peer: a selection picks the channel the next
// OUTP? reads.
struct Outputs {
  int selected = 0;
  bool ch2Off = true;
};
std::function<std::optional<Action>(const std::string&)> twoOutputs(std::shared_ptr<Outputs> o) {
  return [o](const std::string& line) -> std::optional<Action> {
    if (line.starts_with("INST:NSEL ")) {
      o->selected = std::stoi(line.substr(10));
      return Action::silence();
    }
    if (line == "OUTP?") return Action::reply(o->selected == 2 && o->ch2Off ? "0" : "1");
    return std::nullopt;
  };
}

const std::string kOutputOff = R"(warnings:
  - label: "CH{ch} Output OFF"
    command: "OUTP?"
    condition: "= OFF"
    message: "Channel {ch} is off."
    email: yes
    action: ["VOLT?", "SYST:ERR?"]
    for_each_channel: true
)";

TEST_F(Warnings, ExpandedPerChannelAndQueriedOnItsChannel) {
  start(test::benchProfile(kOutputOff));
  handle(twoOutputs(std::make_shared<Outputs>()));
  const auto list = warnings->ForceRefreshWarnings();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "CH1 Output OFF");
  EXPECT_EQ(list[1].label, "CH2 Output OFF");
  EXPECT_EQ(list[1].message, "Channel 2 is off.");
  EXPECT_EQ(list[0].value, "ON");
  EXPECT_EQ(list[1].value, "OFF");
  EXPECT_FALSE(list[0].triggered);
  EXPECT_TRUE(list[1].triggered);
  const auto lines = peer.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"INST:NSEL 1", "OUTP?", "INST:NSEL 2", "OUTP?"}));
}

TEST_F(Warnings, ActionsRunInOneTransactionOnTheWarningsChannel) {
  start(test::benchProfile(kOutputOff));
  auto outputs = std::make_shared<Outputs>();
  outputs->ch2Off = false;
  handle(twoOutputs(outputs));
  warnings->startupWarmCache();  // nothing active yet
  ASSERT_TRUE(shell.dialogs().empty());
  outputs->ch2Off = true;
  reply("VOLT?", "12.000");
  reply("SYST:ERR?", "0,\"No error\"");
  reply("SLOW?", Action::reply("1").after(150ms));
  const std::size_t before = peer.lines().size();

  // Another transaction holds the line (channel 1) when the check starts.
  const auto profile = app->instrument().profile();
  std::jthread other([&] {
    app->instrument().onChannel(*profile, 1, [](chTx& tx) {
      tx.Command("VOLT 5");
      (void)tx.Query("SLOW?");
    });
  });
  ASSERT_TRUE(peer.waitForLines(before + 3));
  advance(60s);
  warnings->checkWarnings();
  other.join();

  ASSERT_EQ(mails().size(), 1u);
  EXPECT_EQ(mails()[0].label, "CH2 Output OFF");
  EXPECT_EQ(mails()[0].actionLog, "\nVOLT? -> 12.000\nSYST:ERR? -> 0,\"No error\"");
  const auto lines = peer.lines();
  const std::vector<std::string> expected = {
      "INST:NSEL 1", "VOLT 5", "SLOW?",                 // the other transaction
      "INST:NSEL 1", "OUTP?",  "INST:NSEL 2", "OUTP?",  // the check
      "INST:NSEL 2", "VOLT?",  "SYST:ERR?"};            // the mail's actions
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            expected);
}

TEST_F(Warnings, WithoutAMailAccountNothingIsSentOrRunOrAsked) {
  start(test::benchProfile(kHot), "");
  reply("TEMP?", "45");
  warnings->startupWarmCache();
  EXPECT_TRUE(shell.dialogs().empty());
  reply("TEMP?", "20");
  nextCheck();
  reply("TEMP?", "45");
  nextCheck();
  EXPECT_TRUE(warnings->GetWarnings()[0].triggered);
  EXPECT_FALSE(warnings->GetWarnings()[0].emailSent);
  EXPECT_TRUE(mails().empty());
  EXPECT_EQ(received("TEMP:MAX?"), 0u);
  EXPECT_EQ(received("BEEP"), 0u);
  for (const Notice& n : app->notices().GetNotices()) EXPECT_NE(n.Level, NoticeLevel::Error) << n.Text;
}

TEST_F(Warnings, ApplyingAProfileEndsItsResultsAndMails) {
  startHot();
  reply("TEMP?", "45");
  nextCheck();
  ASSERT_EQ(mails().size(), 1u);
  ASSERT_EQ(warnings->GetWarnings().size(), 1u);

  ASSERT_EQ(nthCount(2), 1);
  ASSERT_TRUE(app->profiles().load(""));
  EXPECT_TRUE(warnings->GetWarnings().empty());
  EXPECT_EQ(nthCount(3), 0);  // the page's chip goes with the results
  warnings->checkWarnings();  // still active: a new activation for the new profile
  EXPECT_EQ(mails().size(), 2u);
  EXPECT_EQ(nthCount(4), 1);
}

TEST_F(Warnings, CheckWhoseProfileIsReplacedMeanwhileIsDropped) {
  startHot();
  ASSERT_EQ(nthCount(1), 0);  // the start-up check's
  handle([&](const std::string& line) -> std::optional<Action> {
    if (line != "TEMP?") return std::nullopt;
    handle(nullptr);
    app->instrument().applyProfile(*app->instrument().profile());  // while the query runs
    return Action::reply("45");
  });
  nextCheck();
  EXPECT_TRUE(warnings->GetWarnings().empty());
  EXPECT_TRUE(mails().empty());
  // The applied profile zeroed the count; the next check stores (20 again)
  // and counts; the dropped one counted nothing in between.
  warnings->checkWarnings();
  EXPECT_EQ(nthCount(2), 0);
  EXPECT_EQ(nthCount(3), 0);
  EXPECT_EQ(warnings->GetWarnings().size(), 1u);
}

TEST_F(Warnings, LoopChecksEveryTickOnItsOwn) {
  startHot();
  reply("TEMP?", "45");
  advance(10s);
  tasks->forever("warnings", [this](std::stop_token stop) { warnings->loop(stop); });
  ASSERT_TRUE(test::eventually([&] { return mails().size() == 1; }));
  reply("TEMP?", "20");
  advance(10s);
  EXPECT_TRUE(events.waitFor("warnings-count", [](const std::vector<nlohmann::json>& all) {
    return !all.empty() && all.back() == 0;
  }));
}

TEST_F(Warnings, WarningQueriesWaitWhileAMeasurementCycleRuns) {
  startHot();
  reply("A?", "1");
  reply("B?", "2");
  const std::size_t before = peer.lines().size();
  const std::size_t checked = received("TEMP?");  // by the start-up check
  auto cycle = app->instrument().foreground();
  advance(10s);
  std::jthread check([&] { warnings->checkWarnings(); });
  auto& supply = app->instrument().supply();
  (void)supply.Query("A?");  // the cycle's exchanges, while the check waits
  // A gap in which the line is free: a check that did not wait would query
  // now (the result is judged by the order below, not by this wait).
  (void)test::eventually([&] { return received("TEMP?") > checked; }, 300ms);
  (void)supply.Query("B?");
  cycle.reset();
  check.join();
  const auto lines = peer.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{"A?", "B?", "TEMP?"}));
}

TEST_F(Warnings, StartupCheckWithoutTheDeviceStillLetsMailsGoOut) {
  start(test::benchProfile(kHot));
  app->instrument().setIdentified(false);  // lost before the start-up check ran
  warnings->startupWarmCache();
  app->instrument().setIdentified(true);
  reply("TEMP?", "45");
  reply("TEMP:MAX?", "80");
  warnings->checkWarnings();
  EXPECT_EQ(mails().size(), 1u);
  EXPECT_TRUE(shell.dialogs().empty());
}

TEST_F(Warnings, NothingWithoutAnIdentifiedDevice) {
  startHot();
  const std::size_t before = peer.lines().size();
  app->instrument().setIdentified(false);
  reply("TEMP?", "45");
  nextCheck();
  EXPECT_EQ(peer.lines().size(), before);
  EXPECT_TRUE(mails().empty());
}

}  // namespace
}  // namespace korvel
