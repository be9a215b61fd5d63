// Setpoints against the simulated supply on a real socket: limits checked
// before any I/O, the order on the wire, verification, and the results of
// ApplySetpoint, SendChannelSettings and GetChannelSetValues.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "control_fixture.hpp"

namespace korvel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;
using nlohmann::json;

// NaN compares false with every number, so a bare "less than zero" test would let it through. The
// cases below require NaN and both infinities to be refused with the same text as a negative
// value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Positional order is voltage, current, OVP, OCP. An argument left out or written as {} stays an
// empty optional, which means "not given" and is different from 0.
ChannelSettings request(int ch, std::optional<double> v = {}, std::optional<double> a = {},
                        std::optional<double> ovp = {}, std::optional<double> ocp = {}) {
  return {ch, v, a, ovp, ocp};
}

// The texts of the "status" notices: the status line.
Strings statusLines(const App& app) {
  Strings out;
  for (const Notice& n : noticesWithCode(app, "status")) out.push_back(n.Text);
  return out;
}

using SetpointsTest = ControlFixture;

// One connection serves the whole table, because a refused request leaves nothing behind on the
// instrument that a later case could see.
TEST_F(SetpointsTest, BrokenLimitsSendNothingAndAreReportedTogether) {
  struct Case {
    const char* name;
    ChannelSettings settings;
    Strings messages;
  };
  // The limits come from the profile: 20 V for channel 2, 30 V for channel 3 through the fallback,
  // 5 A for the current. The last case breaks all four values at once and expects one message per
  // value in the order V, A, OVP, OCP, so checking must not stop at the first failure.
  const Case cases[] = {
      {"negative voltage", request(1, -1), {"V: value must not be negative"}},
      {"NaN current", request(1, {}, kNaN), {"A: value must not be negative"}},
      {"infinite OVP", request(1, {}, {}, kInf), {"OVP: value must not be negative"}},
      {"minus infinite OCP", request(1, {}, {}, {}, -kInf), {"OCP: value must not be negative"}},
      {"voltage above the channel's own maximum",
       request(2, 20.5),
       {"V: 20.500 exceeds the device limit of 20.000 – nothing was sent"}},
      {"channel entry 0 falls back to max_voltage",
       request(3, 30.001),
       {"V: 30.001 exceeds the device limit of 30.000 – nothing was sent"}},
      {"huge current",
       request(1, {}, 1e9),
       {"A: 1000000000.000 exceeds the device limit of 5.000 – nothing was sent"}},
      {"every value is checked, in order",
       request(2, 25, -0.1, kNaN, -2),
       {"V: 25.000 exceeds the device limit of 20.000 – nothing was sent",
        "A: value must not be negative", "OVP: value must not be negative",
        "OCP: value must not be negative"}},
  };
  start(kSelectProfile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearReceived();
    const ActionResult result = app->setpoints().ApplySetpoint(c.settings);
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Code, "setpoint");
    EXPECT_THAT(result.Errors, ElementsAreArray(c.messages));
    // Message is the Errors list joined with "; ", so the expected text is built from the same
    // table entry instead of being written out twice.
    std::string joined;
    for (const auto& m : c.messages) joined += (joined.empty() ? "" : "; ") + m;
    EXPECT_EQ(result.Message, joined);
    const auto raised = notices("setpoint");
    // Notices pile up over the loop since the app is not restarted. That is why the newest one is
    // compared, and why an empty list has to end the test before back() is called.
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().Level, NoticeLevel::Error);
    EXPECT_EQ(raised.back().Text, joined);
    // The string form puts "Errors: " in front of the joined messages, even for a single one. The
    // wire check after it covers both calls.
    EXPECT_EQ(app->setpoints().SendChannelSettings(c.settings), "Errors: " + joined);
    EXPECT_THAT(sent(), ElementsAre());
  }
}

