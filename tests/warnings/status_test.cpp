// Status registers decoded bit by bit, and the misc queries, as the page
// gets them: from a peer whose replies come in every format mix-up.
#include <gtest/gtest.h>

#include "warnings/status_decode.hpp"
#include "warnings/status_service.hpp"
#include "warnings/warnings_fixture.hpp"

namespace korvel {
namespace {

using test::Action;

// The first bit listed is the rightmost digit of the pattern. For 0x10 with bits 4 and 5, bit 4 is
// set and bit 5 clear, which reads "01" and gives "Independent".
TEST(DecodeBits, PatternsOfOneOrSeveralBits) {
  const StatusBitDef single{.Bit = 4, .Label = "Out", .Values = {{"0", "OFF"}, {"1", "ON"}}};
  const StatusBitDef pair{.Bits = {4, 5}, .Label = "Mode",
                          .Values = {{"01", "Independent"}, {"10", "Parallel"}}};
  // Bits 64 and 99 lie outside the 64-bit value and must read as 0. For -1 only bit 63 contributes
  // a 1, which gives "001".
  const StatusBitDef high{.Bits = {63, 64, 99}, .Label = "High", .Values = {{"000", "none"}, {"001", "sign"}}};
  // Both patterns have a word here, yet the expected text is empty: a negative bit number must
  // decode to nothing rather than count as a clear bit.
  const StatusBitDef negative{.Bit = -1, .Label = "Neg", .Values = {{"0", "zero"}, {"1", "one"}}};
  const StatusBitDef unmapped{.Bit = 0, .Label = "Bare"};
  struct Case {
    std::int64_t value;
    std::vector<std::string> words;  // per definition above
  };
  const Case cases[] = {
      {0x10, {"ON", "Independent", "none", "", ""}},   // bit 4 set, 5 clear: "01"
      {0x20, {"OFF", "Parallel", "none", "", ""}},
      {0x30, {"ON", "", "none", "", ""}},              // "11" has no word
      {std::int64_t{-1}, {"ON", "", "sign", "", ""}},  // bit 63 set; 64 and above read clear
  };
  for (const Case& c : cases) {
    const auto bits = decodeBits(c.value, {single, pair, high, negative, unmapped});
    ASSERT_EQ(bits.size(), 5u);
    for (std::size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(bits[i].value, c.words[i]) << c.value << " " << i;
    EXPECT_EQ(bits[1].label, "Mode");
  }
}

// Short values are padded with zeros to 16 digits, as 52 = 32 + 16 + 4 shows, while a wider one
// keeps all its digits: 0x1FFFF has 17 ones.
TEST(RegisterBinary, AtLeastSixteenDigits) {
  EXPECT_EQ(registerBinary(0), "0000000000000000");
  EXPECT_EQ(registerBinary(52), "0000000000110100");
  EXPECT_EQ(registerBinary(0x1FFFF), "11111111111111111");
}

// The service borrows the fixture's context, which exists only after start(), so it is built
// second. As a member of the derived struct it is also destroyed before that context.
struct Status : test::WarningsFixture {
  std::unique_ptr<StatusService> status;
  void startStatus(const std::string& tables) {
    start(test::benchProfile(tables), "");
    status = std::make_unique<StatusService>(*ctx);
  }
};

// Each case becomes a register of its own, R0?, R1? and so on, so a single status read covers the
// whole table and also shows that a failing register doesn't stop those after it. Most good
// replies encode 52 in different ways. The text 34 is 52 when read as hex but stays 34 under auto,
// and 2C is 44.
TEST_F(Status, RegistersInEveryFormatMixUp) {
  struct Case {
    std::string format, reply;
    std::string rawHex, rawBin, error;  // rawBin empty: no value
  };
  const Case cases[] = {
      {"dec", "52", "52", "0000000000110100", ""},
      {"hex", "0x0034", "0x0034", "0000000000110100", ""},
      {"hex", "34", "34", "0000000000110100", ""},
      {"auto", "34", "34", "0000000000100010", ""},        // no hex letter: decimal
      {"auto", "0034h", "0034h", "", "parse_error"},       // a suffix is no prefix
      {"auto", "2C", "2C", "0000000000101100", ""},
      {"dec", "#H34", "#H34", "0000000000110100", ""},     // a prefix wins over the format
      {"dec", "+5.2E+01", "+5.2E+01", "0000000000110100", ""},
      {"", "\"52\"", "\"52\"", "0000000000110100", ""},    // the device's format (dec)
      {"dec", "1A", "1A", "", "parse_error"},
      {"dec", "#B110100", "#B110100", "", "parse_error"},  // binary is not read
      {"hex", "0x", "0x", "", "parse_error"},
      {"dec", "OK", "OK", "", "parse_error"},
      {"dec", "ERR", "", "", "query_error"},
      {"dec", "  ", "", "", "query_error"},
  };
  std::string yaml = "status_commands:\n";
  // Doubled braces are fmt's escape for literal ones, which the YAML flow mappings need.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    yaml += fmt::format(
        "  - command: \"R{0}?\"\n    label: \"Reg {0}\"\n    format: \"{1}\"\n"
        "    bits:\n      - {{bit: 2, label: Two, values: {{\"0\": \"-\", \"1\": \"CC\"}}}}\n"
        "      - {{bits: [4, 5], label: Mode, values: {{\"11\": \"Series\"}}}}\n",
        i, cases[i].format);
  startStatus(yaml);
  for (std::size_t i = 0; i < std::size(cases); ++i) reply(fmt::format("R{}?", i), cases[i].reply);

  const StatusResult result = status->GetSystemStatus();
  ASSERT_EQ(result.registers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const StatusRegisterResult& r = result.registers[i];
    SCOPED_TRACE(c.format + " " + c.reply);
    EXPECT_EQ(r.label, fmt::format("Reg {}", i));
    EXPECT_EQ(r.error, c.error);
    // A reply that doesn't parse is still shown raw, whereas ERR or a blank reply leaves the raw
    // text empty as well.
    EXPECT_EQ(r.rawHex, c.rawHex);
    EXPECT_EQ(r.rawBin, c.rawBin);
    if (c.rawBin.empty()) {
      EXPECT_TRUE(r.bits.empty());
    } else if (c.rawBin == "0000000000110100") {  // 52: bit 2 set, bits 4 and 5 set
      ASSERT_EQ(r.bits.size(), 2u);
      EXPECT_EQ(r.bits[0].value, "CC");
      EXPECT_EQ(r.bits[1].value, "Series");
    }
  }
}

// The profile uses select mode, so the channel must be selected before its register is queried.
// Comparing the peer's full list of lines checks that order and that nothing else was sent.
TEST_F(Status, RegistersOnTheirChannel) {
  startStatus(R"(status_commands:
  - {command: "STAT:COND?", label: "CH2", channel: 2, bits: [{bit: 0, label: CC, values: {"1": CC}}]}
)");
  reply("STAT:COND?", "1");
  const StatusResult result = status->GetSystemStatus();
  ASSERT_EQ(result.registers.size(), 1u);
  EXPECT_EQ(result.registers[0].bits[0].value, "CC");
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"INST:NSEL 2", "STAT:COND?"}));
}

