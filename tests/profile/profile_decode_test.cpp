/*
 * Checks the way from YAML text to SCPIConfig, and from a file to the same result. ParseSCPIConfig
 * takes the text, a source name for error messages and an optional list that collects unknown
 * keys; LoadSCPIConfig reads a file and passes its path as the source. Unknown keys are skipped
 * and reported, whereas a wrong type, a duplicate key or an oversized document stops the parse
 * with an error. The decoder keeps values as written, apart from filling in a missing read_idn,
 * and leaves trimming and defaults to the accessors.
 */
#include <gtest/gtest.h>

#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

// Uses many spellings on purpose of coverage: flow and block lists, a null entry, a hexadecimal
// bit, an exponent, and yes, on, no and True as booleans. A key added here needs a check in
// DecodesEveryKey, and one the decoder does not know makes that test fail through its list of
// unknown keys.
constexpr const char* kEveryKey = R"(# a profile that sets every key
device:
  name: "  Lab PSU  "
  idn_match: "(?i)lab.*,PSU"
  channels: 3
  channel_mode: Select
  channel_names: [CH1, "CH 2", ~]
  command_delay_ms: 20
  select_delay_ms: 75
  status_format: hex
  bool_true: [ENABLED]
  bool_false: [DISABLED, "0.0"]
  max_voltage: 32.05
  max_current: 10
  channel_max_voltage: [30, 30.5, 5]
  channel_max_current: [3, 3]
  init_commands:
    - "SYSTem:REMote"
    - ""
select_channel: "INST:NSEL {ch}"
set_voltage: "VOLT {value}"
set_current: "CURR {value}"
set_ovp: "VOLT:PROT {value}"
set_ocp_level: "CURR:PROT {value}"
set_ocp_enable: "CURR:PROT:STAT ON"
output_on: OUTP ON
output_off: OUTP OFF
query_output_state: "OUTP?"
output_state_from_status:
  command: "SYST:STAT?"
  format: hex
  bits: {1: 4, 2: 5}
read_idn: "*IDN?"
read_voltage: "MEAS:VOLT?"
read_current: "MEAS:CURR?"
query_voltage: "VOLT?"
query_current: "CURR?"
read_ovp: "VOLT:PROT?"
read_ocp_level: "CURR:PROT?"
regulation_mode:
  command: "STAT:QUES:INST:ISUM{ch}:COND?"
  format: dec
  cc_bit: 0
  cv_bit: 0x1
  channel_cc_bits: {1: 0, 2: 1}
  from_setpoints: no
status_commands:
  - command: "SYST:STAT?"
    label: "System"
    format: hex
    channel: 0
    bits:
      - {bit: 4, label: "CH1 Output", values: {"0": "OFF", "1": "ON"}}
      - bits: [2, 3]
        label: "Mode"
        values: {"01": Independent, "10": Parallel}
misc_queries:
  - {label: "Version", command: "SYST:VERS?"}
  - label: "CH{ch} power"
    command: "MEAS:POW?"
    channel: 2
    for_each_channel: on
warnings:
  - label: "CH{ch} Output OFF"
    command: "OUTP?"
    condition: "= OFF"
    message: "off"
    interval_sec: 10
    email: yes
    action: ["SYST:ERR?", "VOLT?"]
    channel: 1
    for_each_channel: True
    bit: 4
    format: hex
settle_ms: 250
output_on_before_set: Yes
verify_tolerance_v: 0.05
verify_tolerance_a: 0.002
verify_tolerance_ovp: 0.2
verify_tolerance_ocp: 1e-3
)";