// These refusals concern the whole request and not one of its values, so the text has no "V:" or
// "A:" in front, and SendChannelSettings returns it without "Errors: ".
TEST_F(SetpointsTest, RefusedRequestsNameTheirReasonAlone) {
  struct Case {
    const char* name;
    bool connected;
    bool identified;
    int channel;
    std::string text;
  };
  const Case cases[] = {
      {"disconnected", false, true, 1, "No device connected"},
      {"not identified", true, false, 1, "No device connected"},
      {"channel 0", true, true, 0, "Invalid channel 0 (1-3)"},
      {"channel N+1", true, true, 4, "Invalid channel 4 (1-3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(kSelectProfile, c.identified);
    // Closing after the start leaves the identification as it was set, so this case fails for the
    // missing connection alone.
    if (!c.connected) app->instrument().supply().Close();
    clearReceived();
    const ActionResult result = app->setpoints().ApplySetpoint(request(c.channel, 5));
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Code, "setpoint");
    EXPECT_EQ(result.Message, c.text);
    EXPECT_THAT(result.Errors, ElementsAre(c.text));
    EXPECT_EQ(app->setpoints().SendChannelSettings(request(c.channel, 5)), c.text);
    EXPECT_THAT(sent(), ElementsAre());
    // The app is taken down before the next start builds another one with a different
    // identification state.
    app.reset();
  }
}

TEST_F(SetpointsTest, FullRequestGoesOutInOrderAndIsVerified) {
  // The settle_ms entry is swapped for two lines, which is how the extra option gets into the
  // profile text.
  start(withLine(kSelectProfile, "settle_ms", "settle_ms: 1\noutput_on_before_set: true"));
  clearReceived();
  const ActionResult result = app->setpoints().ApplySetpoint(request(2, 5, 0.5, 6, 0.6));
  EXPECT_TRUE(result.OK) << result.Message;
  EXPECT_EQ(result.Code, "ok");
  // The channel is selected once, then the output goes on before any value. Each level is followed
  // at once by its own query, and the OCP enable comes last, after its level is set. OVP is sent
  // with one decimal, the other values with three.
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 2", "OUTP ON", "VOLT 5.000", "VOLT?", "CURR 0.500",
                                  "CURR?", "VOLT:PROT 6.0", "VOLT:PROT?", "CURR:PROT 0.600",
                                  "CURR:PROT?", "CURR:PROT:STAT ON"));
  // The output state is known from the OUTP ON that was sent; no OUTP? query appears in the list
  // above.
  EXPECT_TRUE(on(2) && known(2));
  // The status line has its own number format: the voltage sent as 5.000 is shown as 5.00V.
  EXPECT_THAT(statusLines(*app), ::testing::Contains("CH2 set: 5.00V 0.500A OVP=6.0V OCP=0.600A"));
  EXPECT_TRUE(notices("setpoint").empty());

  // The values are now what the instrument reports as set.
  const auto values = app->setpoints().GetChannelSetValues();
  // The list has one entry per channel starting at channel 1, so index 1 is channel 2. The size
  // must hold before anything is indexed.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1].channel, 2);
  EXPECT_DOUBLE_EQ(values[1].voltage, 5.0);
  EXPECT_DOUBLE_EQ(values[1].current, 0.5);
  EXPECT_EQ(values[1].error, "");
}

