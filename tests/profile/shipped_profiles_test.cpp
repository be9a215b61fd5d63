// The profiles the program carries: each must read, validate cleanly,
// recognise its instrument and hold the commands documented for it.
#include <gtest/gtest.h>

#include <map>

#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

// Names relative to the embedded devices/ folder. AllSixAreBuiltIn requires this list and the
// embedded one to be equal, so a profile added to or removed from one must change in the other.
// The tests that loop over kFiles pick up a new name by themselves; the tables keyed by file name
// need an entry of their own.
const std::vector<std::string> kFiles = {"config_scpi.yaml",         "SCPI_HMP4040.yaml",
                                         "SCPI_KEITHLEY_2230G.yaml", "SCPI_KEYSIGHT_DC.yaml",
                                         "SCPI_RIGOL_DP1116A.yaml",  "SCPI_SIGLENT_SPD3303x.yaml"};

// Records a missing or unreadable profile as a failure but still returns a config: absent bytes
// are parsed as empty text, and a failed parse gives a default SCPIConfig. ADD_FAILURE lets the
// caller go on, and an ASSERT could not stand here because it needs a function that returns void.
SCPIConfig shipped(const std::string& file) {
  auto bytes = embedded::find("devices/" + file);
  if (!bytes) ADD_FAILURE() << file << " is not built in";
  auto parsed = ParseSCPIConfig(bytes.value_or(""), file);
  if (!parsed) ADD_FAILURE() << parsed.error().text();
  return parsed.value_or(SCPIConfig{});
}

TEST(ShippedProfiles, AllSixAreBuiltIn) {
  std::vector<std::string> names;
  // Cuts off the eight characters of "devices/", leaving the bare file name as kFiles has it.
  for (auto key : embedded::list("devices/")) names.emplace_back(key.substr(8));
  std::vector<std::string> want = kFiles;
  // Both lists are sorted, so the order of the embedded listing does not matter, while a missing,
  // extra or repeated name still shows.
  std::sort(want.begin(), want.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, want);
}

TEST(ShippedProfiles, ReadAndValidateWithoutProblemsOrUnknownKeys) {
  for (const auto& file : kFiles) {
    auto bytes = embedded::find("devices/" + file);
    ASSERT_TRUE(bytes.has_value()) << file;
    std::vector<std::string> unknown;
    // The third argument collects the keys the reader did not recognise, so a misspelt key in a
    // shipped profile shows up here.
    auto parsed = ParseSCPIConfig(*bytes, file, &unknown);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    // front() is evaluated only when the check fails, and then the list has at least one entry.
    EXPECT_TRUE(unknown.empty()) << file << ": " << unknown.front();
    // Comparing with an empty list instead of calling empty() makes a failure print the problems
    // themselves.
    EXPECT_EQ(parsed->Validate(), std::vector<std::string>{}) << file;
    // None of them changes timing or verification defaults.
    EXPECT_EQ(parsed->SettleMs, 0) << file;
    // The key must be absent altogether; an explicit false would fail too.
    EXPECT_FALSE(parsed->OutputOnBeforeSet.has_value()) << file;
    EXPECT_EQ(parsed->Device.SelectDelayMs, 0) << file;
    EXPECT_EQ(parsed->VerifyToleranceV + parsed->VerifyToleranceA + parsed->VerifyToleranceOVP +
                  parsed->VerifyToleranceOCP,
              0)
        << file;
  }
}