TEST(ParseSCPIConfig, DecodesEveryKey) {
  std::vector<std::string> unknown;
  auto parsed = ParseSCPIConfig(kEveryKey, "lab.yaml", &unknown);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  const SCPIConfig& c = *parsed;
  // Guards the profile text itself: a misspelt key would otherwise be skipped and show up merely
  // as a default value further down.
  EXPECT_TRUE(unknown.empty());
  EXPECT_EQ(c.Source, "lab.yaml");

  const DeviceDef& d = c.Device;
  // The spaces survive decoding; DisplayName trims them later. In the same way channel_mode keeps
  // its capital letter until ChannelMode folds it.
  EXPECT_EQ(d.Name, "  Lab PSU  ");
  EXPECT_EQ(d.IDNMatch, "(?i)lab.*,PSU");
  EXPECT_EQ(d.Channels, 3);
  EXPECT_EQ(d.ChannelMode, "Select");
  // The null entry becomes an empty string instead of being dropped. Names are found by position,
  // so a dropped entry would shift the names of the channels after it.
  EXPECT_EQ(d.ChannelNames, (std::vector<std::string>{"CH1", "CH 2", ""}));
  EXPECT_EQ(d.CommandDelayMs, 20);
  EXPECT_EQ(d.SelectDelayMs, 75);
  EXPECT_EQ(d.StatusFormat, "hex");
  EXPECT_EQ(d.BoolTrue, std::vector<std::string>{"ENABLED"});
  // The quotes keep 0.0 as text; it is a word to compare replies with, not a number.
  EXPECT_EQ(d.BoolFalse, (std::vector<std::string>{"DISABLED", "0.0"}));
  EXPECT_DOUBLE_EQ(d.MaxVoltage, 32.05);
  // The profile says 10 without a decimal point, and an integer is accepted where a fractional
  // number is expected.
  EXPECT_DOUBLE_EQ(d.MaxCurrent, 10);
  EXPECT_EQ(d.ChannelMaxVoltage, (std::vector<double>{30, 30.5, 5}));
  EXPECT_EQ(d.ChannelMaxCurrent, (std::vector<double>{3, 3}));
  // An empty command is kept in the list as well, so decoding does not filter what the profile
  // says.
  EXPECT_EQ(d.InitCommands, (std::vector<std::string>{"SYSTem:REMote", ""}));

  EXPECT_EQ(c.SelectChannel, "INST:NSEL {ch}");
  EXPECT_EQ(c.SetVoltage, "VOLT {value}");
  EXPECT_EQ(c.SetCurrent, "CURR {value}");
  EXPECT_EQ(c.SetOVP, "VOLT:PROT {value}");
  EXPECT_EQ(c.SetOCPLevel, "CURR:PROT {value}");
  EXPECT_EQ(c.SetOCPEnable, "CURR:PROT:STAT ON");
  EXPECT_EQ(c.OutputOn, "OUTP ON");
  EXPECT_EQ(c.OutputOff, "OUTP OFF");
  EXPECT_EQ(c.QueryOutputState, "OUTP?");
  // These parts are optional, and an ASSERT is needed here because the lines below dereference the
  // value.
  ASSERT_TRUE(c.OutputStateFromStatus.has_value());
  EXPECT_EQ(c.OutputStateFromStatus->Command, "SYST:STAT?");
  EXPECT_EQ(c.OutputStateFromStatus->Format, "hex");
  EXPECT_EQ(c.OutputStateFromStatus->Bits, (std::map<int, int>{{1, 4}, {2, 5}}));
  EXPECT_EQ(c.ReadIDN, "*IDN?");
  EXPECT_EQ(c.ReadVoltage, "MEAS:VOLT?");
  EXPECT_EQ(c.ReadCurrent, "MEAS:CURR?");
  EXPECT_EQ(c.QueryVoltage, "VOLT?");
  EXPECT_EQ(c.QueryCurrent, "CURR?");
  EXPECT_EQ(c.ReadOVP, "VOLT:PROT?");
  EXPECT_EQ(c.ReadOCPLevel, "CURR:PROT?");

  ASSERT_TRUE(c.RegulationMode.has_value());
  const RegulationDef& rm = *c.RegulationMode;
  EXPECT_EQ(rm.Command, "STAT:QUES:INST:ISUM{ch}:COND?");
  EXPECT_EQ(rm.Format, "dec");
  EXPECT_EQ(rm.CCBit, 0);
  // Written as 0x1 in the profile: bit numbers may be hexadecimal.
  EXPECT_EQ(rm.CVBit, 1);
  EXPECT_EQ(rm.ChannelCCBits, (std::map<int, int>{{1, 0}, {2, 1}}));
  EXPECT_FALSE(rm.FromSetpoints);

  ASSERT_EQ(c.StatusCommands.size(), 1u);
  const StatusCmdDef& s = c.StatusCommands[0];
  EXPECT_EQ(s.Command, "SYST:STAT?");
  EXPECT_EQ(s.Label, "System");
  EXPECT_EQ(s.Format, "hex");
  EXPECT_EQ(s.Channel, 0);
  ASSERT_EQ(s.Bits.size(), 2u);
  // An entry describes either one bit or a group. The first uses bit, the second bits, and both
  // carry a map from the value read to the text shown.
  EXPECT_EQ(s.Bits[0].Bit, 4);
  EXPECT_EQ(s.Bits[0].Label, "CH1 Output");
  EXPECT_EQ(s.Bits[0].Values, (std::map<std::string, std::string>{{"0", "OFF"}, {"1", "ON"}}));
  EXPECT_EQ(s.Bits[1].Bits, (std::vector<int>{2, 3}));
  // Keys of values are text, so the leading zero of 01 counts. In the bit maps for channels, the
  // keys are numbers and 01 would be the same as 1.
  EXPECT_EQ(s.Bits[1].Values.at("01"), "Independent");

  ASSERT_EQ(c.MiscQueries.size(), 2u);
  EXPECT_EQ(c.MiscQueries[0].Label, "Version");
  EXPECT_FALSE(c.MiscQueries[0].ForEachChannel);
  EXPECT_EQ(c.MiscQueries[1].Command, "MEAS:POW?");
  // The channel is kept although the query is also marked for each channel; it is Expanded that
  // replaces it.
  EXPECT_EQ(c.MiscQueries[1].Channel, 2);
  EXPECT_TRUE(c.MiscQueries[1].ForEachChannel);

  ASSERT_EQ(c.Warnings.size(), 1u);
  const WarningDef& w = c.Warnings[0];
  EXPECT_EQ(w.Label, "CH{ch} Output OFF");
  EXPECT_EQ(w.Command, "OUTP?");
  EXPECT_EQ(w.Condition, "= OFF");
  EXPECT_EQ(w.Message, "off");
  EXPECT_EQ(w.IntervalSec, 10);
  EXPECT_TRUE(w.Email);
  EXPECT_EQ(w.Action, (std::vector<std::string>{"SYST:ERR?", "VOLT?"}));
  EXPECT_EQ(w.Channel, 1);
  EXPECT_TRUE(w.ForEachChannel);
  EXPECT_EQ(w.Bit, 4);
  EXPECT_EQ(w.Format, "hex");

  EXPECT_EQ(c.SettleMs, 250);
  // The field is an optional bool, and comparing it with true fails both when it is absent and
  // when it is false.
  EXPECT_EQ(c.OutputOnBeforeSet, true);
  EXPECT_DOUBLE_EQ(c.VerifyToleranceV, 0.05);
  EXPECT_DOUBLE_EQ(c.VerifyToleranceA, 0.002);
  EXPECT_DOUBLE_EQ(c.VerifyToleranceOVP, 0.2);
  EXPECT_DOUBLE_EQ(c.VerifyToleranceOCP, 0.001);
}

