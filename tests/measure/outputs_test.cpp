// Switching outputs against the simulated supply on a real socket: what goes
// on the wire, the read-back, the state cache and every result and notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "control_fixture.hpp"

namespace korvel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// The result and the error notice of one refusal or failure.
void expectFailure(const ActionResult& result, const App& app, const std::string& code,
                   const std::string& text) {
  EXPECT_FALSE(result.OK);
  EXPECT_EQ(result.Code, code);
  EXPECT_EQ(result.Message, text);
  EXPECT_THAT(result.Errors, ElementsAre(text));
  // Exactly one notice with this code may exist in the App, so a test can check a given code only
  // once per App; the loops below therefore start afresh for each case. A failing ASSERT_EQ leaves
  // only this helper, before raised[0] is read, and the calling test goes on.
  const auto raised = noticesWithCode(app, code);
  ASSERT_EQ(raised.size(), 1u) << code;
  EXPECT_EQ(raised[0].Level, NoticeLevel::Error);
  EXPECT_EQ(raised[0].Text, text);
}

// Notices are not looked at here; tests that expect one on success check it themselves.
void expectSuccess(const ActionResult& result) {
  EXPECT_TRUE(result.OK) << result.Code << ": " << result.Message;
  EXPECT_EQ(result.Code, "ok");
  EXPECT_EQ(result.Message, "");
  EXPECT_TRUE(result.Errors.empty());
}

// True once the last "measurement" event shows the channel in that state.
bool measured(const EventLog& events, int ch, bool output, bool outputKnown) {
  // Only the newest state is judged at each look, and channel numbers start at 1 while the JSON
  // array starts at 0.
  return events.waitFor("measurement", [&](const std::vector<nlohmann::json>& states) {
    if (states.empty()) return false;
    const auto& c = states.back()["channels"][static_cast<std::size_t>(ch - 1)];
    return c["output"] == output && c["outputKnown"] == outputKnown;
  });
}

using OutputsTest = ControlFixture;

