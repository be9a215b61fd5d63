// The strict SCPI instrument: every command of each shipped profile in its
// family's dialect, the family's other spellings, limits, registers, reset,
// and the identity each family answers with.
#include "sim/strict_instrument.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "scpi/errors.hpp"
#include "sim_fixture.hpp"

namespace korvel::sim::test {
namespace {

using strict::Dialect;

// The order of the members matters: inst is built from profile and reads now, link comes from
// inst, and destruction in reverse drops the link before its instrument. The clock stands still
// unless a test changes now.
struct StrictBench {
  explicit StrictBench(std::shared_ptr<const SCPIConfig> p, const std::string& file)
      : profile(std::move(p)),
        inst(profile, strict::dialectFor(*profile, file),
             std::string(strict::dialectFor(*profile, file).identity), 7, [this] { return now; }),
        link(inst.connect()) {}
  explicit StrictBench(const std::string& file) : StrictBench(shippedProfile(file), file) {}

  // The response to a message, "-" for none.
  std::string ask(std::string_view message) {
    // The dash keeps a missing response apart from one that is present but empty.
    link->message(message);
    return link->takeResponse().value_or("-");
  }
  // Every queued error, oldest first.
  std::vector<std::string> errors() {
    // Reading an error removes it from the queue, so this call also empties the queue for whatever
    // is checked next.
    std::vector<std::string> all;
    for (std::string e; (e = ask("SYST:ERR?")) != "0,\"No error\"";) all.push_back(e);
    return all;
  }

