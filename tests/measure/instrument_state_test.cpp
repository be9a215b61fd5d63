// The instrument snapshot before any cycle, as the page receives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app.hpp"

namespace korvel {
namespace {

using nlohmann::json;

TEST(InstrumentState, BeforeAnyCycleEveryChannelIsEmptyAndOnlyKnownOutputsAreSet) {
  Bridge bridge;
  App app(bridge);
  app.channelsN = 2;
  app.running = true;
  {
    std::unique_lock lock(app.stateMu);
    app.channelOn[2] = true;
    app.channelKnown[2] = true;
    app.channelOn[5] = true;  // beyond the channel count: not reported
  }
  auto channel = [](int ch, bool on) {
    return json{{"channel", ch},     {"voltage", 0.0}, {"current", 0.0}, {"vOk", false},
                {"cOk", false},      {"vRaw", ""},     {"cRaw", ""},     {"output", on},
                {"outputKnown", on}, {"mode", ""}};
  };
  EXPECT_EQ(json(app.GetInstrumentState()),
            (json{{"timeMs", 0},
                  {"cycleMs", 0},
                  {"monitoring", true},
                  {"logging", false},
                  {"connected", false},
                  {"channels", {channel(1, false), channel(2, true)}}}));
}

}  // namespace
}  // namespace korvel
