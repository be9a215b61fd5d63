/*
 * Checks which typed lines a profile's command template accepts once it is compiled to an RE2
 * expression. The tests go from whole lines, through the captured channel and value, down to the
 * expression text made from single literals.
 */
#include "sim/sim_pattern.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "sim/sim_rules.hpp"

namespace korvel::sim {
namespace {

struct PatternCase {
  const char* tmpl;
  const char* line;
  bool accepted;
};

TEST(SimPattern, AcceptsWhatAnInstrumentWould) {
  // Upper-case letters of a word are its short form and the lower-case rest is optional as a
  // whole, so OUTPut takes OUTP or OUTPUT in any letter case.
  const PatternCase cases[] = {
      {"OUTPut {chname},ON", "outp CH1, 1", true},
      {"OUTPut {chname},ON", "OUTPUT ch1,on", true},
      {"OUTPut {chname},ON", "OUTPUT ch1 on", false},
      {"OUTPut {chname},ON", "OUTPU CH1,ON", false},  // neither short nor long form
      {"OUTPut:STATe OFF", "outp:stat 0", true},
      {"OUTPut:STATe OFF", "OUTPut:STATe\t  OFF", true},
      {"OUTPut:STATe OFF", "OUTP:STAT OFFF", false},
      {"VOLTage {value}", "volt 12.5", true},
      {"VOLTage {value}", "VOLTAGE 1e-3", true},
      {"VOLTage {value}", "VOLT 1,2", false},  // a value ends at a comma
      {"VOLTage {value}", "VOLT", false},
      {"VOLTage?", "volt?", true},
      {"VOLTage?", "voltage?", true},
      {"VOLTage?", "VOLTAGE", false},
      {"INSTrument:NSELect {ch}", "inst:nsel 3", true},
      {"INSTrument:NSELect {ch}", "INST:NSEL x", false},
      {"*IDN?", "*idn?", true},
      {"*IDN?", "*IDNX?", false},
      {"MEASure:VOLTage? {chname}", "MEAS:VOLT? CH-2", true},
      {"READ {other}", "read {other}", true},  // unknown placeholder stays literal
      {"READ {ch", "READ {ch", true},          // unclosed brace: the rest is literal
      {"READ {ch", "READ 1", false},
      {"  VOLTage?  ", "VOLT?", true},
  };
  for (const auto& c : cases) {
    auto re = compileTemplate(c.tmpl);
    ASSERT_NE(re, nullptr) << c.tmpl;
    // FullMatch ties the expression to both ends of the line; a partial match would let OFFF pass
    // as OFF.
    EXPECT_EQ(RE2::FullMatch(c.line, *re), c.accepted) << c.tmpl << " vs " << c.line;
  }
}

TEST(SimPattern, NamedGroupsCarryChannelAndValue) {
  auto re = compileTemplate("{chname}:VOLTage {value}");
  ASSERT_NE(re, nullptr);
  std::string name, value;
  // The groups are captured in template order, channel before value, and keep the typed spelling:
  // ch2 stays lower-case.
  ASSERT_TRUE(RE2::FullMatch("ch2:volt 7.25", *re, &name, &value));
  EXPECT_EQ(name, "ch2");
  EXPECT_EQ(value, "7.25");
}

TEST(SimPattern, NoPatternForBlankTemplates) {
  EXPECT_EQ(simPattern("   "), "");
  // A blank template compiles to null, so a caller has to check before matching.
  EXPECT_EQ(compileTemplate(""), nullptr);
  EXPECT_EQ(compileTemplate(" \t "), nullptr);
}

TEST(SimPattern, LiteralConversion) {
  EXPECT_EQ(simLiteral("VOLTage"), "VOLT(?:age)?");
  EXPECT_EQ(simLiteral("ON"), "(?:ON|1)");
  EXPECT_EQ(simLiteral("OFF"), "(?:OFF|0)");
  EXPECT_EQ(simLiteral("CHAN"), "CHAN");
  // The blank after the comma becomes its own \s+, while the comma's \s* may match nothing. So "a,
  // b" fits this expression and "a,b" does not.
  EXPECT_EQ(simLiteral("a, b"), "a\\s*,\\s*\\s+b");
  EXPECT_EQ(simLiteral("*IDN?"), "\\*IDN\\?");
}

}  // namespace
}  // namespace korvel::sim
