// The instrument snapshot before any cycle, as the page receives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using nlohmann::json;

TEST(InstrumentState, BeforeAnyCycleEveryChannelIsEmptyAndOnlyKnownOutputsAreSet) {
  test::ProgramFolder folder;
  folder.writeConfig("channels: 2\n");
  test::TestShell shell;
  Bridge bridge;
  App app(bridge, {.superviseConnection = false});
  app.startup(shell);
  ASSERT_EQ(app.instrument().channels(), 2);
  // Put straight into the state cache, so channel 2's output can be reported although nothing has
  // been measured.
  app.channelStates().set(2, {.on = true, .known = true});
  app.channelStates().set(5,
                          {.on = true, .known = false});  // beyond the channel count: not reported
  // One flag fills both output and outputKnown: channel 1 was never set, channel 2 was set with
  // both true.
  auto channel = [](int ch, bool on) {
    return json{{"channel", ch},     {"voltage", 0.0}, {"current", 0.0}, {"vOk", false},
                {"cOk", false},      {"vRaw", ""},     {"cRaw", ""},     {"output", on},
                {"outputKnown", on}, {"mode", ""}};
  };
  // Whole JSON objects are compared, so a missing, extra or renamed field fails too, and channels
  // must hold exactly two entries in channel order.
  EXPECT_EQ(json(app.measurement().GetInstrumentState()),
            (json{{"timeMs", 0},
                  {"cycleMs", 0},
                  {"monitoring", true},
                  {"logging", false},
                  {"connected", false},
                  {"channels", {channel(1, false), channel(2, true)}}}));
}

}  // namespace
}  // namespace korvel