// An empty text, a text with just a comment and keys without a value are valid profiles. A key
// with nothing behind it counts as absent, so regulation_mode: leaves the optional empty.
TEST(ParseSCPIConfig, AbsentPartsKeepTheirDefaults) {
  struct Case {
    std::string yaml;
  } cases[] = {{""}, {"# only a comment\n"}, {"device:\nregulation_mode:\nwarnings:\n"}};
  for (const auto& tc : cases) {
    auto parsed = ParseSCPIConfig(tc.yaml, "p.yaml");
    ASSERT_TRUE(parsed.has_value()) << tc.yaml << ": " << parsed.error().text();
    EXPECT_EQ(parsed->ReadIDN, "*IDN?");  // filled in when missing
    EXPECT_FALSE(parsed->RegulationMode.has_value());
    EXPECT_FALSE(parsed->OutputOnBeforeSet.has_value());
    EXPECT_TRUE(parsed->Warnings.empty());
    EXPECT_EQ(parsed->Source, "p.yaml");
    // Without a device name the display name falls back to the source.
    EXPECT_EQ(parsed->DisplayName(), "p.yaml");
  }
  // A blank identification query is treated like a missing one, so the instrument can still be
  // asked who it is.
  auto blank = ParseSCPIConfig("read_idn: '  '\n", "p.yaml");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->ReadIDN, "*IDN?");
  // An empty map is a value, unlike the bare key above. Callers that test for presence will
  // therefore see a definition with its default contents.
  auto empty = ParseSCPIConfig("regulation_mode: {}\n", "p.yaml");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->RegulationMode.has_value());  // present, though empty
}