TEST_F(OutputsTest, RefusalsSendNothingAndRaiseTheirNotice) {
  struct Case {
    const char* name;
    std::string profile;
    bool identified;
    bool connected;
    std::function<ActionResult(App&)> call;
    std::string code;
    std::string text;
  };
  // A command made of blanks and an empty one both have to count as missing, so each form is used
  // once.
  const std::string noOn = withLine(kSelectProfile, "output_on", "output_on: \"  \"");
  const std::string noOff = withLine(kSelectProfile, "output_off", "output_off: \"\"");
  const auto setOutput = [](int ch, bool on) {
    // Captured by value, since the returned lambda runs long after setOutput's parameters are
    // gone.
    return [=](App& a) { return a.outputs().SetOutput(ch, on); };
  };
  // Channels 0 and 4 lie just outside the profile's range of 1 to 3. The unidentified cases keep
  // their connection, which shows that SetOutput and AllOutputsOn need more than an open link;
  // AllOutputsOff has no such case because it works unidentified.
  const Case cases[] = {
      {"SetOutput disconnected", kSelectProfile, true, false, setOutput(1, true), "no_device",
       "No device connected"},
      {"SetOutput unidentified", kSelectProfile, false, true, setOutput(1, true), "no_device",
       "No device connected"},
      {"SetOutput channel 0", kSelectProfile, true, true, setOutput(0, true), "invalid_channel",
       "Invalid channel 0 (1-3)"},
      {"SetOutput channel N+1", kSelectProfile, true, true, setOutput(4, false), "invalid_channel",
       "Invalid channel 4 (1-3)"},
      {"SetOutput on, blank output_on", noOn, true, true, setOutput(2, true), "unsupported",
       "This device profile has no output command"},
      {"SetOutput off, blank output_off", noOff, true, true, setOutput(2, false), "unsupported",
       "This device profile has no output command"},
      {"AllOutputsOff disconnected", kSelectProfile, true, false,
       [](App& a) { return a.outputs().AllOutputsOff(); }, "no_device", "No device connected"},
      {"AllOutputsOff blank output_off", noOff, true, true,
       [](App& a) { return a.outputs().AllOutputsOff(); }, "unsupported",
       "This device profile has no output command"},
      {"AllOutputsOn unidentified", kSelectProfile, false, true,
       [](App& a) { return a.outputs().AllOutputsOn(); }, "no_device", "No device connected"},
      {"AllOutputsOn blank output_on", noOn, true, true,
       [](App& a) { return a.outputs().AllOutputsOn(); }, "unsupported",
       "This device profile has no output command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.profile, c.identified);
    // Closed only after the start, so the connection is the one thing these cases lack.
    if (!c.connected) app->instrument().supply().Close();
    // Drops the lines exchanged while starting; what sent() shows below can then only come from
    // the call.
    clearReceived();
    expectFailure(c.call(*app), *app, c.code, c.text);
    EXPECT_THAT(sent(), ElementsAre());
    // A refused request must not reach the state cache either.
    EXPECT_FALSE(known(1) || known(2) || known(3));
    app.reset();
  }
}

TEST_F(OutputsTest, SetOutputSwitchesReadsBackAndEmitsTheState) {
  start(kSelectProfile);
  clearReceived();
  expectSuccess(app->outputs().SetOutput(2, true));
  // Switch and read-back are separate transactions, each selecting the channel.
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 2", "OUTP ON", "INST:NSEL 2", "OUTP?"));
  EXPECT_TRUE(on(2) && known(2));
  EXPECT_TRUE(measured(events, 2, true, true));

  // sent() returns just the lines since it was last asked, so the next check sees this call's four
  // lines and not the earlier ones.
  expectSuccess(app->outputs().SetOutput(2, false));
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 2", "OUTP OFF", "INST:NSEL 2", "OUTP?"));
  EXPECT_TRUE(!on(2) && known(2));
  EXPECT_TRUE(measured(events, 2, false, true));
}

// A readable reply wins over the request: it is stored, and if it contradicts the request the call
// fails. Asked for on and answered "0", channel 3 ends as off with output_mismatch. An unreadable
// or missing reply leaves the requested state in the cache and the call succeeds.
TEST_F(OutputsTest, SetOutputReadBackDecidesTheResult) {
  struct Case {
    const char* name;
    Action reply;
    bool wantOn;
    std::optional<std::string> mismatch;
    bool stored;  // the cached state afterwards
  };
  const Case cases[] = {
      {"device agrees", Action::reply("1"), true, std::nullopt, true},
      {"device stays off", Action::reply("0"), true,
       "CH3: the device reports a different output "
       "state than requested",
       false},
      {"device stays on", Action::reply("ON"), false,
       "CH3: the device reports a different output "
       "state than requested",
       true},
      {"unreadable reply keeps the assumed state", Action::reply("maybe"), true, std::nullopt,
       true},
      {"silence keeps the assumed state", Action::silence(), false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(kSelectProfile);
    override("OUTP?", c.reply);
    const ActionResult result = app->outputs().SetOutput(3, c.wantOn);
    if (c.mismatch)
      expectFailure(result, *app, "output_mismatch", *c.mismatch);
    else
      expectSuccess(result);
    EXPECT_EQ(on(3), c.stored);
    // Known even when no usable reply came, unlike AllOutputsOn, which leaves such a channel
    // unknown.
    EXPECT_TRUE(known(3));
    app.reset();
  }
}

TEST_F(OutputsTest, WithoutOutputStateQueryTheRequestIsTakenAsDone) {
  // With an empty query there is nothing to read back, so the request alone sets the cached state
  // and marks it known.
  start(withLine(kSelectProfile, "query_output_state", "query_output_state: \"\""));
  clearReceived();
  expectSuccess(app->outputs().SetOutput(1, true));
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "OUTP ON"));
  EXPECT_TRUE(on(1) && known(1));

  expectSuccess(app->outputs().AllOutputsOn());
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "OUTP ON", "INST:NSEL 2", "OUTP ON", "INST:NSEL 3",
                                  "OUTP ON"));
  for (int ch = 1; ch <= 3; ++ch) EXPECT_TRUE(on(ch) && known(ch)) << ch;
}

