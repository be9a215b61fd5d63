// Channel transactions of the application object and its output-state cache,
// against an instrument on a real socket.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/app_fixture.hpp"
#include "support/instrument_double.hpp"

namespace korvel {
namespace {

using Lines = std::vector<std::string>;

// The switch commands have no place for a channel number, so the channel has to be selected by a
// line of its own before each of them.
constexpr std::string_view kSelectProfile = R"(
device:
  name: "Select supply"
  channels: 3
  channel_mode: select
select_channel: "INST:NSEL {ch}"
output_on: "OUTP ON"
output_off: "OUTP OFF"
query_output_state: "OUTP?"
)";

// One register answers for several channels: bit 4 is channel 1 and bit 5 is channel 2. Channel 3
// exists but has no bit.
constexpr std::string_view kStatusProfile = R"(
device:
  name: "Register supply"
  channels: 3
  channel_mode: inline
output_on: "OUTP CH{ch},ON"
output_off: "OUTP CH{ch},OFF"
output_state_from_status:
  command: "SYST:STAT?"
  format: hex
  bits: {1: 4, 2: 5}
)";

struct ChannelStateTest : ::testing::Test {
  test::ProgramFolder folder;
  // Declared before the application, which is given a reference to it, so that it is destroyed
  // after the application.
  Bridge bridge;
  std::unique_ptr<App> app;
  test::InstrumentDouble device;

  explicit ChannelStateTest() : device(test::cannedReplies({})) {
    AppOptions options;
    // The tests compare the exact lines the device received, so nothing may send on its own.
    options.superviseConnection = false;
    app = std::make_unique<App>(bridge, std::move(options));
  }

  // Makes the device ready for switching: profile first, then the replies, then the connection.
  // The identified mark comes last, and without it the toggles are refused.
  void use(std::string_view profileYaml, std::map<std::string, std::string> replies) {
    auto profile = ParseSCPIConfig(profileYaml, "test.yaml");
    ASSERT_TRUE(profile) << profile.error().text();
    app->instrument().applyProfile(*profile);
    device.setHandler(test::cannedReplies(std::move(replies)));
    ASSERT_TRUE(app->instrument().supply().ConnectEthernet(device.host(), device.port()));
    app->instrument().setIdentified(true);
  }
  OutputState stateOf(int ch) { return app->channelStates().get(ch); }
};

TEST_F(ChannelStateTest, ReadsTheOutputStateWithTheProfilesQuery) {
  struct Case {
    std::string reply;
    bool on, known;
  };
  use(kSelectProfile, {});
  // Blanks and quotes around a reply are ignored, and numbers count by value, so 0.0 is off. A
  // reply that is neither on nor off, such as 2, gives an unknown state, with on left false.
  for (const Case& c :
       {Case{"1", true, true}, Case{" ON ", true, true}, Case{"\"TRUE\"", true, true},
        Case{"0.0", false, true}, Case{"2", false, false}, Case{"garbage", false, false}}) {
    SCOPED_TRACE(c.reply);
    device.setHandler(test::cannedReplies({{"OUTP?", c.reply}}));
    const OutputState state = app->channelStates().read(*app->instrument().profile(), 2);
    EXPECT_EQ(state.on, c.on);
    EXPECT_EQ(state.known, c.known);
  }
  // Selected once, right before the query.
  const Lines lines = device.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"INST:NSEL 2", "OUTP?"}));
}

TEST_F(ChannelStateTest, SharedRegisterGivesListedChannelsAndLeavesOthersAsTheyWere) {
  // 0x0010 has only bit 4 set, so channel 1 is on. Bit 5 is clear, which makes channel 2 known to
  // be off, not unknown.
  use(kStatusProfile, {{"SYST:STAT?", "0x0010"}});
  // Set by an earlier switch; the register does not list it.
  app->channelStates().set(3, {.on = true, .known = true});
  app->channelStates().refresh(*app->instrument().profile());
  EXPECT_TRUE(stateOf(1).on);
  EXPECT_TRUE(stateOf(1).known);
  EXPECT_FALSE(stateOf(2).on);
  EXPECT_TRUE(stateOf(2).known);
  EXPECT_TRUE(stateOf(3).on);
  // The register query goes out as written, never formatted or selected.
  for (const std::string& line : device.lines()) EXPECT_EQ(line, "SYST:STAT?");

  const auto states = app->outputs().GetChannelStates();
  // Channel 3 is in the map because of the state set by hand above, which the refresh did not
  // touch.
  EXPECT_EQ(states, (std::map<int, bool>{{1, true}, {2, false}, {3, true}}));
}

// An unknown state must not turn into a known off just because the reply could not be parsed.
TEST_F(ChannelStateTest, UnreadableRegisterLeavesTheCacheAlone) {
  use(kStatusProfile, {{"SYST:STAT?", "ERR"}});
  app->channelStates().refresh(*app->instrument().profile());
  EXPECT_FALSE(stateOf(1).known);
  EXPECT_FALSE(stateOf(2).known);
}

TEST_F(ChannelStateTest, ToggleSwitchesFromTheCachedStateWithoutReadingBack) {
  use(kSelectProfile, {});
  EXPECT_TRUE(app->outputs().ToggleChannel(2));  // never read: counts as off
  EXPECT_FALSE(app->outputs().ToggleChannel(2));
  // The switch commands get no reply, so a toggle can return before the device has recorded them.
  // Two toggles make four lines, and no state query may be among them.
  ASSERT_TRUE(device.waitForLines(4));
  EXPECT_EQ(device.lines(), (Lines{"INST:NSEL 2", "OUTP ON", "INST:NSEL 2", "OUTP OFF"}));
  EXPECT_FALSE(stateOf(2).on);
  EXPECT_TRUE(stateOf(2).known);
}

// A refusal returns false, just as switching off does. Only the empty list of lines and the still
// unknown state at the end show that nothing was switched.
TEST_F(ChannelStateTest, ToggleRefusesWhatItCannotDo) {
  use(kSelectProfile, {});
  EXPECT_FALSE(app->outputs().ToggleChannel(0));
  EXPECT_FALSE(app->outputs().ToggleChannel(4));  // beyond the profile's three channels
  app->instrument().setIdentified(false);
  EXPECT_FALSE(app->outputs().ToggleChannel(1));
  app->instrument().setIdentified(true);
  app->instrument().supply().Close();
  EXPECT_FALSE(app->outputs().ToggleChannel(1));
  EXPECT_TRUE(device.lines().empty());
  EXPECT_FALSE(stateOf(1).known);
  // Over the closed connection a query gives the text ERR as its answer.
  EXPECT_EQ(app->instrument().queryOn(*app->instrument().profile(), 1, "OUTP?"), "ERR");
}

}  // namespace
}  // namespace korvel
