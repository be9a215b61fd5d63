/*
 * Pins down how the accessors of SCPIConfig turn raw profile fields into usable values. The tests
 * fill the public fields of a config directly, without the YAML parser, and then ask the accessor.
 * Defaults, trimming and case folding happen at the call, so a field changed between two calls
 * changes the next answer. Tests that reuse one config build on this, and their steps depend on
 * the order.
 */
#include <gtest/gtest.h>

#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

using std::chrono::milliseconds;

TEST(Accessors, TimingDefaults) {
  struct Case {
    int settle, select, delay;
    milliseconds wantSettle, wantSelect, wantDelay;
  } cases[] = {
      {0, 0, 0, milliseconds(100), milliseconds(50), milliseconds(0)},
      {-5, -1, -20, milliseconds(100), milliseconds(50), milliseconds(0)},
      {250, 10, 20, milliseconds(250), milliseconds(10), milliseconds(20)},
  };
  // Zero and negative both count as not set. Settling and selecting then get a real wait, while
  // the command delay becomes 0, so -20 cannot turn into a negative duration.
  for (const auto& tc : cases) {
    SCPIConfig c;
    c.SettleMs = tc.settle;
    c.Device.SelectDelayMs = tc.select;
    c.Device.CommandDelayMs = tc.delay;
    EXPECT_EQ(c.Settle(), tc.wantSettle) << tc.settle;
    EXPECT_EQ(c.SelectDelay(), tc.wantSelect) << tc.select;
    EXPECT_EQ(c.CommandDelayMs(), tc.wantDelay) << tc.delay;
  }
}

TEST(Accessors, TolerancesDefaultWhenNotAboveZero) {
  SCPIConfig c;
  c.VerifyToleranceV = -1;
  EXPECT_DOUBLE_EQ(c.ToleranceV(), 0.5);
  EXPECT_DOUBLE_EQ(c.ToleranceA(), 0.01);
  EXPECT_DOUBLE_EQ(c.ToleranceOVP(), 1.0);
  EXPECT_DOUBLE_EQ(c.ToleranceOCP(), 0.01);
  c.VerifyToleranceV = 0.05;
  c.VerifyToleranceA = 0.002;
  c.VerifyToleranceOVP = 0.2;
  c.VerifyToleranceOCP = 0.003;
  EXPECT_DOUBLE_EQ(c.ToleranceV(), 0.05);
  EXPECT_DOUBLE_EQ(c.ToleranceA(), 0.002);
  EXPECT_DOUBLE_EQ(c.ToleranceOVP(), 0.2);
  EXPECT_DOUBLE_EQ(c.ToleranceOCP(), 0.003);
}

TEST(Accessors, OutputOnBeforeSetOnlyWhenPresentAndTrue) {
  SCPIConfig c;
  EXPECT_FALSE(c.TurnsOutputOnBeforeSet());
  c.OutputOnBeforeSet = false;
  EXPECT_FALSE(c.TurnsOutputOnBeforeSet());
  c.OutputOnBeforeSet = true;
  EXPECT_TRUE(c.TurnsOutputOnBeforeSet());
}

TEST(Accessors, LimitsPreferPositivePerChannelEntries) {
  SCPIConfig c;
  EXPECT_EQ(c.Limits(1).maxVoltage, 0);  // no limits at all
  c.Device.MaxVoltage = 32;
  c.Device.MaxCurrent = 3.2;
  // Entry n - 1 belongs to channel n, and voltage and current fall back separately. Channel 2 has
  // 0 V listed, so it takes the device's 32, but keeps its own 2 A. Channel 3 keeps 5 V and takes
  // 3.2 A, because the current list ends before it. Channels 0 and -1 must not index the lists.
  c.Device.ChannelMaxVoltage = {30, 0, 5};
  c.Device.ChannelMaxCurrent = {-1, 2};
  struct Case {
    int ch;
    double v, a;
  } cases[] = {{1, 30, 3.2}, {2, 32, 2}, {3, 5, 3.2}, {4, 32, 3.2}, {0, 32, 3.2}, {-1, 32, 3.2}};
  for (const auto& tc : cases) {
    EXPECT_DOUBLE_EQ(c.Limits(tc.ch).maxVoltage, tc.v) << tc.ch;
    EXPECT_DOUBLE_EQ(c.Limits(tc.ch).maxCurrent, tc.a) << tc.ch;
  }
}