// All these requests are answered "ok", and the status line names the values asked for, even where
// the profile has no command for them and nothing goes out.
TEST_F(SetpointsTest, WhatIsNotGivenOrNotSupportedIsNotSent) {
  struct Case {
    const char* name;
    std::string profile;
    ChannelSettings settings;
    Strings wire;
    std::string status;
  };
  const std::string powerFirst =
      withLine(kSelectProfile, "settle_ms", "settle_ms: 1\noutput_on_before_set: true");
  // A request without values does not even select the channel. An OVP the profile cannot set is
  // passed over quietly, unlike voltage and current, which the next test expects to be refused.
  // With output_on_before_set, a request for OVP alone sends no OUTP ON, while the full request
  // above does. Without a read-back command the value is sent and not verified.
  const Case cases[] = {
      {"channel only", kSelectProfile, request(1), {}, "CH1 set:"},
      {"OVP without set_ovp",
       withLine(kSelectProfile, "set_ovp", "set_ovp: \"\""),
       request(1, {}, {}, 12.0),
       {},
       "CH1 set: OVP=12.0V"},
      {"no read-back command",
       withLine(kSelectProfile, "query_current", "query_current: \"\""),
       request(3, {}, 1.25),
       {"INST:NSEL 3", "CURR 1.250"},
       "CH3 set: 1.250A"},
      {"only OVP with output_on_before_set",
       powerFirst,
       request(1, {}, {}, 7.5),
       {"INST:NSEL 1", "VOLT:PROT 7.5", "VOLT:PROT?"},
       "CH1 set: OVP=7.5V"},
      {"current on a profile that cannot set voltages",
       withLine(kSelectProfile, "set_voltage", "set_voltage: \"\""),
       request(1, {}, 0.5),
       {"INST:NSEL 1", "CURR 0.500", "CURR?"},
       "CH1 set: 0.500A"},
      {"OCP without enable command",
       withLine(kSelectProfile, "set_ocp_enable", "set_ocp_enable: \"\""),
       request(1, {}, {}, {}, 0.25),
       {"INST:NSEL 1", "CURR:PROT 0.250", "CURR:PROT?"},
       "CH1 set: OCP=0.250A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.profile);
    clearReceived();
    EXPECT_EQ(app->setpoints().SendChannelSettings(c.settings), "ok");
    EXPECT_THAT(sent(), ElementsAreArray(c.wire));
    EXPECT_THAT(statusLines(*app), ::testing::Contains(c.status));
    // Setting levels says nothing about the output, so its state must stay unknown after each of
    // these requests.
    EXPECT_FALSE(known(c.settings.channel));
    app.reset();
  }
}

// A voltage or current the profile has no set command for would otherwise
// be answered "ok" with a status line, although nothing reached the device.
TEST_F(SetpointsTest, AValueTheProfileCannotSetIsRefusedBeforeAnyIO) {
  struct Case {
    const char* name;
    std::string profile;
    ChannelSettings settings;
    Strings messages;
    std::string sendText;  // the answer of SendChannelSettings
  };
  // The current command consists of blanks here: a command of nothing but spaces counts as
  // missing, just like an empty one.
  const std::string noSet = withLine(withLine(kSelectProfile, "set_voltage", "set_voltage: \"\""),
                                     "set_current", "set_current: \"  \"");
  const std::string noVoltage = withLine(kSelectProfile, "set_voltage", "set_voltage: \"\"");
  const std::string vText = "V: this device profile has no command to set it – nothing was sent";
  const std::string aText = "A: this device profile has no command to set it – nothing was sent";
  // One unsupported value refuses the whole request, so the 0.5 A that could be set is held back
  // too. SendChannelSettings gives a single message bare and uses "Errors: " with "; " between
  // them when there are two.
  const Case cases[] = {
      {"neither can be set",
       noSet,
       request(1, 5, 0.5),
       {vText, aText},
       "Errors: " + vText + "; " + aText},
      {"voltage cannot be set", noVoltage, request(1, 5, 0.5), {vText}, vText},
      // Refused for what cannot be sent, not for the limit it also breaks.
      {"voltage cannot be set and breaks the limit", noVoltage, request(1, 99), {vText}, vText},
      {"current cannot be set, OVP can", noSet, request(2, {}, 0.5, 6.0), {aText}, aText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.profile);
    clearReceived();
    const ActionResult result = app->setpoints().ApplySetpoint(c.settings);
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Code, "unsupported");
    EXPECT_THAT(result.Errors, ElementsAreArray(c.messages));
    const auto raised = notices("unsupported");
    // The app is new for each case and SendChannelSettings has not run yet, so exactly one notice
    // is expected here.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].Level, NoticeLevel::Error);
    EXPECT_EQ(raised[0].Text, result.Message);
    EXPECT_EQ(app->setpoints().SendChannelSettings(c.settings), c.sendText);
    EXPECT_THAT(sent(), ElementsAre());
    // Starting up may leave status lines of its own. What must not appear is a line claiming that
    // values were set.
    for (const std::string& line : statusLines(*app))
      EXPECT_EQ(line.find(" set:"), std::string::npos) << line;
    app.reset();
  }
}

