// config.yaml as the program writes it: quoting, numbers, the fixed template,
// and that every rendered file reads back as the configuration it came from.
#include "config/config_render.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "config/config_load.hpp"

namespace korvel {
namespace {

// The configuration that reading back a rendered file gives: the template
// writes the defaults that the record leaves implicit.
Config asWritten(Config c) {
  if (c.SMTP.PasswordEnv.empty()) c.SMTP.PasswordEnv = kDefaultPasswordEnv;
  // A logging switch may be unset, like the nullopt in awkwardConfigs; the file gets the resolved
  // true or false, so that is what reads back.
  c.Logging.EmailAtEnd = c.Logging.SendsEmailAtEnd();
  c.Logging.OutputsOffAtEnd = c.Logging.SwitchesOutputsOff();
  return c;
}

Config defaults() {
  Config c;
  c.ApplyDefaults();
  return c;
}

TEST(Yq, EscapesWhatAReaderWouldNotGiveBack) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string_view("\0\x01\x1b\x7f", 4), R"("\0\x01\e\x7f")"},
      {"Ω µ é 😀", R"("Ω µ é 😀")"},  // printable, kept as they are
      {"\u0085|\u00ad|\u200b|\u2028", R"("\x85|\xad|\u200b|\u2028")"},  // invisible
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(yq(c.in), c.out) << c.in;
}

// The digits are the fewest that read back as the same double, so 1.0 / 3 stops after 16 threes,
// and large or small values are written out: 1e21 is a 1 with 21 zeros.
TEST(ShortestDecimal, NeverUsesAnExponent) {
  const struct {
    double in;
    std::string_view out;
  } cases[] = {
      {96, "96"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"},
      {100000, "100000"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortestDecimal(c.in), c.out) << c.in;
}

// A table of configurations with awkward texts in every field that is quoted.
std::vector<Config> awkwardConfigs() {
  std::vector<Config> out;
  Config plain = defaults();
  out.push_back(plain);

  Config texts = defaults();
  texts.Demo = true;
  texts.Interface = "USB";
  texts.SCPIConfigFile = R"(D:\lab\my "psu".yaml)";
  texts.Channels = 4;
  texts.TimeoutMs = 1234;
  texts.UpdateIntervalSec = 86400;
  texts.Language = "de";
  texts.Nickname = "Lab \"2\" \\ Bänk\tΩ\n😀";
  texts.DBRetentionMonths = 600;
  texts.Ethernet = {"fe80::1%eth0", -1};
  // Unquoted, the blank and # in the port would start a YAML comment and cut the rest off.
  texts.COM = {"/dev/ttyUSB0 # not a comment", 115200, 7, {"1.5"}, "even"};
  texts.USB = {"0x0AAD", "0117", "  serial with blanks  ", "COM7", 57600};
  // Three recipients must come back as three: the empty one is not dropped and the one with a
  // comma is not split.
  texts.SMTP = {"smtp.example.com",  465,      "a@example.com",
                "pa'ss\"wo\\rd\x01", "MY_VAR", {"x@example.com", "", "y,z@example.com"}};
  texts.Logging = {0.25, false, std::nullopt};
  texts.RailLabels = std::vector<std::string>{"VDD", "µ-Rail", "a \"b\"", "[x]", "{y}"};
  texts.ChannelLabels = {{1, "VDD"}, {3, "Ω: #1"}, {64, "'single'"}};
  texts.ActiveSetup = "new board.yaml";
  out.push_back(texts);

  Config empty = defaults();
  // An empty list must stay empty and not turn into the default names that FollowsTheTemplate
  // expects.
  empty.RailLabels = std::vector<std::string>{};
  empty.SMTP.Recipients = {};
  empty.Logging.DefaultHours = 1e-9;
  empty.COM.StopBits = {"two"};
  out.push_back(empty);

  // Values written bare in the template that a YAML reader would not give
  // back as they are: they must still survive a rewrite.
  Config unsafe = defaults();
  // Left bare, "A: B" would read as a mapping, null as no value and # odd as a comment, and " X Y
  // " would lose its outer blanks.
  unsafe.Interface = "A: B";
  unsafe.Language = "null";
  unsafe.COM.Parity = "# odd";
  unsafe.SMTP.PasswordEnv = " X Y ";
  out.push_back(unsafe);
  return out;
}

TEST(RenderConfigYAML, ReadsBackAsTheSameConfiguration) {
  int n = 0;
  for (const Config& config : awkwardConfigs()) {
    // Names the failing configuration by its index in awkwardConfigs, from 0 for the plain one to
    // 3 for the last.
    SCOPED_TRACE(n++);
    const std::string text = renderConfigYAML(config);
    auto loaded = ParseConfig(text, "config.yaml");
    ASSERT_TRUE(loaded) << loaded.error().text() << "\n" << text;
    EXPECT_EQ(*loaded, asWritten(config)) << text;
    // Rendering the loaded configuration again must give the same text, so repeated saving does
    // not alter the file.
    EXPECT_EQ(renderConfigYAML(*loaded), text);
  }
}

TEST(RenderConfigYAML, FollowsTheTemplate) {
  Config c = defaults();
  c.SMTP.Recipients = {"a@example.com", "b@example.com"};
  // Given with channel 2 first; the expected line below has channel 1 first.
  c.ChannelLabels = {{2, "VDDQ"}, {1, "VDD1"}};
  const std::string text = renderConfigYAML(c);
  const std::string_view expected[] = {
      "# KORVEL configuration – written by the settings tab.\n",
      "\ndemo: false                  # true = built-in simulated device, no hardware needed\n"
      "interface: ETHERNET              # ETHERNET, COM, USB\n",
      "(\"D:\\\\lab\\\\my_psu.yaml\" – in double quotes every \\ is doubled).\n"
      "scpi_config_file: \"auto\"\nchannels: 0                # 0 = from the device profile\n",
      "language: en               # en | de\nnickname: \"\"\n",
      "  stopbits: \"1\"             # 1, 1.5 or 2\n  parity: none               #",
      "  password_env: SCPI_SMTP_PASSWORD\n  password: \"\"\n"
      "  recipients: [\"a@example.com\", \"b@example.com\"]         # one list: [",
      "logging:\n  default_hours: 96\n  email_at_end: true          #",
      "  outputs_off_at_end: true    # switch the outputs off when a run ends\n\n# Names for",
      "rail_labels: [\"VDD1\", \"VDD2\", \"VDDQ\", \"VREF\"]\n"
      "channel_labels: {1: \"VDD1\", 2: \"VDDQ\"}   # channel: name\n",
  };
  // Each part is searched on its own, so their order and the text between them are not checked.
  for (std::string_view part : expected) EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_TRUE(text.ends_with("active_profile: \"\"\n")) << text;
}

TEST(RenderConfigYAML, MasksTheStoredPasswordForSnapshots) {
  Config c = defaults();
  c.SMTP.Password = "secret";
  EXPECT_NE(renderConfigYAML(c).find("  password: \"secret\"\n"), std::string::npos);
  const std::string masked = renderConfigYAML(c, PasswordShown::Masked);
  EXPECT_NE(masked.find("  password: \"***\"\n"), std::string::npos);
  // Finding the mask is not enough: the password must not turn up elsewhere in the text either.
  EXPECT_EQ(masked.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace korvel
