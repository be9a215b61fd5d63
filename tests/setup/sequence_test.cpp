// Power-on/off sequences: the entry grammar, pauses, channels not named,
// the preview; and the description taken from the leading comments.
#include "setup/sequence.hpp"

#include <gtest/gtest.h>

#include "setup/setup_header.hpp"

namespace korvel {
namespace {

using Texts = std::vector<std::string>;
using Steps = std::vector<seqStep>;

// Runs lists of sequence entries through compileSequence and compares the steps, errors and
// warnings exactly, including their order. Tables of SequenceCase go through run(), which supplies
// the same four channels and labels each time; the pause table calls the compiler directly with a
// single channel. The last two tests cover seqText, which turns steps into the preview, and
// setupHeader, which takes the description from a text's leading comments.
struct SequenceCase {
  const char* what;
  Texts entries;
  bool powerOn = true;
  Steps steps;
  // A case that leaves out errors or warnings expects none, since run() compares the lists in
  // full.
  Texts errors = {};
  Texts warnings = {};
};

// Four channels; the setup has entries for 1 and 2; channels 1 and 2 are VDD,
// channel 4 is VREF (a label without an entry does not occur in a compiled
// setup, but the grammar does not care).
void run(const SequenceCase& c) {
  // The two spellings differ on purpose: an entry "vdd" has to find channels 1 and 2.
  const std::map<int, std::string> labels{{1, "VDD"}, {2, "vdd"}, {4, "VREF"}};
  const std::set<int> withEntry{1, 2};
  const Translator tr = NewTranslator("en");
  // The direction goes in twice: the flag affects which unnamed channels are switched last, and
  // the name is put at the front of the messages.
  const SequenceCompilation out = compileSequence(
      {c.entries, labels, 4, withEntry, c.powerOn, c.powerOn ? "power_on" : "power_off"}, tr);
  EXPECT_EQ(out.Steps, c.steps) << c.what;
  EXPECT_EQ(out.Errors, c.errors) << c.what;
  EXPECT_EQ(out.Warnings, c.warnings) << c.what;
}

TEST(CompileSequence, EntriesBecomeSteps) {
  // A pause belongs to the step before it, so 5 ms and 7 ms after CH1 give that step 12, and a
  // number without a unit counts as milliseconds. Positions in messages start at 1 and include
  // blank entries, which is why "nope" is power_on[4]. An entry in error makes no step.
  const SequenceCase cases[] = {
      {"channel spellings",
       {"CH1", "ch 2", "3", " Ch4 "},
       true,
       {{{1}, 0, "CH1"}, {{2}, 0, "ch 2"}, {{3}, 0, "3"}, {{4}, 0, "Ch4"}}},
      {"a label on two channels switches both, ignoring case",
       {"vdd", "VREF"},
       true,
       {{{1, 2}, 0, "vdd"}, {{4}, 0, "VREF"}}},
      {"a pause first makes a step without channels",
       {"wait 10 ms", "VDD"},
       true,
       {{{}, 10, "wait 10 ms"}, {{1, 2}, 0, "VDD"}}},
      {"pauses add up and follow their step",
       {"CH1", "wait 5 ms", "pause 7", "CH2", "wait 1 s"},
       true,
       {{{1}, 12, "CH1"}, {{2}, 1000, "CH2"}}},
      {"empty entries are skipped but keep their place",
       {"", "  ", "CH1", "nope"},
       true,
       {{{1}, 0, "CH1"}, {{2}, 0, "(rest)"}},
       {"power_on[4] \"nope\": neither a label nor a channel (CH1, CH2 …) – typo?"},
       {"power_on does not name CH2 – these channels are switched last."}},
  };
  for (const auto& c : cases) run(c);
}

TEST(CompileSequence, PausesInMillisecondsOrSeconds) {
  // Comma and point both work as the decimal sign. Values round to the nearest millisecond, so 0.5
  // gives 1, 0.4 gives 0 and 1,0005 s gives 1001. The limit applies before rounding: 60.0001 s is
  // 60000.1 ms and is refused, although it would round to 60000.
  const struct {
    std::string entry;
    int ms;  // -1: refused
  } cases[] = {
      {"wait 1,5 s", 1500},  {"WAIT 2 S", 2000},      {"warte 3ms", 3},
      {"pause 0.5", 1},      {"wait 0.4 ms", 0},      {"wait 60 s", 60000},
      {"wait 60000", 60000}, {"wait 1,0005 s", 1001}, {"wait 61 s", -1},
      {"wait 70000", -1},    {"wait 60.0001 s", -1},  {"wait 99999999999999999999999999 s", -1},
  };
  for (const auto& c : cases) {
    const std::map<int, std::string> labels;
    const std::set<int> withEntry{1};
    // CH1 comes first so that the pause has a step to attach to, and Steps[0] is that step.
    const Texts entries{"CH1", c.entry};
    const Translator tr = NewTranslator("en");
    const auto out = compileSequence({entries, labels, 1, withEntry, true, "power_on"}, tr);
    ASSERT_FALSE(out.Steps.empty()) << c.entry;
    if (c.ms < 0) {
      EXPECT_EQ(out.Errors,
                Texts{"power_on[2] \"" + c.entry + "\": the pause must be between 0 and 60 s."});
      // A refused pause adds nothing to its step, not even a value cut to the limit.
      EXPECT_EQ(out.Steps[0].WaitMs, 0) << c.entry;
    } else {
      EXPECT_TRUE(out.Errors.empty()) << c.entry;
      EXPECT_EQ(out.Steps[0].WaitMs, c.ms) << c.entry;
    }
  }
}

TEST(CompileSequence, ChannelsNotNamedAreSwitchedLast) {
  // After a list that names or pauses something, power-on adds only channels with an entry (1 and
  // 2), while power-off adds every one left. The warning names only those with an entry: power-off
  // with CH2 alone switches 1, 3 and 4 last but mentions just CH1. A list that is empty or blank
  // takes all four channels without a warning.
  const SequenceCase cases[] = {
      {"empty power-on: every channel, no warning", {}, true, {{{1, 2, 3, 4}, 0, "(rest)"}}},
      {"empty power-off: every channel, no warning", {""}, false, {{{1, 2, 3, 4}, 0, "(rest)"}}},
      {"power-on leaves channels without an entry off",
       {"CH2"},
       true,
       {{{2}, 0, "CH2"}, {{1}, 0, "(rest)"}},
       {},
       {"power_on does not name CH1 – these channels are switched last."}},
      {"power-off switches all of them and warns about the setup's",
       {"CH2"},
       false,
       {{{2}, 0, "CH2"}, {{1, 3, 4}, 0, "(rest)"}},
       {},
       {"power_off does not name CH1 – these channels are switched last."}},
      {"pauses alone name nothing",
       {"wait 5 ms"},
       true,
       {{{}, 5, "wait 5 ms"}, {{1, 2}, 0, "(rest)"}},
       {},
       {"power_on does not name CH1, CH2 – these channels are switched last."}},
  };
  for (const auto& c : cases) run(c);
}

TEST(CompileSequence, RepeatsWarnAndUnknownNamesAreErrors) {
  // A repeat still makes its own step and only warns. A plain number is taken as a channel even
  // when it is far too large for an int, so 99999999999 is reported as a missing channel, not as
  // an unknown label.
  const SequenceCase cases[] = {
      {"a channel again is switched again",
       {"VDD", "2", "CH1"},
       true,
       {{{1, 2}, 0, "VDD"}, {{2}, 0, "2"}, {{1}, 0, "CH1"}},
       {},
       {"power_on[2] \"2\": CH2 appears more than once in the sequence.",
        "power_on[3] \"CH1\": CH1 appears more than once in the sequence."}},
      {"no such channel or label",
       {"CH1", "CH2", "CH5", "0", "99999999999", "VDDQ"},
       true,
       {{{1}, 0, "CH1"}, {{2}, 0, "CH2"}},
       {"power_on[3] \"CH5\": the device has no such channel.",
        "power_on[4] \"0\": the device has no such channel.",
        "power_on[5] \"99999999999\": the device has no such channel.",
        "power_on[6] \"VDDQ\": neither a label nor a channel (CH1, CH2 …) – typo?"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(SeqText, NamesLabelStepsByTheirEntry) {
  const Steps ddr4 = {{{1}, 20, "VPP"}, {{2}, 0, "VDD"}, {{3}, 10, "VDDQ"}, {{4}, 0, "VREF"}};
  EXPECT_EQ(seqText(ddr4), "VPP (CH1) → 20 ms → VDD (CH2) → VDDQ (CH3) → 10 ms → VREF (CH4)");
  // Entries that merely spell a channel, and "(rest)", show the channels alone; "vdd" is a label
  // and stays in front of its channels. Channels keep the order of the step, so {4, 1} reads
  // CH4+CH1.
  const Steps mixed = {
      {{}, 5, "wait 5 ms"}, {{2, 3}, 0, "vdd"}, {{1}, 0, "ch 1"}, {{4, 1}, 0, "(rest)"}};
  EXPECT_EQ(seqText(mixed), "5 ms → vdd (CH2+CH3) → CH1 → CH4+CH1");
  EXPECT_EQ(seqText({}), "");
}

TEST(SetupHeader, TakesTheLeadingCommentBlock) {
  // One # and the blanks around the text are removed, so "## Heading" keeps its second #. Ruler
  // lines vanish, and a run of empty lines shrinks to one between paragraphs and to none at either
  // end. The block ends at the first line that is neither blank nor a comment.
  const struct {
    std::string text;
    std::string description;
  } cases[] = {
      {"# Board A\r\n#   second line  \r\nname: x\n# not this\n", "Board A\nsecond line"},
      {"\n\n# ======\n# Title\n# ------\n#\n\n#\n# Body\n#\n\nname: x\n", "Title\n\nBody"},
      {"#\n# ~~~ *** ___ ###\n# First\n", "First"},
      {"## Heading # with hashes\nkey: 1\n", "# Heading # with hashes"},
      {"name: x\n# later comment\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(setupHeader(c.text), c.description) << c.text;
}

}  // namespace
}  // namespace korvel