// Each of the 11 replies is tried against all six profiles, 66 checks in all, so a pattern that
// grows too wide fails even if it still matches its own instrument.
TEST(ShippedProfiles, EachIdentityMatchesOnlyItsOwnProfile) {
  const std::map<std::string, std::vector<std::string>> replies = {
      {"SCPI_HMP4040.yaml",
       {"HAMEG,HMP4040,103781,HW50020001/SW2.51", "ROHDE&SCHWARZ,HMP4040,101234,HW50020003/SW2.70",
        "Rohde&Schwarz,HMP4040,100123,HW50020003/SW2.62"}},
      {"SCPI_SIGLENT_SPD3303x.yaml",
       {"Siglent Technologies,SPD3303X-E,SPD3XIDD4R5627,1.01.01.02.07R2,V3.0",
        "Siglent Technologies,SPD3303X,SPD3XGB4150080,1.01.01.02.05,V3.0"}},
      {"SCPI_KEITHLEY_2230G.yaml", {"Keithley instruments, 2230G-30-3, 9203469, 1.16-1.04"}},
      {"SCPI_KEYSIGHT_DC.yaml",
       {"Keysight Technologies,E36312A,MY57010123,2.1.3-1.0.4-1.12",
        "Agilent Technologies,E3631A,0,2.1-5.0-1.0",
        "Agilent Technologies,N5767A,US12M1234A,D.01.09",
        "Keysight Technologies,U8002A,MY12345678,1.05"}},
      {"SCPI_RIGOL_DP1116A.yaml", {"RIGOL TECHNOLOGIES,DP1116A,DP1A000000001,00.01.02"}},
  };
  std::map<std::string, SCPIConfig> profiles;
  // The generic profile is loaded too, although no reply belongs to it: its pattern is empty, and
  // an empty pattern must match none of the replies.
  for (const auto& file : kFiles) profiles[file] = shipped(file);
  for (const auto& [owner, ownReplies] : replies)
    for (const auto& reply : ownReplies)
      for (const auto& [file, profile] : profiles)
        EXPECT_EQ(profile.MatchesIDN(reply), file == owner) << file << " vs " << reply;
  // Other instruments of the same makers are not taken for these.
  EXPECT_FALSE(profiles["SCPI_HMP4040.yaml"].MatchesIDN("HAMEG,HMP2030,1,HW1/SW2"));
  // The maker fits but the model does not: the pattern wants E36, N57 or U8 right after a comma.
  EXPECT_FALSE(profiles["SCPI_KEYSIGHT_DC.yaml"].MatchesIDN("Keysight Technologies,34465A,1,A"));
  EXPECT_FALSE(
      profiles["SCPI_SIGLENT_SPD3303x.yaml"].MatchesIDN("Siglent Technologies,SPD1168X,1"));
}

// The command templates of every shipped profile, in the order
// select_channel, set_voltage, set_current, set_ovp, set_ocp_level,
// set_ocp_enable, output_on, output_off, query_output_state, read_idn,
// read_voltage, read_current, query_voltage, query_current, read_ovp,
// read_ocp_level.
std::vector<std::string> templates(const SCPIConfig& c) {
  // The wanted lists in CommandTemplates are compared by position, so a field inserted here shifts
  // every later entry there.
  return {c.SelectChannel,    c.SetVoltage,   c.SetCurrent,  c.SetOVP,
          c.SetOCPLevel,      c.SetOCPEnable, c.OutputOn,    c.OutputOff,
          c.QueryOutputState, c.ReadIDN,      c.ReadVoltage, c.ReadCurrent,
          c.QueryVoltage,     c.QueryCurrent, c.ReadOVP,     c.ReadOCPLevel};
}

