/*
 * Feeds YAML text to ParseConfig and files to LoadConfig, and checks the Config or the Error that
 * comes back. Tables of cases go through parse(), which expects success; the table of errors calls
 * ParseConfig itself, since there the failed result is what is wanted. A value of the right type
 * but out of range can be replaced by a default or moved to the end of its range, while a wrong
 * type or broken syntax fails the whole file. The cases share no state, and only the LoadConfig
 * test touches the disk, in a temporary directory of its own.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config_load.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using Labels = std::vector<std::string>;

// On failure the message shows the YAML text and the error, and the caller goes on with a
// Config{}. EXPECT is needed instead of ASSERT, because ASSERT returns without a value and this
// function has to return a Config. The streamed message is evaluated only on failure, so error()
// is not called on a good result.
Config parse(const std::string& yaml) {
  auto config = ParseConfig(yaml, "config.yaml");
  EXPECT_TRUE(config) << yaml << "\n-> " << config.error().text();
  return config.value_or(Config{});
}

// The values written here differ from the defaults that the next test lists, so a key that is
// silently not read shows up. The one exception is outputs_off_at_end, where On is also the
// default. The unknown keys colour and ethernet.vlan must not fail the file.
TEST(ParseConfig, ReadsEveryKeyAndSkipsUnknownOnes) {
  const Config c = parse(R"(
demo: yes
interface: usb
scpi_config_file: SCPI_HMP4040.yaml
channels: 3
timeout_ms: 750
update_interval_sec: 2
language: de
nickname: Bench 4
db_retention_months: 12
colour: blue            # unknown at the top level
ethernet: {ip: 10.0.0.7, port: 5555, vlan: 3}
com:
  port: /dev/ttyUSB0
  baudrate: 115200
  databits: 7
  stopbits: 2
  parity: even
usb:
  vid: 0403
  pid: "6001"
  serial: A1B2
  port: /dev/ttyACM0
  baudrate: 19200
smtp:
  server: mail.lab.example
  port: 465
  sender: psu@lab.example
  password: 1234
  password_env: LAB_PW
  recipients: [a@lab.example, b@lab.example]
logging:
  default_hours: 0.5
  email_at_end: off
  outputs_off_at_end: On
rail_labels: [VCORE, VIO]
channel_labels:
  1: VCORE
  2: VIO
active_profile: board.yaml
)");
  EXPECT_TRUE(c.Demo);
  EXPECT_EQ(c.Interface, "USB");
  EXPECT_EQ(c.SCPIConfigFile, "SCPI_HMP4040.yaml");
  EXPECT_EQ(c.Channels, 3);
  EXPECT_EQ(c.TimeoutMs, 750);
  EXPECT_EQ(c.UpdateIntervalSec, 2);
  EXPECT_EQ(c.Language, "de");
  EXPECT_EQ(c.Nickname, "Bench 4");
  EXPECT_EQ(c.DBRetentionMonths, 12);
  EXPECT_EQ(c.Ethernet, (EthernetConfig{"10.0.0.7", 5555}));
  EXPECT_EQ(c.COM, (COMConfig{"/dev/ttyUSB0", 115200, 7, StopBits{"2"}, "even"}));
  // vid is written without quotes and must keep its leading zero: read as a number, 0403 would
  // become 403, or 259 if taken as octal.
  EXPECT_EQ(c.USB, (USBConfig{"0403", "6001", "A1B2", "/dev/ttyACM0", 19200}));
  // password: 1234 has no quotes either, yet arrives as the text "1234".
  EXPECT_EQ(c.SMTP, (SMTPConfig{"mail.lab.example",
                                465,
                                "psu@lab.example",
                                "1234",
                                "LAB_PW",
                                {"a@lab.example", "b@lab.example"}}));
  EXPECT_EQ(c.Logging.DefaultHours, 0.5);
  EXPECT_FALSE(c.Logging.SendsEmailAtEnd());
  EXPECT_TRUE(c.Logging.SwitchesOutputsOff());
  EXPECT_EQ(c.RailLabels, Labels({"VCORE", "VIO"}));
  EXPECT_EQ(c.ChannelLabels, (std::map<int, std::string>{{1, "VCORE"}, {2, "VIO"}}));
  // The key in the file is active_profile, but the field it fills is ActiveSetup.
  EXPECT_EQ(c.ActiveSetup, "board.yaml");
}

// The third text has sections that are present but null, in three spellings: no value, ~ and null.
// Each must act like a missing section and not like a wrong type.
TEST(ParseConfig, EmptyFileGivesAllDefaults) {
  for (const char* text : {"", "# only a comment\n", "ethernet:\ncom: ~\nlogging: null\n"}) {
    const Config c = parse(text);
    EXPECT_FALSE(c.Demo);
    EXPECT_EQ(c.Interface, "ETHERNET");
    EXPECT_EQ(c.SCPIConfigFile, "auto");
    EXPECT_EQ(c.Channels, 0);
    EXPECT_EQ(c.TimeoutMs, 500);
    EXPECT_EQ(c.UpdateIntervalSec, 5);
    EXPECT_EQ(c.Language, "en");
    EXPECT_EQ(c.DBRetentionMonths, 6);
    EXPECT_EQ(c.Ethernet, (EthernetConfig{"", 5025}));
    EXPECT_EQ(c.COM, (COMConfig{"COM3", 9600, 8, StopBits{"1"}, "none"}));
    EXPECT_EQ(c.USB, (USBConfig{"", "", "", "", 9600}));
    EXPECT_EQ(c.SMTP.Port, 587);
    EXPECT_EQ(c.Logging.DefaultHours, 96);
    EXPECT_TRUE(c.Logging.SendsEmailAtEnd());
    EXPECT_TRUE(c.Logging.SwitchesOutputsOff());
    EXPECT_EQ(c.RailLabels, Labels({"VDD1", "VDD2", "VDDQ", "VREF"}));
    EXPECT_TRUE(c.ChannelLabels.empty());
  }
}

// Texts are trimmed before they are judged: ' usb ' becomes USB, while three blanks count as
// missing and give ETHERNET. The time-out shows the lower limit from both sides, as 99 becomes 500
// and 100 is kept. Ports differ by section: ethernet.port -1 stays as written, smtp.port 0 becomes
// 587. Hexadecimal is read as well, so 0x13a5 is 4096 + 768 + 160 + 5 = 5029.
TEST(ParseConfig, ReplacesOnlyMissingOrOutOfRangeValues) {
  struct Case {
    const char* yaml;
    // A function instead of an expected value, because the cases look at fields of different
    // types.
    std::function<void(const Config&)> check;
  };
  // .nan and .inf are valid YAML numbers, so they pass the type check and must be caught by value.
  // NaN compares false with every number and infinity lies above any minimum, so a test such as
  // "hours <= 0" would let both through.
  const Case cases[] = {
      {"interface: com", [](auto& c) { EXPECT_EQ(c.Interface, "COM"); }},
      {"interface: '   '", [](auto& c) { EXPECT_EQ(c.Interface, "ETHERNET"); }},
      {"interface: ' usb '", [](auto& c) { EXPECT_EQ(c.Interface, "USB"); }},
      {"scpi_config_file: '  '", [](auto& c) { EXPECT_EQ(c.SCPIConfigFile, "auto"); }},
      {"channels: -2", [](auto& c) { EXPECT_EQ(c.Channels, 0); }},
      {"timeout_ms: 99", [](auto& c) { EXPECT_EQ(c.TimeoutMs, 500); }},
      {"timeout_ms: 100", [](auto& c) { EXPECT_EQ(c.TimeoutMs, 100); }},
      // Beyond 32 bits: kept at the end of the range, for the plausibility
      // check to report, or replaced like any value below the minimum.
      {"timeout_ms: 5000000000",
       [](auto& c) {
         // Simply cutting 5000000000 to 32 bits would give 705032704, a number the user never
         // wrote.
         EXPECT_EQ(c.TimeoutMs, 2147483647);
         // This Config has no ethernet.ip, so the list holds that problem too; the time-out is
         // reported last and is therefore found with back().
         EXPECT_EQ(c.SanityCheck().back(), "timeout_ms 2147483647 is above 60000");
       }},
      {"timeout_ms: -5000000000", [](auto& c) { EXPECT_EQ(c.TimeoutMs, 500); }},
      {"channels: -99999999999", [](auto& c) { EXPECT_EQ(c.Channels, 0); }},
      {"update_interval_sec: -1", [](auto& c) { EXPECT_EQ(c.UpdateIntervalSec, 5); }},
      {"language: ' DE '", [](auto& c) { EXPECT_EQ(c.Language, "de"); }},
      {"db_retention_months: 0", [](auto& c) { EXPECT_EQ(c.DBRetentionMonths, 6); }},
      {"ethernet: {port: -1}", [](auto& c) { EXPECT_EQ(c.Ethernet.Port, -1); }},
      {"ethernet: {port: 0x13a5}", [](auto& c) { EXPECT_EQ(c.Ethernet.Port, 5029); }},
      {"com: {port: ' ', baudrate: -9600, databits: 0, parity: ''}",
       [](auto& c) {
         // Three bad numbers or texts and a blank port are replaced one by one within the section,
         // and stopbits, which is not written, gets its default as well.
         EXPECT_EQ(c.COM, (COMConfig{"COM3", 9600, 8, StopBits{"1"}, "none"}));
       }},
      {"usb: {baudrate: 0}", [](auto& c) { EXPECT_EQ(c.USB.BaudRate, 9600); }},
      {"smtp: {port: 0}", [](auto& c) { EXPECT_EQ(c.SMTP.Port, 587); }},
      {"logging: {default_hours: -3}", [](auto& c) { EXPECT_EQ(c.Logging.DefaultHours, 96); }},
      {"logging: {default_hours: .nan}", [](auto& c) { EXPECT_EQ(c.Logging.DefaultHours, 96); }},
      {"logging: {default_hours: .inf}", [](auto& c) { EXPECT_EQ(c.Logging.DefaultHours, 96); }},
      {"logging: {default_hours: 12}", [](auto& c) { EXPECT_EQ(c.Logging.DefaultHours, 12); }},
      {"logging: {outputs_off_at_end: no}",
       [](auto& c) {
         EXPECT_FALSE(c.Logging.SwitchesOutputsOff());
         // Writing one switch of the section must leave the other at its default of true.
         EXPECT_TRUE(c.Logging.SendsEmailAtEnd());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    c.check(parse(c.yaml));
  }
}

// Rail labels are trimmed, blank ones dropped and repeats removed without regard to case, the
// first spelling winning: '  vdd ', VDD, '', Vdd, VIO leaves vdd and VIO. Channel labels survive
// only with a number from 1 to 64 and a name that is not blank, so of 0, 3, 65, 4 and 64 only 3
// and 64 remain.
TEST(ParseConfig, NormalisesRailAndChannelLabels) {
  struct Case {
    const char* yaml;
    Labels rails;
    std::map<int, std::string> channels;
  };
  // These names stand in for a missing key or one without a value. A list that is written but
  // empty, or holds only blanks and nulls, stays an empty list.
  const Labels defaults = {"VDD1", "VDD2", "VDDQ", "VREF"};
  // In the last row 4294967298 is 2^32 + 2 and -4294967295 is -2^32 + 1. Cut to 32 bits they would
  // turn into channels 2 and 1, so the range has to be checked on the wide number.
  const Case cases[] = {
      {"rail_labels: ['  vdd ', VDD, '', Vdd, VIO]", {"vdd", "VIO"}, {}},
      {"rail_labels: []", {}, {}},
      {"rail_labels:", defaults, {}},
      {"rail_labels: [~, '  ']", {}, {}},
      {"channel_labels: {0: A, 3: '  VREF  ', 65: B, 4: '', 64: X}",
       defaults,
       {{3, "VREF"}, {64, "X"}}},
      {"channel_labels: {-1: A, 5: ~}", defaults, {}},
      // Channel numbers beyond 32 bits are only more numbers outside 1–64.
      {"channel_labels: {99999999999: x, 4294967298: y, -4294967295: z, 2: B}",
       defaults,
       {{2, "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const Config config = parse(c.yaml);
    EXPECT_EQ(config.RailLabels, c.rails);
    EXPECT_EQ(config.ChannelLabels, c.channels);
  }
}

// Text that reads as a number is rewritten, quoted or not: '1.50' and 15e-1 both give 1.5, and +2
// gives 2. Text that is not a number as a whole, such as two or 1.5.0, is kept, and blank or null
// gives 1.
TEST(ParseConfig, StopBitsKeepTheirShortestDecimalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.5", "1.5"}, {"'1.50'", "1.5"}, {"2", "2"},     {"\"2.0\"", "2"},
      {"1", "1"},     {"' 1 '", "1"},    {"two", "two"}, {"''", "1"},
      {"~", "1"},     {"15e-1", "1.5"},  {"+2", "2"},    {"'1.5.0'", "1.5.0"},
  };
  for (const auto& [written, expected] : cases) {
    const Config c = parse(std::string("com:\n  stopbits: ") + written);
    EXPECT_EQ(c.COM.StopBits.value, expected) << written;
    EXPECT_EQ(c.COM.StopBits.String(), expected) << written;
  }
  // A StopBits built in code has not been through the parser, so String() has to trim and fall
  // back to 1 by itself.
  EXPECT_EQ((StopBits{"  "}).String(), "1");
  EXPECT_EQ((StopBits{" 1.5 "}).String(), "1.5");
}

// rail_labels as n aliases to n aliases to a list of n labels: n³ nodes.
std::string aliasedRailLabels(int n) {
  // The keys a and b are unknown at the top level and would be skipped; they only carry the
  // anchors. An alias may refer only to an anchor that stands before it, which fixes the order a,
  // b, rail_labels. With n = 200 the text has little more than two kilobytes but stands for 200 *
  // 200 * 200 = 8,000,000 labels, so a limit on the text size alone would not stop it.
  std::string text = "a: &a [";
  for (int i = 0; i < n; ++i) text += i ? ", L" : "L";
  text += "]\nb: &b [";
  for (int i = 0; i < n; ++i) text += i ? ", *a" : "*a";
  text += "]\nrail_labels: [";
  for (int i = 0; i < n; ++i) text += i ? ", *b" : "*b";
  return text + "]\n";
}

// Where a key is at fault, the error gives the line, the dotted path of the key and the value that
// did not fit. Quotes matter here: "4" is not an integer and 'yes' is not a boolean, although both
// would be accepted without quotes.
TEST(ParseConfig, WrongTypesAndBrokenSyntaxMakeTheFileInvalid) {
  struct Case {
    // A std::string, because some rows are built at run time and are far too long for a literal.
    std::string yaml;
    std::string expected;  // part of the error text after "config.yaml: "
  };
  // The last three rows test limits and not types: 50000 nested lists, the aliases that expand to
  // millions of labels, and a text of 2^20 + 12 bytes that would be valid YAML if it were shorter.
  const Case cases[] = {
      {"timeout_ms: fast", "line 1: timeout_ms: cannot decode \"fast\" as an integer"},
      {"channels: \"4\"", "line 1: channels: cannot decode \"4\" as an integer"},
      {"channels: 4.5", "line 1: channels: cannot decode \"4.5\" as an integer"},
      {"channels: 99999999999999999999",
       "line 1: channels: cannot decode \"99999999999999999999\""},
      {"demo: maybe", "line 1: demo: cannot decode \"maybe\" as a boolean"},
      {"demo: 'yes'", "line 1: demo: cannot decode \"yes\" as a boolean"},
      {"nickname: [a, b]", "line 1: nickname: cannot decode a list as a text"},
      {"ethernet: 5025", "line 1: ethernet: cannot decode \"5025\" as a mapping"},
      {"\ncom:\n  baudrate: [9600]", "line 3: com.baudrate: cannot decode a list as an integer"},
      {"smtp:\n  recipients: a@b.example", "line 2: smtp.recipients: cannot decode"},
      {"rail_labels: [a, {b: 1}]", "line 1: rail_labels: cannot decode a mapping as a text"},
      {"channel_labels:\n  one: X", "line 2: channel_labels: cannot decode \"one\" as an integer"},
      {"logging:\n  default_hours: lots", "line 2: logging.default_hours: cannot decode"},
      {"logging:\n  email_at_end: 1", "line 2: logging.email_at_end: cannot decode \"1\""},
      {"com:\n  stopbits: {one: 1}", "stopbits: line 2: com.stopbits: cannot decode a mapping"},
      {"- demo\n- true", "line 1: document: cannot decode a list as a mapping"},
      {"just text", "line 1: document: cannot decode \"just text\" as a mapping"},
      {"demo: true\ndemo: false", "line 2: demo: key is written more than once"},
      {"demo: [true", "line 1: "},
      {"a: b: c", "line 1: "},
      {"ethernet:\n  ip: 10.0.0.1\n port: 5025\n", "line 3: "},
      {"com:\n  port: COM3\n    baudrate: 9600\n", "line 3: "},
      {"demo: true\n\tchannels: 2\n", "line 2: "},
      {std::string(50000, '['), "line 1: nesting too deep"},
      {aliasedRailLabels(200), "document too large or too deeply aliased"},
      {"nickname: x\n" + std::string(1 << 20, '#'), "document too large ("},
  };
  for (const auto& c : cases) {
    auto config = ParseConfig(c.yaml, "config.yaml");
    ASSERT_FALSE(config) << c.yaml;
    EXPECT_TRUE(config.error().is(ErrorKind::Invalid)) << c.yaml;
    // rfind() with position 0 tries only the start of the text, so the result 0 means "begins
    // with". What follows the expected part, such as the wording of a syntax error, is left open.
    EXPECT_EQ(config.error().text().rfind("config.yaml: " + c.expected, 0), 0u)
        << c.yaml.substr(0, 60) << "\n-> " << config.error().text();
  }
}

TEST(LoadConfig, ReadsTheFileAndReturnsReadErrorsUnchanged) {
  test::TempDir dir;
  const auto file = dir.write("config.yaml", "interface: com\n");
  EXPECT_EQ(LoadConfig(file).value().Interface, "COM");

  auto missing = LoadConfig(dir / "none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_NE(missing.error().text().find("none.yaml"), std::string::npos);

  // A directory exists but cannot be read as a file. It must not be reported as NotFound, because
  // a missing file is what makes start-up offer to create one.
  std::filesystem::create_directory(dir / "folder.yaml");
  auto folder = LoadConfig(dir / "folder.yaml");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(ErrorKind::NotFound));

  auto broken = LoadConfig(dir.write("broken.yaml", "demo: true\ntimeout_ms: soon\n"));
  ASSERT_FALSE(broken);
  // Unlike the bare name given to ParseConfig above, the text here starts with the full path of
  // the file.
  EXPECT_EQ(broken.error().text(),
            (dir / "broken.yaml").string() +
                ": line 2: timeout_ms: cannot decode \"soon\" as an integer");
}

}  // namespace
}  // namespace korvel