  std::shared_ptr<const SCPIConfig> profile;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  StrictInstrument inst;
  std::unique_ptr<StrictInstrument::Link> link;
};

// Every command line the program may send with this profile: each template
// formatted for each channel, the register, misc, warning and init commands.
std::vector<std::string> profileCommands(const SCPIConfig& raw, int channels) {
  // The set drops duplicates: a template that does not mention the channel gives the same line for
  // each channel and is sent once. It also sorts the lines, so they are not sent in the order of
  // the profile.
  const SCPIConfig p = raw.Expanded(channels);
  std::set<std::string> lines;
  auto add = [&](const std::string& tmpl, int ch) {
    if (HasCommand(tmpl)) lines.insert(p.FormatCommand(tmpl, ch, 3, 1.0));
  };
  for (int ch = 1; ch <= channels; ++ch) {
    for (const std::string* t :
         {&p.ReadIDN, &p.SelectChannel, &p.SetVoltage, &p.SetCurrent, &p.SetOVP, &p.SetOCPLevel,
          &p.SetOCPEnable, &p.OutputOn, &p.OutputOff, &p.QueryOutputState, &p.ReadVoltage,
          &p.ReadCurrent, &p.QueryVoltage, &p.QueryCurrent, &p.ReadOVP, &p.ReadOCPLevel})
      add(*t, ch);
    // These two parts of a profile are optional, so they are tested before their command is read.
    if (p.OutputStateFromStatus) add(p.OutputStateFromStatus->Command, ch);
    if (p.RegulationMode) add(p.RegulationMode->Command, ch);
  }
  // A channel below 1 is raised to 1, the lowest one used in the loop above, so that an entry
  // without a channel of its own still yields a line.
  for (const auto& s : p.StatusCommands) add(s.Command, std::max(s.Channel, 1));
  for (const auto& m : p.MiscQueries) add(m.Command, std::max(m.Channel, 1));
  for (const auto& w : p.Warnings) {
    add(w.Command, std::max(w.Channel, 1));
    for (const auto& a : w.Action) add(a, std::max(w.Channel, 1));
  }
  for (const auto& c : p.Device.InitCommands) add(c, 1);
  return {lines.begin(), lines.end()};
}

// One instrument per dialect takes the whole list, so settings made by one line are still in force
// for the next.
TEST(StrictInstrument, UnderstandsEveryCommandOfEachShippedProfile) {
  for (const Dialect& d : strict::dialects()) {
    SCOPED_TRACE(std::string(d.profile));
    StrictBench b{std::string(d.profile)};
    const auto lines = profileCommands(*b.profile, b.inst.channels());
    // Guards against an empty or nearly empty list, with which the loop below would pass without
    // testing much.
    EXPECT_GE(lines.size(), 8u);
    for (const auto& line : lines) {
      const std::string reply = b.ask(line);
      // Checks both directions: a line with a question mark must be answered, and one without must
      // stay silent.
      EXPECT_EQ(reply != "-", line.find('?') != std::string::npos) << line << " → " << reply;
      // Draining the queue after each line pins an error to the line that caused it.
      EXPECT_EQ(b.errors(), std::vector<std::string>{}) << line;
    }
  }
}

// One message, the response to it and the single error it may queue. Rows that expect no error
// leave the last field out.
struct Spelling {
  const char* profile;
  const char* message;
  const char* response;  // "-" for none, "*" for any
  int error = 0;         // the error it queues, 0 for none
};

TEST(StrictInstrument, FamilySpellingsLimitsAndRefusals) {
  // Units are separated by semicolons, and their responses are joined the same way. A unit with a
  // leading colon starts from the root, while one without continues on the path before it:
  // VOLT:PROT:MODE PROT;MODE? asks for VOLT:PROT:MODE?. The errors depend on where the bad channel
  // stands: ISUM5 in a header gives -114, the number in INST:NSEL 5 gives -222, and the name OUT5
  // gives -224. VOLT 32.06 is refused just above the 32.050 that the protection level reads at the
  // start.
  const Spelling cases[] = {
      {"SCPI_HMP4040.yaml", "INST OUT1;:INST?", "OUTP1"},
      {"SCPI_HMP4040.yaml", "INST:SEL OUT4;:INST:NSEL?;:INST:SEL?", "4;OUTP4"},
      {"SCPI_HMP4040.yaml", "INSTrument OUTPut2;:VOLT?", "12.000"},
      {"SCPI_HMP4040.yaml", "VOLT:PROT:LEV?", "32.050"},
      {"SCPI_HMP4040.yaml", "VOLT:PROT:LEV 20;:VOLT:PROT?", "20.000"},
      {"SCPI_HMP4040.yaml", "SOUR:VOLT:LEV:IMM:AMPL 3.3;:VOLT?", "3.300"},
      {"SCPI_HMP4040.yaml", "OUTP:SEL OFF;:OUTP?;:OUTP:GEN?", "0;1"},
      {"SCPI_HMP4040.yaml", "FUSE:STAT ON;:FUSE?;:FUSE:TRIP?", "1;0"},
      {"SCPI_HMP4040.yaml", "VOLT:PROT:MODE PROT;MODE?", "PROT"},
      {"SCPI_HMP4040.yaml", "VOLT:PROT:STAT OFF;STAT?", "0"},
      {"SCPI_HMP4040.yaml", "MEAS:SCAL:CURR:DC?;:MEAS:POW?", "*"},
      {"SCPI_HMP4040.yaml", "VOLT 32.06", "-", -222},
      {"SCPI_HMP4040.yaml", "CURR 10.02", "-", -222},
      {"SCPI_HMP4040.yaml", "INST:NSEL 5", "-", -222},
      {"SCPI_HMP4040.yaml", "INST OUT5", "-", -224},
      {"SCPI_HMP4040.yaml", "INST CH1", "-", -224},
      {"SCPI_HMP4040.yaml", "STAT:QUES:INST:ISUM5:COND?", "-", -114},
      {"SCPI_HMP4040.yaml", "APPL 5,1", "-", -113},
      {"SCPI_HMP4040.yaml", "INST:NSEL 2;VOLT 12", "-", -113},  // VOLT is no INST: command
      {"SCPI_KEITHLEY_2230G.yaml", "INST CH2;:INST?", "CH2"},
      {"SCPI_KEITHLEY_2230G.yaml", "CHAN:OUTP OFF;:CHAN:OUTP?;:OUTP?", "0;1"},
      {"SCPI_KEITHLEY_2230G.yaml", "OUTP OFF;:OUTP?", "0"},
      {"SCPI_KEITHLEY_2230G.yaml", "INST:NSEL 3;:VOLT 5.5", "-", -222},  // CH3 is a 5 V output
      {"SCPI_KEITHLEY_2230G.yaml", "MEAS:VOLT? CH4", "-", -224},
      {"SCPI_KEITHLEY_2230G.yaml", "SYST:REM;:SYST:RWL;:SYST:LOC", "-"},
      {"SCPI_KEYSIGHT_DC.yaml", "VOLT 3,(@2);:VOLT? (@1:3)",
       "+5.00000000E+00,+3.00000000E+00,+3.30000000E+00"},
      {"SCPI_KEYSIGHT_DC.yaml", "OUTP OFF,(@1,3);:OUTP? (@1:3)", "0,1,0"},
      {"SCPI_KEYSIGHT_DC.yaml", "VOLT? MAX,(@1)", "+3.30000000E+01"},  // no maximum in the profile
      {"SCPI_KEYSIGHT_DC.yaml", "CURR:PROT:STAT ON;STAT?", "1"},
      {"SCPI_KEYSIGHT_DC.yaml", "INST CH3;:CURR?", "+2.00000000E+00"},
      {"SCPI_KEYSIGHT_DC.yaml", "VOLT 34", "-", -222},
      {"SCPI_KEYSIGHT_DC.yaml", "MEAS:VOLT? (@4)", "-", -222},
      {"SCPI_KEYSIGHT_DC.yaml", "VOLT 1,(@1),2", "-", -108},
      {"SCPI_RIGOL_DP1116A.yaml", "OUTP:OVP 30;:OUTP:OVP?;OVP:VAL?", "30.000;30.000"},
      {"SCPI_RIGOL_DP1116A.yaml", "OUTP:OVP OFF;:OUTP:OVP:STAT?", "0"},
      {"SCPI_RIGOL_DP1116A.yaml", "OUTP:OCP:VAL 2;:OUTP:OCP?", "2.0000"},
      {"SCPI_RIGOL_DP1116A.yaml", "VOLT 33.7", "-", -222},
      {"SCPI_RIGOL_DP1116A.yaml", "INST:NSEL 1", "-", -113},  // one output: nothing to select
      {"SCPI_SIGLENT_SPD3303x.yaml", "CH2:VOLT 3.3;:CH2:VOLT?", "3.300"},
      {"SCPI_SIGLENT_SPD3303x.yaml", "CH1:VOLT 1;CURR 0.5;:CH1:CURR?;VOLT?", "0.5000;1.000"},
      {"SCPI_SIGLENT_SPD3303x.yaml", "INST CH2;:VOLT?;:INST?", "12.000;CH2"},
      {"SCPI_SIGLENT_SPD3303x.yaml", "CH3:VOLT 1", "-", -114},
      {"SCPI_SIGLENT_SPD3303x.yaml", "OUTP CH3,ON", "-", -224},
      {"SCPI_SIGLENT_SPD3303x.yaml", "OUTP CH1", "-", -109},
      {"SCPI_SIGLENT_SPD3303x.yaml", "MEAS:VOLT? CH2,CH1", "-", -108},
      {"SCPI_SIGLENT_SPD3303x.yaml", "INST:NSEL 1", "-", -113},
      {"config_scpi.yaml", "INST CH3;:INST:NSEL?;*STB?", "3;16"},  // a response waits: MAV
      {"config_scpi.yaml", "CURR:PROT 2.5;:CURR:PROT?", "2.5000"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh instrument, so a changed level or selection cannot leak into the next
    // row.
    StrictBench b{c.profile};
    const std::string reply = b.ask(c.message);
    const std::string trace = std::string(c.profile) + ": " + c.message;
    if (std::string_view(c.response) == "*") {
      // Measured values are not fixed numbers, so such a row asks merely for some response.
      EXPECT_NE(reply, "-") << trace;
    } else {
      EXPECT_EQ(reply, c.response) << trace;
    }
    // The whole queue is compared, so a refused message must leave exactly one error and an
    // accepted one none.
    std::vector<std::string> expected;
    if (c.error != 0) expected.push_back(scpi::err::entry(c.error));
    EXPECT_EQ(b.errors(), expected) << trace;
  }
}

TEST(StrictInstrument, KeithleyMeasuresAllChannelsAtOnce) {
  StrictBench b("SCPI_KEITHLEY_2230G.yaml");
  const std::string all = b.ask("MEAS:VOLT? ALL");
  // The match covers the whole response: three numbers with three decimals and no blanks. It
  // checks the form, not the values.
  EXPECT_TRUE(std::regex_match(all, std::regex(R"(\d+\.\d{3},\d+\.\d{3},\d+\.\d{3})"))) << all;
}

TEST(StrictInstrument, RegistersFollowTheChannels) {
  StrictBench hmp("SCPI_HMP4040.yaml");
  // Channel 3 limits its current; the others regulate their voltage.
  EXPECT_EQ(hmp.ask("STAT:QUES:INST:ISUM3:COND?;ISUM1:COND?"), "1");  // the path rule: one answer
  // Bit 0 stands for current limiting and bit 1 for voltage regulation here, so channel 1 reads 2
  // and channel 3 reads 1. The leading colon restarts the path, which is why both units are
  // answered this time.
  EXPECT_EQ(hmp.ask("STAT:QUES:INST:ISUM1:COND?;:STAT:QUES:INST:ISUM3:COND?"), "2;1");
  EXPECT_EQ(hmp.ask("INST:NSEL 1;:OUTP OFF;:STAT:QUES:INST:ISUM1:COND?"), "0");

  StrictBench keithley("SCPI_KEITHLEY_2230G.yaml");
  // This family has the two bits the other way round: voltage regulation is bit 0 and reads 1,
  // current limiting is bit 1 and reads 2.
  EXPECT_EQ(keithley.ask("STAT:QUES:INST:ISUM1:COND?;:STAT:QUES:INST:ISUM3:COND?"), "1;2");

  StrictBench keysight("SCPI_KEYSIGHT_DC.yaml");
  // Without a channel list the register reports the selected channel, here channel 1 with bit 8
  // (256). The list (@3) reads channel 3 with bit 10 (1024) and leaves the selection alone.
  EXPECT_EQ(keysight.ask("STAT:OPER:COND?;COND? (@3)"), "256;1024");

  StrictBench siglent("SCPI_SIGLENT_SPD3303x.yaml");
  EXPECT_EQ(siglent.ask("SYST:STAT?"), "0x0034");  // independent, both on, both CV
  // Channel 2 is set to 12 V, which would drive 12 A through 1 Ω, so it goes into current limiting
  // and sets bit 1. Tracking mode 1 sets bits 2 and 3. With both outputs on, bits 4 and 5, this
  // makes 0x003E.
  siglent.ask("DEMO:LOAD 2,1;:OUTP:TRACK 1");
  EXPECT_EQ(siglent.ask("SYST:STAT?"), "0x003E");  // series, CH2 in CC
  // Switching channel 1 off clears bit 4, and tracking mode 2 leaves bit 3 set and bit 2 clear.
  // Channel 2 is still on and limiting, bits 5 and 1, so the sum is 0x002A.
  siglent.ask("OUTP CH1,OFF;:OUTP:TRACK 2");
  EXPECT_EQ(siglent.ask("SYST:STAT?"), "0x002A");
  EXPECT_EQ(siglent.errors(), std::vector<std::string>{});
}

TEST(StrictInstrument, ResetRestoresTheSettingsNotTheStatus) {
  StrictBench b("SCPI_HMP4040.yaml");
  // Changes settings on channel 2, sets the event enable mask and ends with an unknown header, so
  // that settings, status and error queue all hold something before the reset.
  b.ask("INST:NSEL 2;:VOLT 7;:VOLT:PROT 9;:FUSE ON;:VOLT:PROT:MODE PROT;*ESE 60;:FOO");
  b.ask("*RST");
  // The response reads in order: channel 1 is selected again at 5 V with its output off, and
  // channel 2 is back to its starting voltage, protection level, mode and fuse state. The mask 60
  // survives. MODE? needs no full path because it follows VOLT:PROT:LEV?.
  EXPECT_EQ(
      b.ask("INST:NSEL?;:VOLT?;:OUTP?;:INST:NSEL 2;:VOLT?;:VOLT:PROT:LEV?;MODE?;:FUSE?;*ESE?"),
      "1;5.000;0;12.000;32.050;MEAS;0;60");
  // The error queued before the reset is still there, so *RST does not clear the queue.
  EXPECT_EQ(b.errors(), std::vector<std::string>{scpi::err::entry(-113)});
}

TEST(StrictInstrument, DemoLoadAndErrorCommands) {
  StrictBench b("SCPI_RIGOL_DP1116A.yaml");
  EXPECT_EQ(b.ask("DEMO:LOAD 1,4.7;:DEMO:LOAD? 1"), "4.700");
  EXPECT_EQ(b.ask("DEMO:LOAD 2,5"), "-");
  EXPECT_EQ(b.ask("DEMO:LOAD 1,0"), "-");
  EXPECT_EQ(b.ask("DEMO:ERR"), "-");
  // Oldest first: channel 2 on a supply with one output, a load of zero, then the error that
  // DEMO:ERR queues on request.
  EXPECT_EQ(b.errors(), (std::vector<std::string>{scpi::err::entry(-222), scpi::err::entry(-222),
                                                  scpi::err::entry(-200)}));
}

TEST(StrictInstrument, EachFamilyIdentifiesAsItsInstrument) {
  for (const Dialect& d : strict::dialects()) {
    SCOPED_TRACE(std::string(d.profile));
    const auto own = shippedProfile(std::string(d.profile));
    // The real instrument's form: maker, model, serial number, firmware.
    EXPECT_EQ(std::ranges::count(d.identity, ','), 3);
    // Its own profile recognises it, unless it is the generic one, which
    // recognises nothing; no other shipped profile does.
    EXPECT_EQ(own->MatchesIDN(d.identity), own->Device.IDNMatch != "");
    for (const Dialect& other : strict::dialects()) {
      // Entries are compared by address, so dialects() has to hand out the same table on each
      // call.
      if (&other == &d) continue;
      EXPECT_FALSE(shippedProfile(std::string(other.profile))->MatchesIDN(d.identity))
          << other.profile;
    }
    // Comparing addresses requires dialectFor to return a reference into that table, not to a
    // copy.
    EXPECT_EQ(&strict::dialectFor(*own, d.profile), &d);
  }
  const auto hmp = shippedProfile("SCPI_HMP4040.yaml");
  // Relies on the HMP4040 dialect being first in the table; reordering the table breaks the two
  // checks below.
  const auto& rs = strict::dialects().front();
  // The folder and the letter case of a file name do not count when a dialect is looked up.
  EXPECT_EQ(&strict::dialectFor(*hmp, "some/folder/scpi_hmp4040.YAML"), &rs);
  EXPECT_EQ(&strict::dialectFor(*hmp, "lab_supply.yaml"), &rs);  // by its idn_match
  const auto custom = profileFromText("device:\n  name: Bench box\n  idn_match: \"ACME\"\n");
  // Neither the file name nor the idn_match fits a known family, so the generic dialect is the
  // fallback.
  EXPECT_EQ(strict::dialectFor(*custom, "acme.yaml").profile, "config_scpi.yaml");
}

// A profile command the real instrument would not take gets what it would
// get there: no reply and an undefined header.
TEST(StrictInstrument, AProfileTemplateTheInstrumentLacksIsRefused) {
  // Shipped profiles are shared as const, so the test edits a copy.
  auto edited = std::make_shared<SCPIConfig>(*shippedProfile("SCPI_HMP4040.yaml"));
  edited->ReadVoltage = "MEASure:VOLTage:DCX?";
  edited->SetOVP = "VOLTage:OVP {value}";
  // The file name is unknown, so the dialect is found through the idn_match, which the edits leave
  // as it was. The instrument takes its commands from that dialect, and new templates in the
  // profile do not teach it new headers.
  StrictBench b(edited, "lab_hmp.yaml");
  EXPECT_EQ(b.ask(edited->ReadVoltage), "-");
  EXPECT_EQ(b.ask(edited->FormatCommand(edited->SetOVP, 1, 3, 20)), "-");
  EXPECT_EQ(b.errors(), (std::vector<std::string>{scpi::err::entry(-113), scpi::err::entry(-113)}));
}

}  // namespace
}  // namespace korvel::sim::test