TEST_F(Status, WithoutDeviceOrStatusCommandsOneEntrySaysWhy) {
  startStatus("");
  auto result = status->GetSystemStatus();
  ASSERT_EQ(result.registers.size(), 1u);
  EXPECT_EQ(result.registers[0].error, "not_configured");

  // The status table is still empty here, so this also shows that a missing device is reported
  // ahead of missing configuration.
  app->instrument().setIdentified(false);
  result = status->GetSystemStatus();
  ASSERT_EQ(result.registers.size(), 1u);
  EXPECT_EQ(result.registers[0].error, "no_device");
  EXPECT_TRUE(status->GetMiscQueries().empty());
  // Covers both halves of the test: neither answer may cost any traffic to the device.
  EXPECT_TRUE(peer.lines().empty());
}

TEST_F(Status, MiscQueriesPerChannelWithTheirReplies) {
  startStatus(R"(misc_queries:
  - {label: "Errors", command: "SYST:ERR?"}
  - {label: "CH{ch} OVP", command: "VOLT:PROT? CH{ch}", for_each_channel: true}
  - {label: "Silent", command: "NOPE?"}
)");
  reply("SYST:ERR?", "  0,\"No error\"  ");
  reply("VOLT:PROT? CH1", "33.000");
  reply("VOLT:PROT? CH2", "ERR");
  const auto list = status->GetMiscQueries();
  // Three definitions give four entries, because the per-channel one is repeated for the profile's
  // two channels, with {ch} filled in both label and command.
  ASSERT_EQ(list.size(), 4u);
  // Outer blanks are trimmed, but the quotes inside the reply stay.
  EXPECT_EQ(list[0].value, "0,\"No error\"");
  EXPECT_EQ(list[0].error, "");
  EXPECT_EQ(list[1].label, "CH1 OVP");
  EXPECT_EQ(list[1].command, "VOLT:PROT? CH1");
  EXPECT_EQ(list[1].value, "33.000");
  EXPECT_EQ(list[2].label, "CH2 OVP");
  // Unlike a status register, a failed misc query keeps ERR as its value beside the error. A query
  // without any reply ends up the same way.
  EXPECT_EQ(list[2].value, "ERR");
  EXPECT_EQ(list[2].error, "query_error");
  EXPECT_EQ(list[3].value, "ERR");  // timed out
  EXPECT_EQ(list[3].error, "query_error");
}

}  // namespace
}  // namespace korvel
