// The bounds every YAML document is read under: bytes before parsing, and the
// nodes a walk of the document visits, aliases counted at every use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/yaml_decode.hpp"

namespace korvel {
namespace {

using ::testing::HasSubstr;

// A list of n aliases to a list of n aliases to a list of n scalars: n³
// leaves in a text of a few times n bytes.
std::string nestedAliases(int n) {
  std::string text = "a: &a [";
  for (int i = 0; i < n; ++i) text += i ? ", x" : "x";
  text += "]\nb: &b [";
  for (int i = 0; i < n; ++i) text += i ? ", *a" : "*a";
  text += "]\nc: [";
  for (int i = 0; i < n; ++i) text += i ? ", *b" : "*b";
  return text + "]\n";
}

TEST(YamlLimits, NodesAreCountedAtEveryUseOfAnAlias) {
  const yaml::Limits limits{.maxBytes = 1 << 20, .maxNodes = 16};
  const struct {
    std::string text;
    bool fits;
  } cases[] = {
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]", true},  // the list and 15 items
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]", false},
      {"{a: 1, b: [2, 3]}", true},  // keys count as nodes too: 7
      // The document, a and b with their values, the three items of x, and
      // each use of x with its three items again: 1 + 4 + 3 + 2 × 4 = 16.
      {"a: &x [1, 2, 3]\nb: [*x, *x]", true},
      {"a: &x [1, 2, 3]\nb: [*x, *x, *x]", false},
  };
  for (const auto& c : cases) {
    auto parsed = yaml::parse(c.text, limits);
    EXPECT_EQ(parsed.has_value(), c.fits) << c.text;
    if (!parsed) {
      EXPECT_TRUE(parsed.error().is(ErrorKind::Invalid));
      EXPECT_EQ(parsed.error().text(),
                "document too large or too deeply aliased (more than 16 nodes)");
    }
  }
}

TEST(YamlLimits, ABillionLaughsAndASelfReferenceAreRefusedQuickly) {
  // 200³ = 8 million nodes from about 2 KB; with the default bound.
  const std::string bomb = nestedAliases(200);
  ASSERT_LT(bomb.size(), 3000u);
  for (const std::string& text :
       {bomb, std::string("a: &x [1, *x]\n"), std::string("a: &x {k: *x, l: [*x, *x]}\n")}) {
    auto parsed = yaml::parse(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 40);
    EXPECT_THAT(parsed.error().text(), HasSubstr("too large or too deeply aliased"));
  }
  // The same shape small enough stays readable.
  EXPECT_TRUE(yaml::parse(nestedAliases(20)).has_value());
}

TEST(YamlLimits, ALongTextIsRefusedBeforeParsing) {
  const yaml::Limits limits{.maxBytes = 16, .maxNodes = 1000};
  EXPECT_TRUE(yaml::parse("[1, 2, 3, 4, 5]\n", limits).has_value());  // exactly 16 bytes
  // One byte more is refused even though the syntax is broken: nothing was parsed.
  auto refused = yaml::parse("[1, 2, 3, 4, 5, \n", limits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(ErrorKind::Invalid));
  EXPECT_EQ(refused.error().text(), "document too large (17 bytes, at most 16)");
}

}  // namespace
}  // namespace korvel