// A typing error in a key must not make the profile unusable, so the rest is decoded and the key
// is reported with its full path. List entries are numbered from 0, which makes the second warning
// warnings[1].
TEST(ParseSCPIConfig, SkipsAndReportsUnknownKeys) {
  const char* yaml = R"(source: "not read from the file"
device:
  name: X
  idn_mach: "(?i)x"
  extra: {deep: {er: 1}}
warnings:
  - label: a
  - comdition: "> 1"
status_commands:
  - command: "A?"
    bits:
      - {bit: 1, colour: red}
regulation_mode:
  cc_bit: 1
  ccbit: 2
)";
  std::vector<std::string> unknown;
  auto parsed = ParseSCPIConfig(yaml, "u.yaml", &unknown);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  // The order is that of the document. An unknown key is skipped with everything below it, so
  // device.extra appears once and deep and er do not. Source is a field of the config but not a
  // key of the file, hence its place in the list.
  EXPECT_EQ(unknown, (std::vector<std::string>{
                         "source", "device.idn_mach", "device.extra", "warnings[1].comdition",
                         "status_commands[0].bits[0].colour", "regulation_mode.ccbit"}));
  EXPECT_EQ(parsed->Source, "u.yaml");
  EXPECT_EQ(parsed->Device.Name, "X");
  EXPECT_TRUE(parsed->Device.IDNMatch.empty());
  // The second warning has nothing but an unknown key and still counts as an entry; dropping it
  // would change the numbering of those behind it.
  EXPECT_EQ(parsed->Warnings.size(), 2u);
  EXPECT_EQ(parsed->RegulationMode->CCBit, 1);
}

