// The common vocabulary, the DEMO commands, the electrical model and how the
// device follows the active profile.
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace korvel::sim::test {
namespace {

TEST(SimDevice, CommonCommandsAndUnknownLines) {
  SimBench b("SCPI_HMP4040.yaml");
  const std::pair<const char*, const char*> cases[] = {
      {"*OPC?", "1"},
      {"  *idn?  ", "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0"},
      {"SYSTem:VERSion?", "1999.0"},
      {"syst:vers?", "1999.0"},
      {"FOO?", "0"},   // unknown query
      {"FOO 12", ""},  // unknown command: accepted silently
      {"POW?", ""},    // power without the measure prefix
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(b.ask(line), reply) << line;
  // Generic measure forms on the selected channel.
  EXPECT_NEAR(b.number("MEAS:SCAL:VOLT:DC?"), 5.0, 0.01);
  EXPECT_NEAR(b.number("MEASure:POWer?"), 2.5, 0.3);
  // Generic source forms act on the selected channel.
  b.ask("INST:NSEL 4");
  b.ask("SOUR:VOLT:LEV:IMM 18.5");
  b.ask("SOURce:CURRent:AMPLitude 0.125");
  EXPECT_EQ(b.ask("VOLTage:LEVel?"), "18.500");
  EXPECT_EQ(b.ask("SOUR:CURR:AMPL?"), "0.1250");
  b.ask("OUTPut:STATe:STATe OFF");  // no profile rule: generic output word
  EXPECT_EQ(b.ask("OUTP?"), "0");
}

TEST(SimDevice, MalformedSettingsLeaveStateUnchanged) {
  SimBench b("SCPI_HMP4040.yaml");
  for (const char* bad : {"VOLT -1", "VOLT abc", "VOLT 1e999", "VOLT nan", "VOLT inf", "VOLT 1V",
                          "SOUR:VOLT -2", "VOLT:LEV x"}) {
    b.ask(bad);
    EXPECT_EQ(b.ask("VOLT?"), "5.000") << bad;
  }
  b.ask("OUTP maybe");
  EXPECT_EQ(b.ask("OUTP:STAT?"), "1");
  b.ask("VOLT 0");  // zero is a valid setpoint: the output gives only residue
  EXPECT_EQ(b.ask("VOLT?"), "0.000");
  EXPECT_LE(b.number("MEAS:VOLT:DC?"), 0.002);
}

TEST(SimDevice, ResetRestoresDefaultsWithOutputsOff) {
  SimBench b("SCPI_HMP4040.yaml");
  b.ask("DEMO:ERR");
  b.ask("INST:NSEL 1");
  b.ask("VOLT 7");
  b.ask("VOLT:PROT 9");
  b.ask("DEMO:LOAD 1,99");
  b.ask("INST:NSEL 2");
  b.ask("*rst");
  // The selection survives, and so does the error queue.
  EXPECT_EQ(b.ask("INST:NSEL?"), "2");
  EXPECT_EQ(b.ask("SYST:ERR?"), "-200,\"Execution error (demo)\"");
  for (int ch = 1; ch <= 4; ++ch) {
    b.ask("INST:NSEL " + std::to_string(ch));
    EXPECT_EQ(b.ask("OUTP:STAT?"), "0") << ch;
  }
  b.ask("INST:NSEL 1");
  EXPECT_EQ(b.ask("VOLT?"), "5.000");
  EXPECT_EQ(b.ask("VOLT:PROT?"), "32.050");
  EXPECT_EQ(b.ask("DEMO:LOAD? 1"), "10.000");
  EXPECT_EQ(b.ask("OUTP:GEN?"), "0");
}

TEST(SimDevice, DemoLoad) {
  SimBench b("SCPI_HMP4040.yaml");
  b.ask("DEMO:LOAD 1,4.7");
  EXPECT_EQ(b.ask("DEMO:LOAD? 1"), "4.700");
  for (const char* ignored :
       {"DEMO:LOAD 1,0", "DEMO:LOAD 9,5", "DEMO:LOAD 1,-3", "DEMO:LOAD 1,e", "DEMO:LOAD 0,5"}) {
    b.ask(ignored);
    EXPECT_EQ(b.ask("DEMO:LOAD? 1"), "4.700") << ignored;
  }
  EXPECT_EQ(b.ask("DEMO:LOAD? 9"), "");
  EXPECT_EQ(b.ask("demo:load?2"), "40.000");
  // A lower load on channel 1 (5 V, 1 A limit) makes it limit the current.
  b.ask("DEMO:LOAD 1 , 2");
  EXPECT_EQ(b.ask("STAT:QUES:INST:ISUM1:COND?"), "1");
  EXPECT_NEAR(b.number("MEAS:CURR:DC?"), 1.0, 0.01);
}

TEST(SimDevice, ErrorQueue) {
  SimBench b("SCPI_HMP4040.yaml");
  b.ask("DEMO:ERR");
  b.ask("demo:error");
  EXPECT_EQ(b.ask("SYST:ERR?"), "-200,\"Execution error (demo)\"");
  EXPECT_EQ(b.ask("SYSTem:ERRor:NEXT?"), "-200,\"Execution error (demo)\"");
  EXPECT_EQ(b.ask("SYST:ERR?"), "0,\"No error\"");
  b.ask("DEMO:ERR");
  b.ask("*CLS");
  EXPECT_EQ(b.ask("SYST:ERR?"), "0,\"No error\"");
}

TEST(SimDevice, MasterOutputSwitchOnlySwitchesOff) {
  SimBench b("SCPI_HMP4040.yaml");
  EXPECT_EQ(b.ask("OUTP:GEN?"), "1");
  b.ask("OUTPut:GENeral ON");
  EXPECT_EQ(b.ask("OUTP:GEN?"), "1");
  b.ask("OUTP:GEN OFF");
  EXPECT_EQ(b.ask("OUTPut:GENeral?"), "0");
  b.ask("OUTP:GEN ON");
  EXPECT_EQ(b.ask("OUTP:GEN?"), "0");
  b.ask("INST:NSEL 3");
  b.ask("OUTP:STAT ON");
  EXPECT_EQ(b.ask("OUTP:GEN?"), "1");
}

TEST(SimDevice, DefaultsFitTheProfileLimits) {
  SimBench b(profileFromText(R"(
device:
  name: "Limited"
  channels: 2
  channel_mode: select
  channel_max_voltage: [0, 5]
  channel_max_current: [0, 0.2]
select_channel: "INST:NSEL {ch}"
query_voltage: "VOLT?"
query_current: "CURR?"
read_current: "MEAS:CURR?"
read_ovp: "VOLT:PROT?"
read_ocp_level: "CURR:PROT?"
)"));
  b.want = 5;
  // Channel 1: no limits, OVP 33 V, OCP 1.5 × its current limit.
  EXPECT_EQ(b.ask("VOLT?"), "5.000");
  EXPECT_EQ(b.ask("VOLT:PROT?"), "33.000");
  EXPECT_EQ(b.ask("CURR:PROT?"), "1.5000");
  // Channel 2: 12 V row limited to 5 V starts at 4.0 V, loaded to 60 % of its row's 0.5 A.
  b.ask("INST:NSEL 2");
  EXPECT_EQ(b.ask("VOLT?"), "4.000");
  EXPECT_EQ(b.ask("CURR?"), "0.2000");
  EXPECT_EQ(b.ask("DEMO:LOAD? 2"), "13.333");
  EXPECT_EQ(b.ask("VOLT:PROT?"), "5.000");
  EXPECT_EQ(b.ask("CURR:PROT?"), "0.2000");
  EXPECT_NEAR(b.number("MEAS:CURR?"), 0.2, 0.005);  // 0.3 A wanted: limits
  // Channel 5 repeats channel 1's row, with its own ripple period.
  b.ask("INST:NSEL 5");
  EXPECT_EQ(b.ask("VOLT?"), "5.000");
  EXPECT_EQ(b.ask("DEMO:LOAD? 5"), "10.000");
}

TEST(SimDevice, LoadStepPushesAChannelIntoCurrentLimit) {
  SimBench b("SCPI_HMP4040.yaml");
  b.ask("INST:NSEL 1");
  b.ask("CURR 0.55");  // 5 V into about 10 Ω: 0.5 A, close under the limit
  const auto regulation = [&] { return b.ask("STAT:QUES:INST:ISUM1:COND?"); };
  EXPECT_EQ(regulation(), "2");
  EXPECT_NEAR(b.number("MEAS:VOLT:DC?"), 5.0, 0.01);

  b.advance(std::chrono::seconds(240));  // channel 1's step window: 230 … 260 s
  EXPECT_EQ(regulation(), "1");
  EXPECT_NEAR(b.number("MEAS:CURR:DC?"), 0.55, 0.005);
  EXPECT_LT(b.number("MEAS:VOLT:DC?"), 4.9);

  b.advance(std::chrono::seconds(30));
  EXPECT_EQ(regulation(), "2");
  b.advance(std::chrono::seconds(270));  // 540 s: the next window
  EXPECT_EQ(regulation(), "1");
}

TEST(SimDevice, FollowsChannelCountAndProfile) {
  SimBench b("SCPI_HMP4040.yaml");
  b.want = 6;
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0006,8.0.0");
  b.ask("INST:NSEL 6");
  b.ask("VOLT 1.5");
  // A lowered count shows in the identity at once (the profile's 4 channels
  // remain); the channels beyond it are kept with their states.
  b.want = 2;
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0");
  EXPECT_EQ(b.ask("VOLT?"), "1.500");
  b.want = 5;
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0005,8.0.0");

  // A changed profile of the same name keeps the channel states; its new
  // templates apply at once.
  auto edited = std::make_shared<SCPIConfig>(*b.profile);
  edited->QueryVoltage = "SOURce:VOLTage:QUERy?";
  b.profile = edited;
  EXPECT_EQ(b.ask("SOUR:VOLT:QUER?"), "1.500");
  EXPECT_EQ(b.dev.sync(), b.profile);

  // Another instrument starts from fresh channels; the selection falls back to 1.
  b.profile = shippedProfile("SCPI_RIGOL_DP1116A.yaml");
  b.want = 0;
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,Rigol DP1116A (simulated),SIM0001,8.0.0");
  EXPECT_EQ(b.ask("VOLT?"), "5.000");
  EXPECT_EQ(b.ask("OUTP:OVP?"), "33.600");
}

TEST(SimDevice, DisplayNameFallsBackToFileName) {
  SimBench b(
      profileFromText("device:\n  name: \"  \"\n  channels: 1\n", "some/folder/My,Box.yaml"));
  EXPECT_EQ(b.ask("*IDN?"), "KORVEL DEMO,My Box.yaml (simulated),SIM0001,8.0.0");
}

}  // namespace
}  // namespace korvel::sim::test