TEST_F(OutputsTest, AllOutputsOffWorksUnidentifiedMarksAllAndReadsBackLater) {
  start(kSelectProfile, /*identified=*/false);
  // Mixes a channel known to be on with two unknown ones; all three must end as off and known.
  setState(1, true, true);  // 2 and 3 never read
  clearReceived();
  // Taken before the call as the base for the wait below: 3 channels with 2 lines each to switch,
  // and the same again to query, make 12.
  const std::size_t before = peer.lines().size();
  expectSuccess(app->outputs().AllOutputsOff());
  // Holds whether or not the read-back has already run, as the request and the instrument's answer
  // both say off.
  for (int ch = 1; ch <= 3; ++ch) EXPECT_TRUE(!on(ch) && known(ch)) << ch;
  const auto info = notices("outputs_off");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].Level, NoticeLevel::Info);
  EXPECT_EQ(info[0].Text, "All outputs switched off");

  // The read-back runs after the answer; it queries every channel.
  ASSERT_TRUE(peer.waitForLines(before + 12));
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "OUTP OFF", "INST:NSEL 2", "OUTP OFF",
                                  "INST:NSEL 3", "OUTP OFF", "INST:NSEL 1", "OUTP?", "INST:NSEL 2",
                                  "OUTP?", "INST:NSEL 3", "OUTP?"));
  EXPECT_TRUE(measured(events, 3, false, true));

  // Switching on needs an identified instrument.
  expectFailure(app->outputs().AllOutputsOn(), *app, "no_device", "No device connected");
}

TEST_F(OutputsTest, AllOutputsOffReadBackCorrectsTheCache) {
  start(kSelectProfile);
  override("OUTP?", Action::reply("1"));  // the instrument keeps its outputs on
  // Success is reported before the read-back, so the contradicting replies cannot turn it into a
  // mismatch; they only set the cached states back to on, which has to be waited for.
  expectSuccess(app->outputs().AllOutputsOff());
  EXPECT_TRUE(eventually([&] { return on(1) && on(2) && on(3); }));
  EXPECT_TRUE(measured(events, 2, true, true));
}

TEST_F(OutputsTest, AllOutputsOnSwitchesInOneSequenceAndChecksTheReadBack) {
  start(kSelectProfile);
  clearReceived();
  expectSuccess(app->outputs().AllOutputsOn());
  // Unlike AllOutputsOff, the read-back is finished when the call returns, so no wait is needed.
  // All channels are switched before the first one is queried.
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "OUTP ON", "INST:NSEL 2", "OUTP ON", "INST:NSEL 3",
                                  "OUTP ON", "INST:NSEL 1", "OUTP?", "INST:NSEL 2", "OUTP?",
                                  "INST:NSEL 3", "OUTP?"));
  for (int ch = 1; ch <= 3; ++ch) EXPECT_TRUE(on(ch) && known(ch)) << ch;
  const auto info = notices("outputs_on");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].Level, NoticeLevel::Info);
  EXPECT_EQ(info[0].Text, "All outputs switched on.");
  EXPECT_TRUE(measured(events, 1, true, true));
}

TEST_F(OutputsTest, AllOutputsOnReportsTheFirstChannelStillOff) {
  // The query in this profile names its channel, which lets the test change the reply of one
  // channel and leave the others alone.
  start(kInlineProfile);
  override("OUTP? CH2", Action::reply("OFF"));
  override("OUTP? CH3", Action::reply("0"));
  // Channels 2 and 3 both stay off, but the result names only the first; the cache is corrected
  // for both.
  expectFailure(app->outputs().AllOutputsOn(), *app, "output_mismatch",
                "CH2: the device reports a different output state than requested");
  EXPECT_EQ(notices("outputs_on").size(), 1u);  // the switching itself is still reported
  EXPECT_TRUE(on(1) && known(1));
  EXPECT_TRUE(!on(2) && known(2));
  EXPECT_TRUE(!on(3) && known(3));
}