TEST_F(SetpointsTest, ReadBackDecidesVerification) {
  struct Case {
    const char* name;
    Action voltageReply;
    Strings messages;
  };
  // The voltage tolerance includes its bound: 5.5 against 5.0 differs by 0.5 and passes, 5.6
  // differs by 0.6 and fails. The difference is taken without sign, so 4.25 is reported as 0.750.
  // A unit after the number, as in "5.5V", is ignored, while a reply without a number or no reply
  // at all gives the shorter text.
  const Case cases[] = {
      {"within tolerance", Action::reply("5.02"), {}},
      {"difference equal to the tolerance passes", Action::reply("5.5V"), {}},
      {"too far off", Action::reply("5.6"), {"V: set 5.000 got 5.600 (diff 0.600)"}},
      {"below", Action::reply("4.25"), {"V: set 5.000 got 4.250 (diff 0.750)"}},
      {"no number", Action::reply("ERR"), {"V verify failed"}},
      {"no reply", Action::silence(), {"V verify failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(kSelectProfile);
    // Just the voltage query is overridden. The current still verifies against the simulated
    // supply, so any error in the result belongs to the voltage.
    override("VOLT?", c.voltageReply);
    clearReceived();
    const ActionResult result = app->setpoints().ApplySetpoint(request(1, 5, 0.5));
    EXPECT_EQ(result.OK, c.messages.empty());
    EXPECT_THAT(result.Errors, ElementsAreArray(c.messages));
    // A failed verification does not stop the rest of the request.
    EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "VOLT 5.000", "VOLT?", "CURR 0.500", "CURR?"));
    app.reset();
  }
}

// The read-back differs by 0.4 and is refused, although 0.5 passed for a voltage: the tolerance
// depends on the quantity. The enable command must go out all the same, or a doubtful level would
// leave the protection switched off.
TEST_F(SetpointsTest, OcpIsEnabledEvenWhenItsLevelFailsVerification) {
  start(kSelectProfile);
  override("CURR:PROT?", Action::reply("0.9"));
  clearReceived();
  EXPECT_EQ(app->setpoints().SendChannelSettings(request(2, {}, {}, {}, 0.5)),
            "Errors: OCP: set 0.500 got 0.900 (diff 0.400)");
  EXPECT_THAT(sent(),
              ElementsAre("INST:NSEL 2", "CURR:PROT 0.500", "CURR:PROT?", "CURR:PROT:STAT ON"));
}

TEST_F(SetpointsTest, ConnectionLostMidwayIsReportedAfterTheSequence) {
  start(kSelectProfile);
  // The supply hangs up when it receives VOLT?, so the voltage is already sent but its
  // verification gets no answer.
  override("VOLT?", Action::close());
  const ActionResult result = app->setpoints().ApplySetpoint(request(1, 5, 0.5, 6));
  EXPECT_FALSE(result.OK);
  // The sequence runs to its end on the dead connection, which gives one failed verification per
  // requested value. The lost connection is added once, as the last entry.
  EXPECT_THAT(result.Errors, ElementsAre("V verify failed", "A verify failed", "OVP verify failed",
                                         "Connection lost during the command"));
  EXPECT_FALSE(app->instrument().supply().Connected());
  // Nothing after the hang-up reached the instrument.
  EXPECT_THAT(sent(), ElementsAre("INST:NSEL 1", "VOLT 5.000", "VOLT?"));
}

