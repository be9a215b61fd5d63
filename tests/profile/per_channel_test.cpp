/*
 * Covers the two places where a profile meets the number of channels in use. EffectiveChannels
 * settles that number from the profile and the user's setting; Expanded takes such a number and
 * returns a copy of the config in which per-channel warnings and queries have become one entry per
 * channel. Labels and messages are filled in at that point, while commands keep their placeholders
 * until they are evaluated.
 */
#include <gtest/gtest.h>

#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

TEST(EffectiveChannels, ProfileCountCapsConfiguredCount) {
  struct Case {
    int stated;
    int configured;
    int want;
    std::string message;
  } cases[] = {
      {2, 4, 2, "channels: 4 exceeds the 2 channels of profile Twin – using 2"},
      {2, 2, 2, ""},
      {4, 2, 2, ""},  // fewer than the instrument has is fine
      {0, 5, 5, ""},  // profile states none
      {3, 0, 3, ""},  // not configured: the profile's count
      {0, 0, 3, ""},  // neither: 3
      {0, -1, 3, ""},
  };
  for (const auto& tc : cases) {
    SCPIConfig c;
    c.Device.Name = "Twin";
    c.Device.Channels = tc.stated;
    // With both counts given, the smaller one is used, and the message appears only when the
    // setting asked for more than the profile has: 4 on a profile with 2 gives 2 and a message, 2
    // on a profile with 4 gives 2 silently.
    const ChannelCount got = c.EffectiveChannels(tc.configured);
    EXPECT_EQ(got.count, tc.want) << tc.stated << "/" << tc.configured;
    EXPECT_EQ(got.message, tc.message) << tc.stated << "/" << tc.configured;
  }
}

// Mixes entries to be expanded with entries to be left alone. The per-channel warning also names
// channel 9, which the expansion has to overwrite, and there are just two channel names, so a
// third channel falls back to its number.
SCPIConfig withTables() {
  SCPIConfig c;
  c.Device.ChannelNames = {"A", "B"};
  WarningDef global{.Label = "Errors", .Command = "SYST:ERR?", .Condition = "<> 0"};
  WarningDef perChannel{.Label = "CH{ch} Output OFF",
                        .Command = "OUTP{ch}?",
                        .Condition = "= OFF",
                        .Message = "{chname} is off",
                        .IntervalSec = 30,
                        .Email = true,
                        .Action = {"VOLT?"},
                        .Channel = 9,
                        .ForEachChannel = true,
                        .Bit = 4};
  // The label holds a placeholder but ForEachChannel is not set; the flag decides, not the text.
  WarningDef fixed{.Label = "CH{ch} fixed", .Command = "X?", .Channel = 2};
  c.Warnings = {global, perChannel, fixed};
  c.MiscQueries = {{.Label = "{chname} power", .Command = "MEAS:POW?", .ForEachChannel = true},
                   {.Label = "Version", .Command = "SYST:VERS?"}};
  c.StatusCommands = {{.Command = "STAT{ch}?", .Label = "CH{ch}", .Channel = 0}};
  return c;
}

TEST(Expanded, ReplacesPerChannelEntriesInPlace) {
  const SCPIConfig c = withTables();
  const SCPIConfig e = c.Expanded(3);

  // One global warning, three copies and one fixed warning. The copies take the place of the
  // original, which puts the fixed one at index 4.
  ASSERT_EQ(e.Warnings.size(), 5u);
  EXPECT_EQ(e.Warnings[0].Label, "Errors");
  const char* labels[] = {"CH1 Output OFF", "CH2 Output OFF", "CH3 Output OFF"};
  const char* messages[] = {"A is off", "B is off", "3 is off"};
  for (int i = 0; i < 3; ++i) {
    // The copies start at index 1, behind the global warning, so index 1 + i holds channel i + 1.
    const WarningDef& w = e.Warnings[1 + i];
    EXPECT_EQ(w.Label, labels[i]);
    EXPECT_EQ(w.Message, messages[i]);
    EXPECT_EQ(w.Channel, i + 1);
    EXPECT_FALSE(w.ForEachChannel);
    EXPECT_EQ(w.Command, "OUTP{ch}?");  // formatted when evaluated
    EXPECT_EQ(w.Condition, "= OFF");
    EXPECT_EQ(w.IntervalSec, 30);
    EXPECT_TRUE(w.Email);
    EXPECT_EQ(w.Bit, 4);
    EXPECT_EQ(w.Action, std::vector<std::string>{"VOLT?"});
  }
  // An entry bound to one channel is not a per-channel entry: left as it is.
  EXPECT_EQ(e.Warnings[4].Label, "CH{ch} fixed");
  EXPECT_EQ(e.Warnings[4].Channel, 2);

  // Three copies of the power query plus the version query, which moves from index 1 to 3.
  ASSERT_EQ(e.MiscQueries.size(), 4u);
  EXPECT_EQ(e.MiscQueries[0].Label, "A power");
  EXPECT_EQ(e.MiscQueries[1].Label, "B power");
  EXPECT_EQ(e.MiscQueries[2].Label, "3 power");
  EXPECT_EQ(e.MiscQueries[2].Channel, 3);
  EXPECT_FALSE(e.MiscQueries[2].ForEachChannel);
  EXPECT_EQ(e.MiscQueries[3].Label, "Version");

  // Status commands are never expanded.
  ASSERT_EQ(e.StatusCommands.size(), 1u);
  EXPECT_EQ(e.StatusCommands[0].Label, "CH{ch}");

  // The original is untouched and each copy owns its action list.
  EXPECT_EQ(c.Warnings.size(), 3u);
  SCPIConfig mutableCopy = e;
  // Changing one copy must show neither in the config it was copied from nor in the entry for the
  // next channel.
  mutableCopy.Warnings[1].Action.push_back("CURR?");
  EXPECT_EQ(e.Warnings[1].Action.size(), 1u);
  EXPECT_EQ(mutableCopy.Warnings[2].Action.size(), 1u);
}

TEST(Expanded, FourChannelsInChannelOrder) {
  SCPIConfig c;
  c.Warnings = {{.Label = "CH{ch} Output OFF", .Command = "OUTPut:STATe?", .ForEachChannel = true}};
  const SCPIConfig e = c.Expanded(4);
  ASSERT_EQ(e.Warnings.size(), 4u);
  // Without any channel names {ch} still works. Channels count from 1 and the entries from 0.
  for (int ch = 1; ch <= 4; ++ch) {
    EXPECT_EQ(e.Warnings[ch - 1].Label, "CH" + std::to_string(ch) + " Output OFF");
    EXPECT_EQ(e.Warnings[ch - 1].Channel, ch);
  }
}

}  // namespace
}  // namespace korvel
