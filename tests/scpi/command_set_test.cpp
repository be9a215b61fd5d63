// Headers looked up in a command table written as instrument manuals write it.
#include "scpi/command_set.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/text.hpp"

namespace korvel::scpi {
namespace {

// Splits a header at its colons and puts the nodes in upper case, the form handed to
// CommandSet::find: "CH2:curr" gives CH2 and CURR. An empty header gives no nodes.
std::vector<std::string> mnemonics(std::string_view header) {
  std::vector<std::string> out;
  while (!header.empty()) {
    const std::size_t colon = header.find(':');
    out.push_back(text::toUpper(header.substr(0, colon)));
    header = colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
  }
  return out;
}

struct LookupCase {
  const char* header;
  bool query;
  std::string pattern;  // the command found, "" for none
  // Empty if the pattern has no "#", or if the optional node carrying it was left out of the
  // header.
  std::optional<int> suffix;
};

TEST(CommandSet, LongShortOptionalAndSuffixedNodes) {
  CommandSet set;
  // The command and the query form of a header are separate entries, so one can exist without the
  // other.
  for (const char* p :
       {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]",
        "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", "[SOURce:]VOLTage:PROTection[:LEVel]",
        "STATus:QUEStionable:INSTrument:ISUMmary#:CONDition?", "[CH#:]CURRent?", "*IDN?"})
    set.add(p, 0, 1, [](Call&) {});
  const std::string volt = "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]";
  const std::string isum = "STATus:QUEStionable:INSTrument:ISUMmary#:CONDition?";
  // Upper-case letters of a pattern are the short form and the whole word the long one; nothing
  // between them matches. A "#" node without digits counts as 1, 0 is passed on as it is, and a
  // number too large stops at kMaxSuffix. CURR alone has no suffix, since its CH# node is absent.
  const LookupCase cases[] = {
      {"VOLT", false, volt, {}},
      {"SOUR:VOLT", false, volt, {}},
      {"source:voltage:level:immediate:amplitude", false, volt, {}},
      {"VOLT:AMPL", false, volt, {}},
      {"VOLT:IMM:LEV", false, "", {}},  // out of order
      {"VOLTA", false, "", {}},         // neither short nor long form
      {"VOL", false, "", {}},
      {"VOLT:LEV:LEV", false, "", {}},
      {"SOUR", false, "", {}},
      {"VOLT2", false, "", {}},  // no suffix on this node
      {"VOLT", true, volt + "?", {}},
      {"VOLT:PROT", false, "[SOURce:]VOLTage:PROTection[:LEVel]", {}},
      {"VOLT:PROT", true, "", {}},  // only the command form exists
      {"STAT:QUES:INST:ISUM3:COND", true, isum, 3},
      {"STAT:QUES:INST:ISUMMARY:COND", true, isum, 1},
      {"STAT:QUES:INST:ISUM0:COND", true, isum, 0},
      {"STAT:QUES:INST:ISUM99999999999:COND", true, isum, kMaxSuffix},
      {"CURR", true, "[CH#:]CURRent?", {}},
      {"CH2:CURR", true, "[CH#:]CURRent?", 2},
      {"CHAN2:CURR", true, "", {}},
      {"IDN", true, "", {}},  // the common command needs its star
  };
  for (const auto& c : cases) {
    const Lookup found = set.find(mnemonics(c.header), false, c.query);
    // A header that isn't found leaves command null, which stands here as the empty pattern.
    EXPECT_EQ(found.command ? found.command->pattern : "", c.pattern) << c.header;
    EXPECT_EQ(found.suffix, c.suffix) << c.header;
  }
  // The star is not part of the node: it is passed as the second argument, and the query mark as
  // the third.
  EXPECT_EQ(set.find({"IDN"}, true, true).command->pattern, "*IDN?");
  EXPECT_EQ(set.find({"IDN"}, true, false).command, nullptr);
}

TEST(CommandSet, MalformedPatternsAreFaultsOfTheTable) {
  // In turn: an unclosed bracket, no short form in capitals, two suffixes, a common command with a
  // second node, a digit inside a word, no header at all in two ways, and a suffix on a common
  // command.
  for (const char* p :
       {"[VOLTage", "voltage", "CH#:ISUMmary#", "*IDN:X?", "VO1Tage", "", "?", "*RS#"}) {
    CommandSet set;
    EXPECT_THROW(set.add(p, 0, 0, [](Call&) {}), std::logic_error) << p;
  }
  CommandSet set;
  // At least two parameters but at most one can't be met by any call, so add refuses the entry.
  EXPECT_THROW(set.add("VOLTage", 2, 1, [](Call&) {}), std::logic_error);
}

}  // namespace
}  // namespace korvel::scpi
