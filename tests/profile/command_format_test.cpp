/*
 * Covers how SCPIConfig turns command templates into the text for the instrument, and how it
 * decides whether a channel must be selected first. Formatting fills the channel number, then the
 * channel name, then the value, and the selection and toggle commands run through the same
 * placeholders. NeedsSelect looks at the same placeholders from the other side: a template that
 * names its channel makes a selection needless. The configs are built in memory, so nothing is
 * sent.
 */
#include <gtest/gtest.h>

#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

// The second name carries spaces and the third is blank, to reach trimming and the fallback to the
// number. OutputOff uses the number while the other two templates use the name.
SCPIConfig twoNamedChannels() {
  SCPIConfig c;
  c.Device.ChannelNames = {"CH1", " CH2 ", "  "};
  c.SelectChannel = "INSTrument {chname}";
  c.OutputOn = "OUTPut {chname},ON";
  c.OutputOff = "OUTP{ch}:STAT OFF";
  return c;
}

struct FormatCase {
  std::string tmpl;
  int ch;
  int decimals;
  double value;
  std::string want;
};

TEST(FormatCommand, FillsChannelPlaceholdersThenValue) {
  const SCPIConfig c = twoNamedChannels();
  const FormatCase cases[] = {
      {"{chname}:VOLTage {value}", 2, 3, 5, "CH2:VOLTage 5.000"},
      {"{chname}:VOLTage {value}", 3, 3, 5, "3:VOLTage 5.000"},  // no name for channel 3
      {"VOLT {value},(@{ch})", 1, 1, 12.26, "VOLT 12.3,(@1)"},   // one decimal (OVP)
      {"{ch}{ch}:{chname}{chname}", 1, 3, 0, "11:CH1CH1"},       // every occurrence
      {"OUT{ch} {value};OUT{ch}?", 4, 0, 7.6, "OUT4 8;OUT4?"},
      {"VOLT {value}", 0, 3, 1.5, "VOLT 1.500"},                 // no channel: value only
      {"{ch}:{chname} {value}", 0, 2, 2, "{ch}:{chname} 2.00"},  // channel 0 leaves them
      {"{ch}:{chname}", -1, 3, 0, "{ch}:{chname}"},
      {"{CH} {Value} {chan} {ch", 1, 3, 1, "{CH} {Value} {chan} {ch"},  // not placeholders
  };
  // A channel of 0 or below switches off the channel placeholders but not the value. Matching is
  // exact, so {CH}, {Value} and an unclosed {ch go out as they stand. The number of decimals also
  // rounds: 7.6 with none becomes 8.
  for (const auto& tc : cases)
    EXPECT_EQ(c.FormatCommand(tc.tmpl, tc.ch, tc.decimals, tc.value), tc.want)
        << tc.tmpl << " ch=" << tc.ch;
}

TEST(FormatCommand, BlankOrMissingChannelNameFallsBackToNumber) {
  const SCPIConfig c = twoNamedChannels();
  EXPECT_EQ(c.ChannelName(1), "CH1");
  EXPECT_EQ(c.ChannelName(2), "CH2");  // trimmed
  EXPECT_EQ(c.ChannelName(3), "3");    // blank entry
  EXPECT_EQ(c.ChannelName(4), "4");    // beyond the list
  EXPECT_EQ(c.ChannelName(0), "0");
}

TEST(FormatCommand, ChannelNameIsInsertedAfterChannelNumber) {
  // {ch} is replaced first, so a name that looks like {ch} is sent as it is.
  SCPIConfig c;
  c.Device.ChannelNames = {"{ch}"};
  // The steps are {chname}/1, then {ch}/1. In the opposite order the inserted name would be taken
  // for a placeholder and give 1/1.
  EXPECT_EQ(c.FormatChannelCmd("{chname}/{ch}", 1), "{ch}/1");
}

TEST(FormatCommand, SelectionAndToggleUseTheirTemplates) {
  const SCPIConfig c = twoNamedChannels();
  EXPECT_EQ(c.FormatSelectChannel(2), "INSTrument CH2");
  EXPECT_EQ(c.FormatToggleCmd(1, true), "OUTPut CH1,ON");
  EXPECT_EQ(c.FormatToggleCmd(3, false), "OUTP3:STAT OFF");
}

TEST(FormatCommand, TemplateHelpers) {
  struct Case {
    std::string tmpl;
    bool has;
    bool addresses;
  } cases[] = {
      {"", false, false},        {" \t ", false, false},
      {"VOLT?", true, false},    {"MEAS:VOLT? {chname}", true, true},
      {"INST {ch}", true, true}, {"{channel}", true, false},
      {"{value}", true, false},
  };
  // HasCommand asks for any non-blank text, while addressesChannel wants exactly {ch} or {chname};
  // {channel} is a command but does not name a channel.
  for (const auto& tc : cases) {
    EXPECT_EQ(HasCommand(tc.tmpl), tc.has) << tc.tmpl;
    EXPECT_EQ(addressesChannel(tc.tmpl), tc.addresses) << tc.tmpl;
  }
}

// One template that names its channel is enough to make the answer false for the whole group, as
// VOLT? with MEAS:CURR? {ch} shows. Without a selection template the answer is false in any
// dialect.
TEST(NeedsSelect, FollowsDialectSelectTemplateAndPlaceholders) {
  struct Case {
    std::string mode;
    std::string select;
    std::vector<std::string> templates;
    bool want;
  } cases[] = {
      {"select", "INSTrument:NSELect {ch}", {"MEASure:VOLTage:DC?"}, true},
      {"select", "INSTrument:NSELect {ch}", {"MEASure:VOLTage? {chname}"}, false},
      {"select", "INSTrument:NSELect {ch}", {"VOLT?", "MEAS:CURR? {ch}"}, false},
      {"select", "INSTrument:NSELect {ch}", {"VOLT?", "CURR?"}, true},
      {" SELECT ", "INST {ch}", {"VOLT?"}, true},
      {"select", "  ", {"VOLT?"}, false},  // nothing to select with
      {"none", "INSTrument:NSELect {ch}", {"VOLT?"}, false},
      {"inline", "INSTrument {chname}", {"VOLT?"}, false},
      {"Inline", "INSTrument {chname}", {"VOLT?"}, false},
      {"", "INSTrument:NSELect {ch}", {"VOLT?"}, true},  // no dialect: select when it can
      {"", "", {"VOLT?"}, false},
  };
  for (const auto& tc : cases) {
    SCPIConfig c;
    c.Device.ChannelMode = tc.mode;
    c.SelectChannel = tc.select;
    // NeedsSelect is given a braced list, whose length is fixed in the source, so one and two
    // templates need separate calls. A case with more than two would have the rest ignored.
    bool got = tc.templates.size() == 1 ? c.NeedsSelect({tc.templates[0]})
                                        : c.NeedsSelect({tc.templates[0], tc.templates[1]});
    EXPECT_EQ(got, tc.want) << "mode=" << tc.mode << " select=" << tc.select
                            << " first=" << tc.templates[0];
  }
}

}  // namespace
}  // namespace korvel
