// Every shipped profile's status registers, misc queries and warnings
// against the simulated supply of scpi-sim over TCP: all answer and decode;
// a channel whose output goes off triggers its "Output OFF" warning.
#include <gtest/gtest.h>

#include <algorithm>

#include "measure/measure_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

struct ShippedProfile : test::CycleFixture, ::testing::WithParamInterface<std::string> {};

TEST_P(ShippedProfile, TablesAnswerAgainstTheSimulatedSupply) {
  const std::string file = GetParam();
  test::ScpiSimProcess sim(kScpiSim, file);
  // A profile that states no channel count gets one channel from scpi-sim
  // (which has no configuration); the program is told the same.
  const auto shipped = LoadSCPIConfig(std::string(KORVEL_SOURCE_DIR "/resources/devices/") + file);
  ASSERT_TRUE(shipped) << shipped.error().text();
  connectWith(test::ethernetConfig(sim.port(), file) +
              (shipped->Device.Channels > 0 ? "" : "channels: 1\n"));
  const auto profile = app->instrument().profile();

  const StatusResult status = app->status().GetSystemStatus();
  if (profile->StatusCommands.empty()) {
    ASSERT_EQ(status.registers.size(), 1u);
    EXPECT_EQ(status.registers[0].error, "not_configured");
  } else {
    ASSERT_EQ(status.registers.size(), profile->StatusCommands.size());
    for (std::size_t i = 0; i < status.registers.size(); ++i) {
      const StatusRegisterResult& r = status.registers[i];
      SCOPED_TRACE(r.label);
      EXPECT_EQ(r.error, "") << r.rawHex;
      EXPECT_GE(r.rawBin.size(), 16u);
      ASSERT_EQ(r.bits.size(), profile->StatusCommands[i].Bits.size());
      // The simulated outputs are all on: a register that reports outputs says so.
      for (const StatusBitResult& bit : r.bits) {
        if (bit.label.find("Output") != std::string::npos && bit.label != "Output Mode") {
          EXPECT_EQ(bit.value, "ON") << bit.label;
        }
      }
    }
  }

  const auto misc = app->status().GetMiscQueries();
  EXPECT_EQ(misc.size(), profile->MiscQueries.size());
  for (const MiscQueryResult& q : misc) EXPECT_EQ(q.error, "") << q.label << ": " << q.command;

  const auto warnings = app->warnings().ForceRefreshWarnings();
  ASSERT_EQ(warnings.size(), profile->Warnings.size());
  for (const WarningResult& w : warnings) {
    EXPECT_EQ(w.error, "") << w.label;
    EXPECT_FALSE(w.triggered) << w.label << " = " << w.value;
  }

  // Channel 1 off: its "Output OFF" warning, where the profile has one.
  const auto off = std::ranges::find(profile->Warnings, "CH1 Output OFF", &WarningDef::Label);
  if (off == profile->Warnings.end()) return;
  ASSERT_TRUE(app->outputs().SetOutput(1, false).OK);
  const auto after = app->warnings().ForceRefreshWarnings();
  const auto index = static_cast<std::size_t>(off - profile->Warnings.begin());
  ASSERT_EQ(after.size(), warnings.size());
  EXPECT_TRUE(after[index].triggered) << after[index].value;
  EXPECT_EQ(after[index].value, "OFF");
  EXPECT_EQ(std::ranges::count(after, true, &WarningResult::triggered), 1);
}

INSTANTIATE_TEST_SUITE_P(All, ShippedProfile,
                         ::testing::Values("config_scpi.yaml", "SCPI_HMP4040.yaml",
                                           "SCPI_SIGLENT_SPD3303x.yaml",
                                           "SCPI_KEITHLEY_2230G.yaml", "SCPI_KEYSIGHT_DC.yaml",
                                           "SCPI_RIGOL_DP1116A.yaml"),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::ranges::replace(name, '_', 'x');
                           return name;
                         });

}  // namespace
}  // namespace korvel
