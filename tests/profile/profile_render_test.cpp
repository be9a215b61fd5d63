// A profile written back as YAML reads back to the same profile.
#include "profile/profile_render.hpp"

#include <gtest/gtest.h>

#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

// Renders, reads back and renders again: both texts must agree, and the
// reading must know every key written.
SCPIConfig roundTrip(const SCPIConfig& profile, const std::string& name) {
  auto first = RenderSCPIConfig(profile);
  EXPECT_TRUE(first.has_value()) << name;
  // EXPECT does not end the function, and ASSERT cannot be used where a value is returned, so a
  // failure leaves here with an empty profile.
  if (!first) return {};
  std::vector<std::string> unknown;
  auto parsed = ParseSCPIConfig(*first, name, &unknown);
  EXPECT_TRUE(parsed.has_value()) << name << ": " << parsed.error().text() << "\n" << *first;
  if (!parsed) return {};
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(unknown.empty()) << name << ": " << unknown.front();
  auto second = RenderSCPIConfig(*parsed);
  // Equal texts do not reveal a field that rendering drops both times; the field checks in the
  // last test cover that.
  EXPECT_EQ(second.value_or(""), *first) << name;
  return *parsed;
}

TEST(ProfileRender, ShippedProfilesReadBackTheSameAlsoExpanded) {
  for (const auto key : embedded::list("devices/")) {
    const std::string name(key);
    auto parsed = ParseSCPIConfig(embedded::find(name).value_or(""), name);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    roundTrip(*parsed, name);
    // The profile as loaded has passed at this point; the expanded form can hold other values and
    // is checked on its own.
    roundTrip(parsed->Expanded(3), name + " expanded");
  }
}

// Unquoted, yes, on and null could be read back as booleans or null, and ": " or " #" would cut a
// string short. Rendering has to quote such texts.
TEST(ProfileRender, ValuesThatLookLikeOtherTypesStayWhatTheyAre) {
  const char* yaml = R"(
device:
  name: "yes"
  idn_match: "(?i)acme: PSU #1"
  max_voltage: 0.1
  channel_max_current: [1.5, 0, 2e-3]
  bool_true: ["on", "null"]
  init_commands: ["*CLS", "SYST:REM; *RST"]
set_voltage: "VOLT {value}"
output_state_from_status:
  command: "STAT?"
  bits: {1: 4, 2: 5}
regulation_mode:
  command: "STAT? {ch}"
  cc_bit: 0
status_commands:
  - command: "*STB?"
    label: "Status"
    bits:
      - bit: 3
        label: "OT"
        values: {"0": "off", "1": "ON"}
warnings:
  - label: "Temp"
    command: "TEMP?"
    condition: ">= 60"
    bit: 2
    email: true
output_on_before_set: false
verify_tolerance_v: 0.25
)";
  auto parsed = ParseSCPIConfig(yaml, "test.yaml");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  const SCPIConfig back = roundTrip(*parsed, "test.yaml");
  EXPECT_EQ(back.Device.Name, "yes");
  EXPECT_EQ(back.Device.IDNMatch, "(?i)acme: PSU #1");
  // Compared exactly, so the number must be written with enough digits to give the same double
  // again.
  EXPECT_EQ(back.Device.MaxVoltage, 0.1);
  EXPECT_EQ(back.Device.ChannelMaxCurrent, (std::vector<double>{1.5, 0, 0.002}));
  EXPECT_EQ(back.Device.BoolTrue, (std::vector<std::string>{"on", "null"}));
  // The semicolon belongs to the text: the entry must come back as one command, not two.
  EXPECT_EQ(back.Device.InitCommands[1], "SYST:REM; *RST");
  ASSERT_TRUE(back.OutputStateFromStatus.has_value());
  EXPECT_EQ(back.OutputStateFromStatus->Bits, (std::map<int, int>{{1, 4}, {2, 5}}));
  ASSERT_TRUE(back.RegulationMode.has_value());
  // Bit 0 is a real value and must not be dropped as if unset, while the absent CVBit must not
  // come back as 0.
  EXPECT_EQ(back.RegulationMode->CCBit, 0);
  EXPECT_FALSE(back.RegulationMode->CVBit.has_value());
  EXPECT_EQ(back.StatusCommands.at(0).Bits.at(0).Values.at("0"), "off");
  EXPECT_EQ(back.Warnings.at(0).Bit, 2);
  EXPECT_EQ(back.OutputOnBeforeSet, false);
  EXPECT_EQ(back.VerifyToleranceV, 0.25);
}

}  // namespace
}  // namespace korvel