TEST(Accessors, DisplayNameAndDialect) {
  SCPIConfig c;
  c.Source = "/devices/x.yaml";
  EXPECT_EQ(c.DisplayName(), "/devices/x.yaml");
  c.Device.Name = "   ";
  EXPECT_EQ(c.DisplayName(), "/devices/x.yaml");
  c.Device.Name = "  Bench PSU ";
  EXPECT_EQ(c.DisplayName(), "Bench PSU");
  c.Device.ChannelMode = " Select\t";
  EXPECT_EQ(c.ChannelMode(), "select");
}

TEST(Accessors, StatusFormatPrefersOverride) {
  struct Case {
    std::string device, override_, want;
  } cases[] = {
      {"", "", "auto"},     {"hex", "", "hex"}, {"HEX", "  ", "hex"},   {"hex", "dec", "dec"},
      {"dec", "16", "hex"}, {"nr1", "", "dec"}, {"binary", "", "auto"}, {"hex", "bogus", "auto"},
  };
  // A blank override yields to the device's format, but a non-blank one replaces it even when
  // unknown: hex with bogus gives auto, not hex.
  for (const auto& tc : cases) {
    SCPIConfig c;
    c.Device.StatusFormat = tc.device;
    EXPECT_EQ(c.StatusFormat(tc.override_), tc.want) << tc.device << "/" << tc.override_;
  }
}

TEST(Accessors, NormalizeBoolUsesProfileWords) {
  SCPIConfig c;
  c.Device.BoolTrue = {"ENABLED"};
  c.Device.BoolFalse = {" disabled ", "ON"};
  EXPECT_EQ(c.NormalizeBool("enabled"), "ON");
  EXPECT_EQ(c.NormalizeBool("DISABLED"), "OFF");
  EXPECT_EQ(c.NormalizeBool("ON"), "ON");  // built-in true words win over extra false ones
  // An unknown word gives an empty string, so a caller can tell it from OFF.
  EXPECT_EQ(c.NormalizeBool("maybe"), "");
}

TEST(Accessors, CanReadOutputState) {
  SCPIConfig c;
  EXPECT_FALSE(c.CanReadOutputState());
  c.OutputStateFromStatus = OutputStatusDef{.Command = "SYST:STAT?"};
  EXPECT_FALSE(c.CanReadOutputState());  // no bits
  c.OutputStateFromStatus->Bits = {{1, 4}};
  EXPECT_TRUE(c.CanReadOutputState());
  c.OutputStateFromStatus->Command = " ";
  EXPECT_FALSE(c.CanReadOutputState());
  // The direct query is enough by itself; the status definition still has its blank command here.
  c.QueryOutputState = "OUTP?";
  EXPECT_TRUE(c.CanReadOutputState());
}

TEST(Accessors, CanReadMode) {
  SCPIConfig c;
  EXPECT_FALSE(c.CanReadMode());
  c.RegulationMode = RegulationDef{.FromSetpoints = true};
  EXPECT_FALSE(c.CanReadMode());
  c.QueryVoltage = "VOLT?";
  EXPECT_FALSE(c.CanReadMode());
  c.QueryCurrent = "CURR?";
  EXPECT_TRUE(c.CanReadMode());
  // A new definition also resets FromSetpoints, so the setpoint queries set above no longer count
  // and a command is needed.
  c.RegulationMode = RegulationDef{.Command = ""};
  EXPECT_FALSE(c.CanReadMode());
  c.RegulationMode->Command = "STAT:OPER:COND?";
  EXPECT_TRUE(c.CanReadMode());
}

}  // namespace
}  // namespace korvel