TEST(ParseSCPIConfig, WrongTypesNameLineAndKey) {
  struct Case {
    std::string yaml;
    std::string prefix;  // the error text starts with this
  } cases[] = {
      {"device:\n  channels: four\n", "src.yaml: line 2: device.channels: "},
      {"device:\n  channels: \"4\"\n", "src.yaml: line 2: device.channels: "},  // quoted = text
      {"device:\n  channels: 2.5\n", "src.yaml: line 2: device.channels: "},
      {"settle_ms: 99999999999\n", "src.yaml: line 1: settle_ms: "},
      {"device:\n  max_voltage: 3,2\n", "src.yaml: line 2: device.max_voltage: "},
      {"device:\n  channel_names: CH1\n", "src.yaml: line 2: device.channel_names: "},
      {"device:\n  channel_max_current: [1, x]\n",
       "src.yaml: line 2: device.channel_max_current[1]: "},
      {"select_channel: [a, b]\n", "src.yaml: line 1: select_channel: "},
      {"device: [1, 2]\n", "src.yaml: line 1: device: "},
      {"warnings:\n  - label: a\n  - email: maybe\n", "src.yaml: line 3: warnings[1].email: "},
      {"warnings: {label: a}\n", "src.yaml: line 1: warnings: "},
      {"output_state_from_status:\n  bits: {CH1: 4}\n",
       "src.yaml: line 2: output_state_from_status.bits.CH1: "},
      {"output_state_from_status:\n  bits: {1: 4, 01: 5}\n",
       "src.yaml: line 2: output_state_from_status.bits.01: "},
      {"output_state_from_status:\n  bits: {1: high}\n",
       "src.yaml: line 2: output_state_from_status.bits.1: "},
      {"regulation_mode:\n  from_setpoints: sometimes\n",
       "src.yaml: line 2: regulation_mode.from_setpoints: "},
      {"status_commands:\n  - bits:\n      - values: [1, 2]\n",
       "src.yaml: line 3: status_commands[0].bits[0].values: "},
      {"status_commands:\n  - bits:\n      - bits: 3\n",
       "src.yaml: line 3: status_commands[0].bits[0].bits: "},
      {"read_idn: a\nread_idn: b\n", "src.yaml: line 2: read_idn: "},
  };
  // Several cases turn on details: 99999999999 does not fit an int, 3,2 is no number because of
  // the comma, and 01 after 1 is a duplicate since both are channel 1. For a repeated key the
  // error names the second occurrence.
  for (const auto& tc : cases) {
    auto parsed = ParseSCPIConfig(tc.yaml, "src.yaml");
    ASSERT_FALSE(parsed.has_value()) << tc.yaml;
    // Just the start is compared; the explanation after the key path may be worded freely.
    EXPECT_TRUE(parsed.error().text().starts_with(tc.prefix))
        << tc.yaml << " gave: " << parsed.error().text();
    EXPECT_TRUE(parsed.error().is(ErrorKind::Invalid)) << tc.yaml;
  }
}

TEST(ParseSCPIConfig, NotAProfileOrNotYaml) {
  struct Case {
    std::string yaml;
    std::string prefix;
  } cases[] = {
      {"- a\n- b\n", "src.yaml: line 1: "},
      {"just a text\n", "src.yaml: line 1: "},
      {"device:\n  name: [unclosed\nread_idn: x\n", "src.yaml: line "},
      {"a: b\n c: d\n", "src.yaml: line 2"},
      {"device:\n\tname: x\n", "src.yaml: line "},
  };
  // A list or a plain text is valid YAML but no profile, as the top level has to be a map. For
  // broken YAML the reported position depends on where the parser gives up, so some prefixes stop
  // before the line number.
  for (const auto& tc : cases) {
    auto parsed = ParseSCPIConfig(tc.yaml, "src.yaml");
    ASSERT_FALSE(parsed.has_value()) << tc.yaml;
    EXPECT_TRUE(parsed.error().text().starts_with(tc.prefix))
        << tc.yaml << " gave: " << parsed.error().text();
  }
}

// The shape of a hostile profile: n status commands, each with n bits, each
// bit's values a map of n entries, written with aliases in a few KB.
std::string aliasedProfile(int n) {
  // The first three top-level keys exist to carry the anchors v, b and c; the decoder does not
  // know them as profile keys. With n = 2 the text ends in bits: [*b, *b]} and status_commands:
  // [*c, *c], and each level multiplies the one before: 2 commands with 2 bits with 2 values give
  // 8 entries.
  std::string text = "values: &v {";
  for (int i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(i) + ": w";
  text += "}\nbit: &b {bit: 0, label: L, values: *v}\ncommand: &c {command: \"STAT?\", bits: [";
  for (int i = 0; i < n; ++i) text += i ? ", *b" : "*b";
  text += "]}\nstatus_commands: [";
  for (int i = 0; i < n; ++i) text += i ? ", *c" : "*c";
  return text + "]\n";
}

TEST(ParseSCPIConfig, RefusesAProfileThatAliasesExpandBeyondTheLimit) {
  const std::string hostile = aliasedProfile(200);  // 8 million map entries
  // Keeps the point of the test honest: the text is tiny, so the refusal must come from what the
  // aliases expand to and not from the length of the input.
  ASSERT_LT(hostile.size(), 4000u);
  auto refused = ParseSCPIConfig(hostile, "bomb.yaml");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(ErrorKind::Invalid));
  // The limit counts nodes after expansion. 200 x 200 x 200 entries are far beyond 200000, while
  // the small profile below has 4 x 4 x 4 = 64.
  EXPECT_EQ(refused.error().text(),
            "bomb.yaml: document too large or too deeply aliased (more than 200000 nodes)");

  // Aliases as such are fine: the same shape at a sensible size decodes in full.
  auto small = ParseSCPIConfig(aliasedProfile(4), "small.yaml");
  ASSERT_TRUE(small.has_value()) << small.error().text();
  ASSERT_EQ(small->StatusCommands.size(), 4u);
  // The last command and its last bit are checked, because a decoder that resolved an alias just
  // once would leave the later entries empty.
  ASSERT_EQ(small->StatusCommands[3].Bits.size(), 4u);
  EXPECT_EQ(small->StatusCommands[3].Bits[3].Values.size(), 4u);
}