// Whole lists are compared, so a blank entry is checked as strictly as a command. Two blanks
// follow from how the instrument is driven: the Siglent profile has no query_output_state because
// it takes the output state from status bits, and the Rigol profile has no select_channel because
// its channel mode is none.
TEST(ShippedProfiles, CommandTemplates) {
  const std::map<std::string, std::vector<std::string>> want = {
      {"config_scpi.yaml",
       {"INSTrument:NSELect {ch}", "VOLTage {value}", "CURRent {value}", "", "", "",
        "OUTPut:STATe ON", "OUTPut:STATe OFF", "OUTPut:STATe?", "*IDN?", "MEASure:VOLTage?",
        "MEASure:CURRent?", "VOLTage?", "CURRent?", "", ""}},
      {"SCPI_HMP4040.yaml",
       {"INSTrument:NSELect {ch}", "VOLTage {value}", "CURRent {value}",
        "VOLTage:PROTection {value}", "", "", "OUTPut:STATe ON", "OUTPut:STATe OFF",
        "OUTPut:STATe?", "*IDN?", "MEASure:VOLTage:DC?", "MEASure:CURRent:DC?", "VOLTage?",
        "CURRent?", "VOLTage:PROTection?", ""}},
      {"SCPI_SIGLENT_SPD3303x.yaml",
       {"INSTrument {chname}", "{chname}:VOLTage {value}", "{chname}:CURRent {value}", "", "", "",
        "OUTPut {chname},ON", "OUTPut {chname},OFF", "", "*IDN?", "MEASure:VOLTage? {chname}",
        "MEASure:CURRent? {chname}", "{chname}:VOLTage?", "{chname}:CURRent?", "", ""}},
      {"SCPI_KEITHLEY_2230G.yaml",
       {"INSTrument:NSELect {ch}", "VOLTage {value}", "CURRent {value}", "", "", "",
        "CHANnel:OUTPut ON", "CHANnel:OUTPut OFF", "CHANnel:OUTPut?", "*IDN?",
        "MEASure:VOLTage? {chname}", "MEASure:CURRent? {chname}", "VOLTage?", "CURRent?", "", ""}},
      {"SCPI_KEYSIGHT_DC.yaml",
       {"INSTrument:NSELect {ch}", "VOLTage {value}", "CURRent {value}",
        "VOLTage:PROTection {value}", "", "CURRent:PROTection:STATe ON", "OUTPut:STATe ON",
        "OUTPut:STATe OFF", "OUTPut:STATe?", "*IDN?", "MEASure:VOLTage:DC?", "MEASure:CURRent:DC?",
        "VOLTage?", "CURRent?", "VOLTage:PROTection?", ""}},
      {"SCPI_RIGOL_DP1116A.yaml",
       {"", "VOLTage {value}", "CURRent {value}", "OUTPut:OVP {value}", "OUTPut:OCP {value}",
        "OUTPut:OCP:STATe ON", "OUTPut:STATe ON", "OUTPut:STATe OFF", "OUTPut:STATe?", "*IDN?",
        "MEASure:VOLTage?", "MEASure:CURRent?", "VOLTage?", "CURRent?", "OUTPut:OVP?",
        "OUTPut:OCP?"}},
  };
  for (const auto& [file, commands] : want) EXPECT_EQ(templates(shipped(file)), commands) << file;
}

TEST(ShippedProfiles, DeviceBlocks) {
  // A channel count of 0 leaves the number open; InstrumentDetails shows what EffectiveChannels
  // makes of it. The Keithley row has 0 for both device-wide maxima because that profile gives its
  // limits per channel.
  struct Device {
    std::string file, name, idnMatch;
    int channels;
    std::string mode, statusFormat;
    double maxV, maxA;
  } devices[] = {
      {"config_scpi.yaml", "Generic SCPI", "", 0, "select", "dec", 0, 0},
      {"SCPI_HMP4040.yaml", "HAMEG HMP4040", "(?i)(hameg|rohde).*,HMP4040", 4, "select", "dec",
       32.05, 10.01},
      {"SCPI_SIGLENT_SPD3303x.yaml", "Siglent SPD3303X", "(?i)siglent.*,SPD3303X", 2, "inline",
       "hex", 32, 3.2},
      {"SCPI_KEITHLEY_2230G.yaml", "Keithley 2230G-30-3", "(?i)keithley.*2230G-30-3", 3, "select",
       "dec", 0, 0},
      {"SCPI_KEYSIGHT_DC.yaml", "Keysight/Agilent DC", "(?i)(keysight|agilent).*,(E36|N57|U8)", 0,
       "select", "dec", 0, 0},
      {"SCPI_RIGOL_DP1116A.yaml", "Rigol DP1116A", "(?i)rigol.*DP1116A", 1, "none", "dec", 33.6,
       10.5},
  };
  for (const auto& d : devices) {
    const SCPIConfig c = shipped(d.file);
    EXPECT_EQ(c.Device.Name, d.name) << d.file;
    EXPECT_EQ(c.Device.IDNMatch, d.idnMatch) << d.file;
    EXPECT_EQ(c.Device.Channels, d.channels) << d.file;
    EXPECT_EQ(c.ChannelMode(), d.mode) << d.file;
    EXPECT_EQ(c.Device.StatusFormat, d.statusFormat) << d.file;
    EXPECT_DOUBLE_EQ(c.Device.MaxVoltage, d.maxV) << d.file;
    EXPECT_DOUBLE_EQ(c.Device.MaxCurrent, d.maxA) << d.file;
  }
}

