/*
 * Checks SCPIConfig::Validate, which returns a list of problem texts led by the profile's display
 * name, and an empty list when nothing is wrong. The tests start from the good profile that
 * sound() builds, damage it and compare the texts. Pattern errors are matched by their prefix
 * alone, because the rest comes from the pattern compiler. The last test damages several fields at
 * once to fix the order of the texts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

// A profile without problems, to be spoiled one way per case.
SCPIConfig sound() {
  SCPIConfig c;
  c.Device.Name = "Bench";
  c.Device.ChannelMode = "select";
  c.Device.StatusFormat = "dec";
  c.Device.IDNMatch = "(?i)bench";
  c.SelectChannel = "INST:NSEL {ch}";
  c.ReadIDN = "*IDN?";
  c.SetVoltage = "VOLT {value}";
  c.ReadVoltage = "MEAS:VOLT?";
  c.QueryVoltage = "VOLT?";
  c.QueryCurrent = "CURR?";
  // SetCurrent, ReadCurrent and the protection templates stay empty, which is no problem in
  // itself.
  return c;
}

TEST(Validate, SoundProfileHasNoProblems) {
  EXPECT_TRUE(sound().Validate().empty());
}

// The texts quote a bad value unchanged, so " Both " keeps its blanks, while a template of blanks
// alone counts as empty.
TEST(Validate, EachProblemWordForWord) {
  struct Case {
    std::string what;
    std::function<void(SCPIConfig&)> spoil;
    std::vector<std::string> want;
  } cases[] = {
      {"select without select_channel",
       [](SCPIConfig& c) { c.SelectChannel = "  "; },
       {"Bench: channel_mode select requires select_channel"}},
      {"unknown dialect, as written",
       [](SCPIConfig& c) { c.Device.ChannelMode = " Both "; },
       {"Bench: unknown channel_mode  Both "}},
      {"unknown status format",
       [](SCPIConfig& c) { c.Device.StatusFormat = "octal"; },
       {"Bench: unknown status_format octal"}},
      {"read_idn blank", [](SCPIConfig& c) { c.ReadIDN = " "; }, {"Bench: read_idn is empty"}},
      {"from_setpoints without queries",
       [](SCPIConfig& c) {
         c.RegulationMode = RegulationDef{.FromSetpoints = true};
         // One missing query is enough: QueryVoltage is still set by sound().
         c.QueryCurrent = "";
       },
       {"Bench: regulation_mode from_setpoints requires query_voltage and query_current"}},
      {"regulation without command",
       [](SCPIConfig& c) { c.RegulationMode = RegulationDef{.CCBit = 1}; },
       {"Bench: regulation_mode needs a command or from_setpoints: true"}},
      {"regulation with bad format",
       [](SCPIConfig& c) { c.RegulationMode = RegulationDef{.Command = "X?", .Format = "bin"}; },
       {"Bench: regulation_mode: unknown format bin"}},
      {"regulation: missing command and bad format, both reported",
       [](SCPIConfig& c) { c.RegulationMode = RegulationDef{.Format = "bin"}; },
       {"Bench: regulation_mode needs a command or from_setpoints: true",
        "Bench: regulation_mode: unknown format bin"}},
      {"inline templates without channel",
       [](SCPIConfig& c) {
         // Either placeholder will do: {ch} in SetCurrent and {chname} in ReadCurrent pass. The
         // two templates left from sound() without a channel are reported, set before read; the
         // setpoint queries VOLT? and CURR? are not part of this check.
         c.Device.ChannelMode = "inline";
         c.SetCurrent = "CURR {value},(@{ch})";
         c.ReadCurrent = "MEAS:CURR? {chname}";
       },
       {"Bench: inline mode but template without {ch}: VOLT {value}",
        "Bench: inline mode but template without {ch}: MEAS:VOLT?"}},
      {"display name falls back to the source",
       [](SCPIConfig& c) {
         c.Device.Name = "";
         c.Source = "my.yaml";
         c.ReadIDN = "";
       },
       {"my.yaml: read_idn is empty"}},
  };
  for (auto& tc : cases) {
    // A fresh profile per case keeps one case's damage out of the next.
    SCPIConfig c = sound();
    tc.spoil(c);
    EXPECT_EQ(c.Validate(), tc.want) << tc.what;
  }
}

TEST(Validate, ReportsBadPatternWithCompilerMessage) {
  SCPIConfig c = sound();
  c.Device.IDNMatch = "(?i)(hameg";
  const auto problems = c.Validate();
  // Guards the access to problems[0] and shows that the unclosed group is reported once.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("Bench: invalid idn_match: ")) << problems[0];
  EXPECT_GT(problems[0].size(), std::string("Bench: invalid idn_match: ").size());
}

TEST(Validate, ProblemsComeInFixedOrder) {
  SCPIConfig c = sound();
  c.Device.ChannelMode = "select";
  c.SelectChannel = "";
  c.Device.StatusFormat = "x";
  c.Device.IDNMatch = "(";
  c.ReadIDN = "";
  // Has neither a command nor from_setpoints; its empty format is no second problem.
  c.RegulationMode = RegulationDef{};
  const auto problems = c.Validate();
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0], "Bench: channel_mode select requires select_channel");
  EXPECT_EQ(problems[1], "Bench: unknown status_format x");
  EXPECT_TRUE(problems[2].starts_with("Bench: invalid idn_match: "));
  EXPECT_EQ(problems[3], "Bench: read_idn is empty");
  EXPECT_EQ(problems[4], "Bench: regulation_mode needs a command or from_setpoints: true");
}

}  // namespace
}  // namespace korvel