TEST_F(OutputsTest, AllOutputsOnLeavesUnreadChannelsUnknown) {
  start(kInlineProfile);
  override("OUTP? CH2", Action::reply("garbage"));
  // An unreadable reply is no mismatch, so the call succeeds. Channel 2 keeps the requested state
  // but is not marked known.
  expectSuccess(app->outputs().AllOutputsOn());
  EXPECT_TRUE(on(2));
  EXPECT_FALSE(known(2));
  EXPECT_TRUE(on(1) && known(1) && on(3) && known(3));
}

TEST_F(OutputsTest, ConnectionLostWhileSwitching) {
  const std::function<ActionResult(App&)> calls[] = {
      [](App& a) { return a.outputs().SetOutput(2, true); },
      [](App& a) { return a.outputs().AllOutputsOff(); },
      [](App& a) { return a.outputs().AllOutputsOn(); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const auto& call = calls[i];
    SCOPED_TRACE(i);
    start(kSelectProfile);
    hangUpUnnoticed();
    // The code is conn_lost and not no_device because the call gets past the connection check and
    // meets the loss during the exchange. In contrast to mere silence, this leaves no channel
    // known, and the supply no longer counts as connected.
    expectFailure(call(*app), *app, "conn_lost", "Connection lost during the command");
    EXPECT_FALSE(app->instrument().supply().Connected());
    EXPECT_FALSE(known(1) || known(2) || known(3));
    app.reset();
  }
}

TEST_F(OutputsTest, SwitchSequenceFollowsStepsPausesAndAllowedChannels) {
  start(kSelectProfile);
  clearReceived();
  // When each line left the program (the log runs on the sending thread).
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> sentAt;
  // Only outgoing lines are timed, so replies cannot shift the indices used below. The hook refers
  // to mu and sentAt, so it has to be removed before they go out of scope.
  app->instrument().supply().SetLogHook([&](const std::string& dir, const std::string&) {
    std::lock_guard lock(mu);
    if (dir == ">>") sentAt.push_back(std::chrono::steady_clock::now());
  });
  // Each step holds its channels, the pause after it in milliseconds and a name. Channels are
  // switched in the order listed, not sorted: 1, then 3, 2, 3.
  const std::vector<seqStep> steps = {{{1}, 300, "CH1"}, {{3, 2, 3}, 0, "rest"}};
  app->outputs().switchSequence(steps, true);
  app->instrument().supply().SetLogHook({});
  // Each channel is a transaction of its own, so it is selected every time;
  // a channel listed twice is switched twice.
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "OUTP ON", "INST:NSEL 3", "OUTP ON", "INST:NSEL 2",
                                  "OUTP ON", "INST:NSEL 3", "OUTP ON"));
  // No query was sent, so these states come from the requests alone.
  for (int ch = 1; ch <= 3; ++ch) EXPECT_TRUE(on(ch) && known(ch)) << ch;
  // The pause lies between the steps: after channel 1's command, before channel 3's selection.
  ASSERT_EQ(sentAt.size(), 8u);
  EXPECT_GE(sentAt[2] - sentAt[1], 300ms);

  // The set filters the steps: of 1, 3, 2, 3 only channel 2 is left, and the others are neither
  // selected nor changed in the cache. The call above passes no set and switches every listed
  // channel.
  const std::set<int> allowed = {2};
  app->outputs().switchSequence(steps, false, &allowed);
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 2", "OUTP OFF"));
  EXPECT_TRUE(on(1) && !on(2) && on(3));
}

}  // namespace
}  // namespace korvel::test
