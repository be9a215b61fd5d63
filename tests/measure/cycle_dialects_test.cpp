// One measurement cycle against the simulated supply served by scpi-sim on
// 127.0.0.1, for each channel dialect of the shipped profiles: what the
// instrument receives and what the cycle makes of the replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "measure/measure_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

using nlohmann::json;

const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

struct DialectCase {
  std::string name;
  std::string profile;
  std::vector<std::string> prepare;  // sent before the cycle (simulator load changes)
  std::vector<std::string> expected;
  std::vector<std::string> modes;
};

void PrintTo(const DialectCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kIsum = "STATus:QUEStionable:INSTrument:ISUMmary";

std::vector<DialectCase> dialectCases() {
  return {
      {"select",
       "SCPI_HMP4040.yaml",
       {},
       {"INSTrument:NSELect 1", "MEASure:VOLTage:DC?", "MEASure:CURRent:DC?",
        kIsum + "1:CONDition?", "INSTrument:NSELect 2", "MEASure:VOLTage:DC?",
        "MEASure:CURRent:DC?", kIsum + "2:CONDition?", "INSTrument:NSELect 3",
        "MEASure:VOLTage:DC?", "MEASure:CURRent:DC?", kIsum + "3:CONDition?",
        "INSTrument:NSELect 4", "MEASure:VOLTage:DC?", "MEASure:CURRent:DC?",
        kIsum + "4:CONDition?"},
       {"CV", "CV", "CC", "CV"}},
      // Channel names inside the measure commands: no selection at all.
      {"mixed",
       "SCPI_KEITHLEY_2230G.yaml",
       {},
       {"MEASure:VOLTage? CH1", "MEASure:CURRent? CH1", kIsum + "1:CONDition?",
        "MEASure:VOLTage? CH2", "MEASure:CURRent? CH2", kIsum + "2:CONDition?",
        "MEASure:VOLTage? CH3", "MEASure:CURRent? CH3", kIsum + "3:CONDition?"},
       {"CV", "CV", "CC"}},
      // One shared register carries the CC bit of both channels: asked once.
      {"inline",
       "SCPI_SIGLENT_SPD3303x.yaml",
       {"DEMO:LOAD 2,1"},
       {"MEASure:VOLTage? CH1", "MEASure:CURRent? CH1", "SYSTem:STATus?", "MEASure:VOLTage? CH2",
        "MEASure:CURRent? CH2"},
       {"CV", "CC"}},
      // No channel addressing; the mode comes from the set values.
      {"none",
       "SCPI_RIGOL_DP1116A.yaml",
       {"DEMO:LOAD 1,1"},
       {"MEASure:VOLTage?", "MEASure:CURRent?", "VOLTage?", "CURRent?"},
       {"CC"}},
  };
}

struct DialectTest : test::CycleFixture, ::testing::WithParamInterface<DialectCase> {};

TEST_P(DialectTest, OneCycleReadsEveryChannelInTheProfilesDialect) {
  const DialectCase& c = GetParam();
  test::ScpiSimProcess sim(kScpiSim, c.profile);
  connectWith(test::ethernetConfig(sim.port(), c.profile));
  for (const auto& line : c.prepare) app->instrument().supply().Command(line);

  app->instrument().supply().ClearLog();
  const std::vector<ChannelReading> readings = app->measurement().measureOnce();
  EXPECT_EQ(sent(), c.expected);

  ASSERT_EQ(readings.size(), c.modes.size());
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const ChannelReading& r = readings[i];
    SCOPED_TRACE("channel " + std::to_string(r.Channel));
    EXPECT_EQ(r.Channel, static_cast<int>(i) + 1);
    EXPECT_TRUE(r.VOK && r.COK) << r.VText << " / " << r.CText;
    EXPECT_GT(r.Voltage, 0.5);
    EXPECT_EQ(r.Mode, c.modes[i]);
  }

  // Every channel's reading is a database row, and the page hears of it.
  auto rows = app->store().get()->QueryGraphData({1, 2, 3, 4}, 10);
  ASSERT_TRUE(rows);
  for (const ChannelReading& r : readings) {
    ASSERT_EQ((*rows)[r.Channel].size(), 1u);
    EXPECT_NEAR((*rows)[r.Channel][0].voltage, r.Voltage, 1e-9);
  }
  EXPECT_TRUE(events.waitFor("measurement", [&](const std::vector<json>& all) {
    return all.size() == 1 && all[0]["connected"] == true &&
           all[0]["channels"].size() == readings.size();
  }));
  EXPECT_TRUE(events.waitFor("channel-update", [&](const std::vector<json>& all) {
    return all.size() == readings.size();
  }));
}