TEST_F(SetpointsTest, SetValuesPerChannel) {
  // This profile names the channel inside each command, so no INST:NSEL lines are expected on the
  // wire.
  start(kInlineProfile);
  EXPECT_EQ(app->setpoints().SendChannelSettings(request(3, 12.5, 1.5)), "ok");
  // Channel 2 answers its voltage query normally and fails on the current. One failed half is
  // enough to report both values as 0.0 with an error, so a caller never gets half a pair.
  override("CURR? CH2", Action::reply("ERR"));
  clearReceived();
  const auto values = app->setpoints().GetChannelSetValues();
  EXPECT_THAT(sent(), ElementsAre("VOLT? CH1", "CURR? CH1", "VOLT? CH2", "CURR? CH2", "VOLT? CH3",
                                  "CURR? CH3"));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(json(values[1]),
            json({{"channel", 2}, {"voltage", 0.0}, {"current", 0.0}, {"error", "query failed"}}));
  // JSON leaves the error key out when there is no error; the exact comparison would fail on an
  // empty one.
  EXPECT_EQ(json(values[2]), json({{"channel", 3}, {"voltage", 12.5}, {"current", 1.5}}));
  EXPECT_EQ(values[0].error, "");

  app->instrument().setIdentified(false);
  EXPECT_TRUE(app->setpoints().GetChannelSetValues().empty());
  // Identification is restored first, so that the empty list after Close can come from the lost
  // connection alone.
  app->instrument().setIdentified(true);
  app->instrument().supply().Close();
  EXPECT_TRUE(app->setpoints().GetChannelSetValues().empty());
}

// The voltage could be read with this profile, yet it is reported as 0.0 next to the error, since
// a set value counts only as a complete pair.
TEST_F(SetpointsTest, SetValuesWithoutCurrentQueryCarryTheError) {
  start(withLine(kSelectProfile, "query_current", "query_current: \"\""));
  const auto values = app->setpoints().GetChannelSetValues();
  ASSERT_EQ(values.size(), 3u);
  for (const ChannelSetValue& v : values) {
    EXPECT_EQ(v.error, "query failed") << v.channel;
    EXPECT_EQ(v.voltage, 0.0);
  }
}

// The formatter works on the request alone, without a device: channel 4 is printed although the
// profiles above stop at 3. Numbers take their shortest form, so 5.0 becomes "5" and 1e-5 becomes
// "1e-05", not the fixed decimals used on the wire.
TEST(FmtSetpoint, NamesEachGivenValueInShortestForm) {
  struct Case {
    ChannelSettings settings;
    std::string text;
  };
  const Case cases[] = {
      {request(2, 3.3, 0.5), "ch=2 U=3.3 I=0.5"},
      {request(1), "ch=1"},
      {request(4, {}, {}, 5.0, 0.1), "ch=4 OVP=5 OCP=0.1"},
      {request(3, 12.345678901, 1e-5), "ch=3 U=12.345678901 I=1e-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmtSetpoint(c.settings), c.text);
}

TEST_F(SetpointsTest, PageCallsDecodeTheirArguments) {
  start(kSelectProfile);
  Operations ops;
  app->bind(ops);

  // Arguments arrive as a JSON array by position, here one object. A null current counts as not
  // given.
  auto done = ops.call("ApplySetpoint",
                       json::array({{{"channel", 2}, {"voltage", 4.5}, {"current", nullptr}}}));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ((*done)["ok"], true);
  EXPECT_EQ((*done)["code"], "ok");

  // Wrong type, missing channel, fractional channel, a channel too large for int, and no object at
  // all. 4294967297 is 2^32 + 1 and would turn into channel 1 if it were cut to 32 bits. Such
  // input fails the call itself with Invalid instead of coming back as a refused setpoint.
  for (const char* bad : {R"([{"channel": 1, "voltage": "5"}])", R"([{"voltage": 5}])",
                          R"([{"channel": 1.5}])", R"([{"channel": 4294967297}])", R"([7])"}) {
    SCOPED_TRACE(bad);
    auto refused = ops.call("SendChannelSettings", json::parse(bad));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::Invalid)) << refused.error().text();
  }

  auto switched = ops.call("SetOutput", json::array({2, true}));
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(*switched, json({{"ok", true}, {"code", "ok"}, {"message", ""}}));
  auto values = ops.call("GetChannelSetValues", json::array());
  ASSERT_TRUE(values);
  // The 4.5 V from the first call is still set: neither the refused calls nor switching the output
  // changed it.
  EXPECT_EQ((*values)[1]["voltage"], 4.5);
}

}  // namespace
}  // namespace korvel::test
