// Each shipped profile's dialect spoken by the simulated device.
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace korvel::sim::test {
namespace {

TEST(SimDialect, SelectFirstHMP4040) {
  SimBench b("SCPI_HMP4040.yaml");
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0");

  struct Expect {
    int ch;
    double volts, amps;
    const char* regulation;  // the ISUMmary register: bit 0 CC, bit 1 CV
  };
  const Expect fresh[] = {
      {1, 5.0, 0.5, "2"}, {2, 12.0, 0.3, "2"}, {3, 3.0, 2.0, "1"}, {4, 24.0, 0.2, "2"}};
  for (const auto& e : fresh) {
    SCOPED_TRACE(e.ch);
    b.ask("INSTrument:NSELect " + std::to_string(e.ch));
    EXPECT_EQ(b.ask("OUTPut:STATe?"), "1");
    EXPECT_NEAR(b.number("MEASure:VOLTage:DC?"), e.volts, 0.12 * e.volts);
    EXPECT_NEAR(b.number("MEAS:CURR:DC?"), e.amps, 0.12 * e.amps);
    EXPECT_EQ(b.ask("STAT:QUES:INST:ISUM" + std::to_string(e.ch) + ":COND?"), e.regulation);
  }
  // The CC channel holds its current limit closely.
  b.ask("INST:NSEL 3");
  EXPECT_NEAR(b.number("MEAS:CURR:DC?"), 2.0, 0.01);

  b.ask("INST:NSEL 2");
  EXPECT_EQ(b.ask("INSTrument:NSELect?"), "2");
  EXPECT_EQ(b.ask("VOLT?"), "12.000");
  b.ask("volt 6");
  EXPECT_EQ(b.ask("VOLTage?"), "6.000");
  b.ask("CURRent 0.25");
  EXPECT_EQ(b.ask("curr?"), "0.2500");
  EXPECT_EQ(b.ask("VOLT:PROT?"), "32.050");
  b.ask("VOLTage:PROTection 20");
  EXPECT_EQ(b.ask("volt:prot?"), "20.000");

  b.ask("OUTP:STAT OFF");
  EXPECT_EQ(b.ask("OUTPut:STATe?"), "0");
  EXPECT_EQ(b.ask("MEAS:CURR:DC?"), "0.0000");
  EXPECT_EQ(b.ask("STAT:QUES:INST:ISUM2:COND?"), "0");
  b.ask("OUTPut:STATe 1");
  EXPECT_EQ(b.ask("OUTPut:STATe?"), "1");

  // Channel 1 was not touched by any of this.
  b.ask("INST:NSEL 1");
  EXPECT_EQ(b.ask("VOLT?"), "5.000");
  EXPECT_EQ(b.ask("VOLT:PROT?"), "32.050");
}

TEST(SimDialect, ChannelInlineSPD3303X) {
  SimBench b("SCPI_SIGLENT_SPD3303x.yaml");
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Siglent SPD3303X (simulated),SIM0002,8.0.0");
  // Output mode "01" (bit 2) and both outputs on (bits 4, 5), both channels in CV.
  EXPECT_EQ(b.ask("SYSTem:STATus?"), "0x0034");
  b.ask("outp ch1, 0");
  EXPECT_EQ(b.ask("syst:stat?"), "0x0024");
  b.ask("OUTPut CH1,ON");
  b.ask("CH2:CURRent 0.1");  // 12 V into 40 Ω wants 0.3 A: channel 2 limits
  EXPECT_EQ(b.ask("SYST:STAT?"), "0x0036");
  EXPECT_NEAR(b.number("MEAS:CURR? CH2"), 0.1, 0.002);
  EXPECT_NEAR(b.number("MEASure:VOLTage? CH2"), 4.0, 0.4);

  b.ask("ch1:volt 7.5");
  EXPECT_EQ(b.ask("CH1:VOLTage?"), "7.500");
  EXPECT_EQ(b.ask("CH2:VOLT?"), "12.000");
  EXPECT_EQ(b.ask("CH2:CURR?"), "0.1000");

  // The select query answers by name.
  EXPECT_EQ(b.ask("INSTrument?"), "CH1");
  b.ask("INST CH2");
  EXPECT_EQ(b.ask("inst?"), "CH2");

  // A channel the device does not have: no effect, no reply.
  EXPECT_EQ(b.ask("CH3:VOLT?"), "");
  b.ask("CH3:VOLT 1");
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Siglent SPD3303X (simulated),SIM0002,8.0.0");
}

TEST(SimDialect, MixedKeithley2230G) {
  SimBench b("SCPI_KEITHLEY_2230G.yaml");
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Keithley 2230G-30-3 (simulated),SIM0003,8.0.0");
  // Readings name the channel, settings act on the selected one.
  EXPECT_NEAR(b.number("MEASure:VOLTage? CH3"), 3.0, 0.35);
  EXPECT_NEAR(b.number("MEAS:CURR? ch3"), 2.0, 0.01);
  EXPECT_NEAR(b.number("MEAS:VOLT? CH2"), 12.0, 0.1);
  EXPECT_EQ(b.ask("STAT:QUES:INST:ISUM2:COND?"), "1");  // cv_bit 0
  EXPECT_EQ(b.ask("STAT:QUES:INST:ISUM3:COND?"), "2");  // cc_bit 1

  b.ask("INST:NSEL 2");
  b.ask("CHANnel:OUTPut OFF");
  EXPECT_EQ(b.ask("CHAN:OUTP?"), "0");
  EXPECT_EQ(b.ask("MEAS:CURR? CH2"), "0.0000");
  EXPECT_EQ(b.ask("STAT:QUES:INST:ISUM2:COND?"), "0");
  b.ask("VOLT 9");
  EXPECT_EQ(b.ask("VOLT?"), "9.000");
  b.ask("INST:NSEL 1");
  EXPECT_EQ(b.ask("CHAN:OUTP?"), "1");
  EXPECT_EQ(b.ask("VOLT?"), "5.000");
}

TEST(SimDialect, NoChannelsRigolDP1116A) {
  SimBench b("SCPI_RIGOL_DP1116A.yaml");
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Rigol DP1116A (simulated),SIM0001,8.0.0");
  EXPECT_EQ(b.ask("OUTP:OVP?"), "33.600");
  EXPECT_EQ(b.ask("OUTPut:OCP?"), "10.5000");
  b.ask("VOLT 3.5");
  b.ask("OUTP:OVP 20");
  b.ask("OUTP:OCP 2.5");
  EXPECT_EQ(b.ask("VOLTage?"), "3.500");
  EXPECT_EQ(b.ask("OUTP:OVP?"), "20.000");
  EXPECT_EQ(b.ask("OUTP:OCP?"), "2.5000");
  EXPECT_NEAR(b.number("MEAS:VOLT?"), 3.5, 0.01);
  b.ask("OUTPut:STATe OFF");
  EXPECT_EQ(b.ask("OUTP:STAT?"), "0");
  EXPECT_LE(b.number("MEAS:VOLT?"), 0.002);
  EXPECT_EQ(b.ask("MEAS:CURR?"), "0.0000");
}

TEST(SimDialect, KeysightSharedRegisterFollowsSelection) {
  SimBench b("SCPI_KEYSIGHT_DC.yaml");
  b.want = 3;  // the profile states no channel count
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Keysight/Agilent DC (simulated),SIM0003,8.0.0");
  // No limits: OVP 33 V.
  EXPECT_EQ(b.ask("VOLT:PROT?"), "33.000");
  // The register has no channel in its command, so it reports the selected channel.
  EXPECT_EQ(b.ask("STATus:OPERation:CONDition?"), "256");  // cv_bit 8
  b.ask("INST:NSEL 3");
  EXPECT_EQ(b.ask("STAT:OPER:COND?"), "1024");  // cc_bit 10
}

TEST(SimDialect, GenericProfile) {
  SimBench b("config_scpi.yaml");
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Generic SCPI (simulated),SIM0001,8.0.0");
  // Its status byte has no bit the simulator can drive.
  EXPECT_EQ(b.ask("*STB?"), "0");
  EXPECT_NEAR(b.number("MEASure:POWer?"), 2.5, 0.3);
  EXPECT_NEAR(b.number("MEASure:VOLTage?"), 5.0, 0.05);
}

}  // namespace
}  // namespace korvel::sim::test
