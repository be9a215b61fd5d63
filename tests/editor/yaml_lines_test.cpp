// The line rules of the patcher: comments split off values, where a key's
// block ends, and a value rewritten with its comment kept at its column.
#include "editor/yaml_lines.hpp"

#include <gtest/gtest.h>

namespace korvel::editor {
namespace {

TEST(SplitComment, FindsTheCommentOutsideQuotedScalars) {
  struct Case {
    std::string_view rest;
    std::string value, comment;
    std::ptrdiff_t hash;
  };
  const Case cases[] = {
      {" 30      # volts", "30", "# volts", 9},
      {" \"A # B\"  # c", "\"A # B\"", "# c", 10},  // "#" inside quotes is text
      {" \"a\\\" # b\" # c", "\"a\\\" # b\"", "# c", 11},
      {" 'it''s # x' # c", "'it''s # x'", "# c", 13},
      {" Bob's PSU  # c", "Bob's PSU", "# c", 12},  // an apostrophe opens nothing
      {" [a, \"b # c\"]\t# d", "[a, \"b # c\"]", "# d", 14},
      {" x#y", "x#y", "", -1},  // "#" inside a word is text
      {"   # only a comment", "", "# only a comment", 3},
      {" \"unclosed # x", "\"unclosed # x", "", -1},
      {"", "", "", -1},
  };
  for (const Case& c : cases) {
    const ValueComment got = splitComment(c.rest);
    EXPECT_EQ(got.value, c.value) << c.rest;
    EXPECT_EQ(got.comment, c.comment) << c.rest;
    EXPECT_EQ(got.hash, c.hash) << c.rest;
  }
}

TEST(BlockEnd, TakesIndentedLinesAndSameLevelListItemsButNotTrailingFillers) {
  const Lines lines = splitLines(
      "device:\n"              // 0
      "  name: x\n"            // 1
      "  # inside\n"           // 2
      "  channel_names:\n"     // 3
      "  - A   # first\n"      // 4
      "\n"                     // 5
      "  - B\n"                // 6
      "  max_voltage: 5\n"     // 7
      "\n"                     // 8
      "# after\n"              // 9
      "read_idn: \"*IDN?\"\n"  // 10
      "- stray\n");            // 11
  EXPECT_EQ(blockEnd(lines, {0, 6}), 8u);
  EXPECT_EQ(blockEnd(lines, {3, 15}), 7u);  // the list at the key's own level
  EXPECT_EQ(blockEnd(lines, {7, 13}), 8u);
  EXPECT_EQ(blockEnd(lines, {10, 8}), 11u);  // a key with a value takes no list items
  EXPECT_EQ(childIndent(lines, {0, 6}), 2u);
  EXPECT_EQ(childIndent(lines, {7, 13}), 4u);  // no children: two more than the key
}

TEST(SetValue, KeepsTheCommentColumnAndDropsAValueWrittenBelow) {
  struct Case {
    std::string text;
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"  max_voltage: 30        # V\nx: 1", "32", "  max_voltage: 32        # V\nx: 1"},
      {"  max_voltage: 30  # V", "12345678.25", "  max_voltage: 12345678.25  # V"},
      {"  max_voltage: 30 # V", "300", "  max_voltage: 300  # V"},
      {"  names:   # list\n  - A\n  # c\n  - B\nnext: 1", "[\"A\"]",
       "  names: [\"A\"]  # list\nnext: 1"},
      {"  names:\n    - A\n", "[]", "  names: []\n"},
  };
  for (const Case& c : cases) {
    Lines lines = splitLines(c.text);
    setValue(lines, {0, lines[0].find(':')}, c.value);
    EXPECT_EQ(joinLines(lines), c.want) << c.text;
  }
}

TEST(RemoveBlock, TakesTheCommentsInsideTheBlock) {
  Lines lines = splitLines(
      "a: 1\n"
      "regulation_mode:\n"
      "  # from the register\n"
      "  command: \"S?\"\n"
      "  cc_bit: 0\n"
      "\n"
      "b: 2\n");
  removeBlock(lines, {1, 15});
  EXPECT_EQ(joinLines(lines), "a: 1\n\nb: 2\n");
}

}  // namespace
}  // namespace korvel::editor