INSTANTIATE_TEST_SUITE_P(ShippedProfiles, DialectTest, ::testing::ValuesIn(dialectCases()),
                         [](const auto& info) { return info.param.name; });

struct OffCase {
  std::string name;
  std::string profile;
  std::vector<std::string> switchOff;  // commands that switch outputs off
  std::string notSent;                 // the mode query these channels would cost
  std::vector<std::string> modes;
};

void PrintTo(const OffCase& c, std::ostream* os) {
  *os << c.name;
}

struct KnownOffTest : test::CycleFixture, ::testing::WithParamInterface<OffCase> {};

// A channel whose output is known to be off has no mode and costs no query;
// when no channel needs the shared register, it is not asked at all.
TEST_P(KnownOffTest, ChannelsKnownOffCostNoModeQuery) {
  const OffCase& c = GetParam();
  test::ScpiSimProcess sim(kScpiSim, c.profile);
  connectWith(test::ethernetConfig(sim.port(), c.profile));
  for (const auto& line : c.switchOff) app->instrument().supply().Command(line);
  app->channelStates().refresh(*app->instrument().profile());

  const auto traffic = cycleTraffic();
  EXPECT_EQ(std::ranges::count(traffic, c.notSent), 0) << c.notSent;

  const InstrumentState state = app->measurement().GetInstrumentState();
  ASSERT_EQ(state.Channels.size(), c.modes.size());
  for (std::size_t i = 0; i < c.modes.size(); ++i) EXPECT_EQ(state.Channels[i].Mode, c.modes[i]);
}

INSTANTIATE_TEST_SUITE_P(ShippedProfiles, KnownOffTest,
                         ::testing::Values(OffCase{"select_channel_two_off",
                                                   "SCPI_HMP4040.yaml",
                                                   {"INSTrument:NSELect 2", "OUTPut:STATe OFF"},
                                                   kIsum + "2:CONDition?",
                                                   {"CV", "", "CC", "CV"}},
                                           OffCase{"shared_register_all_off",
                                                   "SCPI_SIGLENT_SPD3303x.yaml",
                                                   {"OUTPut CH1,OFF", "OUTPut CH2,OFF"},
                                                   "SYSTem:STATus?",
                                                   {"", ""}}),
                         [](const auto& info) { return info.param.name; });

using OutputPollTest = test::CycleFixture;

// Output states are read back on every third cycle; on the mixed profile
// that is the only traffic that needs a channel selection.
TEST_F(OutputPollTest, EveryThirdCycleReadsTheOutputStatesSelectingOnlyWhereNeeded) {
  test::ScpiSimProcess sim(kScpiSim, "SCPI_KEITHLEY_2230G.yaml");
  connectWith(test::ethernetConfig(sim.port(), "SCPI_KEITHLEY_2230G.yaml"));

  for (int cycle = 1; cycle <= 2; ++cycle) {
    const auto traffic = cycleTraffic();
    EXPECT_EQ(std::ranges::count(traffic, "CHANnel:OUTPut?"), 0) << "cycle " << cycle;
    EXPECT_EQ(std::ranges::count(traffic, "INSTrument:NSELect 1"), 0) << "cycle " << cycle;
  }
  EXPECT_FALSE(app->measurement().GetInstrumentState().Channels[0].OutputKnown);

  const auto third = cycleTraffic();
  const std::vector<std::string> poll{"INSTrument:NSELect 1", "CHANnel:OUTPut?",
                                      "INSTrument:NSELect 2", "CHANnel:OUTPut?",
                                      "INSTrument:NSELect 3", "CHANnel:OUTPut?"};
  ASSERT_GE(third.size(), poll.size());
  EXPECT_EQ(std::vector(third.end() - static_cast<long>(poll.size()), third.end()), poll);

  const json state = app->measurement().GetInstrumentState();
  for (const json& ch : state["channels"]) {
    EXPECT_TRUE(ch["outputKnown"]);
    EXPECT_TRUE(ch["output"]);
  }
}

}  // namespace
}  // namespace korvel