TEST(LoadSCPIConfig, ReadsFileWithPathAsSource) {
  test::TempDir dir;
  const auto path = dir.write("bench.yaml", "device:\n  name: Bench\nread_idn: \"\"\n");
  auto loaded = LoadSCPIConfig(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // The path becomes the source and so the prefix of later error messages, as the broken file
  // below shows.
  EXPECT_EQ(loaded->Source, path.string());
  EXPECT_EQ(loaded->DisplayName(), "Bench");
  // An explicitly empty string in the file is replaced just like a missing key.
  EXPECT_EQ(loaded->ReadIDN, "*IDN?");

  const auto broken = dir.write("broken.yaml", "device:\n  channels: many\n");
  auto failed = LoadSCPIConfig(broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with(broken.string() + ": line 2: device.channels"))
      << failed.error().text();
}

TEST(LoadSCPIConfig, ReadErrorsAreReturnedAsTheyAre) {
  test::TempDir dir;
  auto missing = LoadSCPIConfig(dir / "nowhere.yaml");
  ASSERT_FALSE(missing.has_value());
  // The kind of the error survives, so a caller can tell a missing file from an invalid profile.
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_TRUE(missing.error().text().starts_with((dir / "nowhere.yaml").string() + ": "));

  // A folder can be named like a file but not read as one; the error still has to start with its
  // path.
  auto folder = LoadSCPIConfig(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().text().starts_with(dir.path().string() + ": "));
}

TEST(LoadSCPIConfig, AHugeFileIsRefusedWithoutBeingReadWhole) {
  test::TempDir dir;
  // 2 << 20 is 2097152, twice the limit of 1048576 bytes. The filler is a YAML comment, so the
  // content would be a valid profile and size is the one reason to refuse it.
  const auto path = dir.write("huge.yaml", "device:\n  name: x\n# " + std::string(2 << 20, 'x'));
  auto refused = LoadSCPIConfig(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), path.string() + ": file too large (more than 1048576 bytes)");
}

TEST(WriteDefaultSCPIConfig, WritesTheShippedGenericProfile) {
  test::TempDir dir;
  const auto path = dir / "sub" / "mine.yaml";
  // The folder sub is not created by the test, so the call has to make it before it can write the
  // file.
  ASSERT_TRUE(writeDefaultSCPIConfig(path).has_value());
  // Compared with the built-in text byte for byte, so comments and layout of the shipped profile
  // reach the user's file as well.
  EXPECT_EQ(test::readFile(path), std::string(*embedded::find("devices/config_scpi.yaml")));
  EXPECT_EQ(test::modeOf(path), 0644u);

  auto loaded = LoadSCPIConfig(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->DisplayName(), "Generic SCPI");
  // Validate returns a list of complaints, and an empty one means that the profile just written
  // can be used without changes.
  EXPECT_TRUE(loaded->Validate().empty());
}

}  // namespace
}  // namespace korvel