TEST(ShippedProfiles, InstrumentDetails) {
  const SCPIConfig generic = shipped("config_scpi.yaml");
  EXPECT_EQ(generic.StatusCommands.size(), 1u);
  EXPECT_EQ(generic.MiscQueries.size(), 3u);
  EXPECT_EQ(generic.Warnings.size(), 1u);
  // With no count in the profile and 0 passed in, three channels result. A number passed in is
  // used instead, as the Keysight block below shows with 2.
  EXPECT_EQ(generic.EffectiveChannels(0).count, 3);

  const SCPIConfig hmp = shipped("SCPI_HMP4040.yaml");
  ASSERT_TRUE(hmp.RegulationMode.has_value());
  EXPECT_EQ(hmp.RegulationMode->CCBit, 0);
  EXPECT_EQ(hmp.RegulationMode->CVBit, 1);
  // Must be an ASSERT, since the loop below indexes the list. Channels count from 1 and the list
  // from 0, so channel 1 is at index 0.
  ASSERT_EQ(hmp.StatusCommands.size(), 4u);
  for (int ch = 1; ch <= 4; ++ch) EXPECT_EQ(hmp.StatusCommands[ch - 1].Channel, ch);
  // Expanding for four channels turns a per-channel warning into four. The sizes agree only if
  // every warning is per channel: a single one that is not would leave the total three short. The
  // first label shows that the channel number is filled in and that channel 1 comes first.
  const SCPIConfig hmp4 = hmp.Expanded(4);
  EXPECT_EQ(hmp4.Warnings.size(), 4 * hmp.Warnings.size());  // all per channel
  EXPECT_EQ(hmp4.Warnings[0].Label, "CH1 Output OFF");
  EXPECT_TRUE(std::any_of(hmp.Warnings.begin(), hmp.Warnings.end(),
                          [](const WarningDef& w) { return w.Email; }));

  const SCPIConfig siglent = shipped("SCPI_SIGLENT_SPD3303x.yaml");
  EXPECT_EQ(siglent.Device.ChannelNames, (std::vector<std::string>{"CH1", "CH2"}));
  // The accessor returns a duration, not a bare number, hence the comparison with milliseconds.
  EXPECT_EQ(siglent.CommandDelayMs(), std::chrono::milliseconds(20));
  ASSERT_TRUE(siglent.OutputStateFromStatus.has_value());
  EXPECT_EQ(siglent.OutputStateFromStatus->Command, "SYSTem:STATus?");
  // The map leads from channel to bit number. In the reply 0x0034 used below, which is 32+16+4,
  // bits 4 and 5 are set, so both outputs are on.
  EXPECT_EQ(siglent.OutputStateFromStatus->Bits, (std::map<int, int>{{1, 4}, {2, 5}}));
  // True although query_output_state is blank; the status bits are enough.
  EXPECT_TRUE(siglent.CanReadOutputState());
  ASSERT_TRUE(siglent.RegulationMode.has_value());
  EXPECT_EQ(siglent.RegulationMode->ChannelCCBits, (std::map<int, int>{{1, 0}, {2, 1}}));
  // Both outputs on, both in CV: 0x0034 in the register's own format.
  const std::string format = siglent.StatusFormat(siglent.RegulationMode->Format);
  // Bits 0 and 1 of 0x0034 are clear, so the mode bit of channel 1 reads as CV.
  EXPECT_EQ(siglent.RegulationMode->Mode("0x0034", 1, format), "CV");
  // Under the hex format the prefix may be left out: 0035 is 0x35, whose bit 0 is set.
  EXPECT_EQ(siglent.RegulationMode->Mode("0035", 1, format), "CC");
  ASSERT_EQ(siglent.StatusCommands.size(), 1u);
  // {chname} is replaced by the name from ChannelNames, so channel 2 becomes CH2, and the value is
  // written with three decimals.
  EXPECT_EQ(siglent.FormatCommand(siglent.SetVoltage, 2, 3, 5), "CH2:VOLTage 5.000");
  // The template carries its channel itself, so no selection has to go before it.
  EXPECT_FALSE(siglent.NeedsSelect({siglent.SetVoltage}));

  const SCPIConfig keithley = shipped("SCPI_KEITHLEY_2230G.yaml");
  EXPECT_EQ(keithley.Device.ChannelMaxVoltage, (std::vector<double>{30, 30, 5}));
  EXPECT_EQ(keithley.Device.ChannelMaxCurrent, (std::vector<double>{3, 3, 3}));
  EXPECT_EQ(keithley.Device.InitCommands, std::vector<std::string>{"SYSTem:REMote"});
  // Channel 3 takes the third entry of ChannelMaxVoltage, not the device-wide 0.
  EXPECT_DOUBLE_EQ(keithley.Limits(3).maxVoltage, 5);
  ASSERT_TRUE(keithley.RegulationMode.has_value());
  EXPECT_EQ(keithley.RegulationMode->CVBit, 0);
  EXPECT_EQ(keithley.RegulationMode->CCBit, 1);
  // Mixed dialect: measurements name the channel, settings need a selection.
  EXPECT_FALSE(keithley.NeedsSelect({keithley.ReadVoltage}));
  EXPECT_TRUE(keithley.NeedsSelect({keithley.SetVoltage}));

  const SCPIConfig keysight = shipped("SCPI_KEYSIGHT_DC.yaml");
  ASSERT_TRUE(keysight.RegulationMode.has_value());
  EXPECT_EQ(keysight.RegulationMode->CVBit, 8);
  EXPECT_EQ(keysight.RegulationMode->CCBit, 10);
  EXPECT_EQ(keysight.EffectiveChannels(0).count, 3);
  EXPECT_EQ(keysight.EffectiveChannels(2).count, 2);

  const SCPIConfig rigol = shipped("SCPI_RIGOL_DP1116A.yaml");
  ASSERT_TRUE(rigol.RegulationMode.has_value());
  EXPECT_TRUE(rigol.RegulationMode->FromSetpoints);
  // With FromSetpoints the mode rests on the setpoint queries instead of a status command, which
  // is why Validate demands both query_voltage and query_current. The mode must count as readable
  // even though StatusCommands is empty.
  EXPECT_TRUE(rigol.CanReadMode());
  EXPECT_TRUE(rigol.StatusCommands.empty());
  // The template names no channel, just like the Keithley settings, but in mode none there is
  // nothing to select.
  EXPECT_FALSE(rigol.NeedsSelect({rigol.ReadVoltage}));
}

TEST(DefaultSCPIConfig, BuiltInGenericProfile) {
  const SCPIConfig c = DefaultSCPIConfig();
  EXPECT_EQ(c.DisplayName(), "Generic SCPI");
  EXPECT_EQ(c.Source, "built-in default");
  EXPECT_EQ(c.ChannelMode(), "select");
  EXPECT_EQ(c.StatusFormat(), "dec");
  // Ties the default made in code to the embedded generic file, so a command changed in one of
  // them fails here until the other follows. Only the commands agree: the file also carries one
  // status command, three queries and one warning, which the default leaves out.
  EXPECT_EQ(templates(c), templates(shipped("config_scpi.yaml")));
  EXPECT_TRUE(c.Device.IDNMatch.empty());
  EXPECT_FALSE(c.RegulationMode.has_value());
  EXPECT_TRUE(c.StatusCommands.empty() && c.MiscQueries.empty() && c.Warnings.empty());
  EXPECT_TRUE(c.Validate().empty());
}

}  // namespace
}  // namespace korvel
