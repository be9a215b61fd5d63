/*
 * Runs RegulationDef::Mode over tables of replies and compares the two-letter mode it returns, or
 * the empty string where no mode can be told. The tests are split by how a definition finds the
 * mode: from words in the reply, from one pair of bits, or from a map of channel to bit over a
 * shared register. All tables go through expectModes, so a case is plain data: reply, channel,
 * number format and expected text.
 */
#include <gtest/gtest.h>

#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

struct ModeCase {
  std::string reply;
  int ch;
  std::string format;
  std::string want;
};

void expectModes(const RegulationDef& rm, std::initializer_list<ModeCase> cases) {
  for (const auto& tc : cases)
    EXPECT_EQ(rm.Mode(tc.reply, tc.ch, tc.format), tc.want)
        << "reply=" << tc.reply << " ch=" << tc.ch << " format=" << tc.format;
}

TEST(RegulationMode, TextReplies) {
  expectModes(RegulationDef{.Command = "OUTP:MODE?"}, {
                                                          {"cv", 1, "auto", "CV"},
                                                          {"CC", 1, "auto", "CC"},
                                                          {" UR\n", 1, "auto", "UR"},
                                                          {"MODE CC/CV", 1, "auto", "CC"},
                                                          {"OFF", 1, "auto", ""},
                                                          {"ERR", 1, "auto", ""},
                                                          {"", 1, "auto", ""},
                                                      });
}

TEST(RegulationMode, CcAndCvBits) {
  // The two bits are independent flags: 1 sets only bit 0, 2 only bit 1, 3 both. Both set is a
  // state of its own, and neither set gives no mode.
  expectModes(RegulationDef{.CCBit = 0, .CVBit = 1}, {
                                                         {"1", 1, "dec", "CC"},
                                                         {"2", 1, "dec", "CV"},
                                                         {"3", 1, "dec", "UR"},
                                                         {"0", 1, "dec", ""},  // output off
                                                         {"0x0002", 1, "auto", "CV"},
                                                         {"junk", 1, "dec", ""},
                                                         {"ERR", 1, "dec", ""},
                                                     });
  // One bit only: its absence means the other mode.
  expectModes(RegulationDef{.CCBit = 0}, {{"0", 1, "dec", "CV"}, {"1", 1, "dec", "CC"}});
  // CCBit is unset here, which must differ from CCBit = 0: read as bit 0, reply 0 would have both
  // bits clear and give an empty mode instead of CC.
  expectModes(RegulationDef{.CVBit = 8}, {{"0", 1, "dec", "CC"}, {"256", 1, "dec", "CV"}});
  // Keysight-style operation register: CV bit 8, CC bit 10.
  expectModes(RegulationDef{.CCBit = 10, .CVBit = 8},
              {{"256", 1, "dec", "CV"}, {"1024", 1, "dec", "CC"}, {"1280", 1, "dec", "UR"}});
}

TEST(RegulationMode, OutOfRangeBitsCountAsClear) {
  // Bits 63 and above, and negative ones, must neither crash nor read as set.
  expectModes(RegulationDef{.CCBit = 63, .CVBit = 1},
              {{"-1", 1, "dec", "CV"}, {"0x7FFFFFFFFFFFFFFF", 1, "auto", "CV"}});
  expectModes(RegulationDef{.CCBit = -1}, {{"-1", 1, "dec", "CV"}});
  // 62 is the highest bit that counts; the reply is 1 shifted left by 62.
  expectModes(RegulationDef{.CCBit = 62}, {{"0x4000000000000000", 1, "hex", "CC"}});
  expectModes(RegulationDef{.ChannelCCBits = {{1, 63}, {2, -3}, {3, 62}}},
              {{"-1", 1, "dec", "CV"}, {"-1", 2, "dec", "CV"}, {"-1", 3, "dec", "CC"}});
}

TEST(RegulationMode, ChannelBitsOfSharedRegister) {
  // 0x34 is binary 110100, so bits 0 and 1 are clear; 0x35 adds bit 0 for channel 1, and 0x36 adds
  // bit 1 for channel 2.
  expectModes(RegulationDef{.ChannelCCBits = {{1, 0}, {2, 1}}},
              {
                  {"0x0034", 1, "hex", "CV"},
                  {"0x0035", 1, "hex", "CC"},
                  {"0x0036", 2, "hex", "CC"},
                  {"0x0036", 1, "hex", "CV"},
                  {"0x0036", 3, "hex", ""},  // channel not listed
                  {"", 1, "hex", ""},
              });
}

}  // namespace
}  // namespace korvel
