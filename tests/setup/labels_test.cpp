// Label validity, the normalisations and the label block of config.yaml.
#include "setup/labels.hpp"

#include <gtest/gtest.h>

#include "config/label_block.hpp"
#include "config/unicode_text.hpp"

namespace korvel {
namespace {

TEST(ValidLabel, CountsCharactersAndRefusesInvisibleOnes) {
  const struct {
    std::string label;
    bool valid;
  } cases[] = {
      {"VDDQ", true},
      {"V", true},
      {std::string(24, 'x'), true},
      {std::string(25, 'x'), false},
      {"µΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµΩ", true},    // 24 two-byte characters
      {"µΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµ", false},  // 25
      {"VDD 1.8 V (core) #1 – ±5%", false},  // 25 with spaces and symbols
      {"VDD 1.8 V (core) ±5%", true},
      {"", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"zero\u200bwidth", false},
      {"soft\u00adhyphen", false},
      {"no\u00a0break", false},  // only the ordinary space counts
      {"bad \xff byte", false},
      {"Ǆ̃ 😀", true},  // letters, combining mark, symbol outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(validLabel(c.label), c.valid) << c.label;
}

TEST(NormalizeLabels, TrimsDropsEmptiesAndLaterCaseDuplicates) {
  std::vector<std::string> labels{" vdd1", "VDD1", "", "  ", "VREF", "vref ", "VDDQ"};
  normalizeLabels(labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"vdd1", "VREF", "VDDQ"}));
}

TEST(NormalizeLabels, CaseDuplicatesBeyondAsciiToo) {
  std::vector<std::string> labels{"ü1",   "Ü1", "VDD_Ä",  "vdd_ä",  "ΣΩΜΑ", "σωμα",
                                  "ςωμα", "ДЁ", "дё",     "Ѣ1",     "ѣ1",   "ǅ",
                                  "ß",    "SS", "Straße", "STRASSE"};
  normalizeLabels(labels);
  // ß has no one-character capital to fold with, so it stays apart from "SS".
  EXPECT_EQ(labels, (std::vector<std::string>{"ü1", "VDD_Ä", "ΣΩΜΑ", "ДЁ", "Ѣ1", "ǅ", "ß", "SS",
                                              "Straße", "STRASSE"}));
}

TEST(EqualCaseFolded, FoldsLatinGreekAndCyrillicOneCharacterAtATime) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"VDD1", "vdd1", true},      // ASCII
      {"ÀÉÎÕÜÝ", "àéîõüý", true},  // Latin-1
      {"ŁŹŻ", "łźż", true},        // Latin Extended-A, upper and lower alternate
      {"Ÿ", "ÿ", true},            // its small letter lies in another block
      {"µA", "μa", true},          // micro sign and Greek mu
      {"ſ", "S", true},            // long s
      {"ΆΈΏ", "άέώ", true},        // Greek with tonos
      {"ЀЯ", "ѐя", true},          // Cyrillic
      {"Ӂ", "ӂ", true},            // Cyrillic, upper and lower alternate
      {"Ÿ", "y", false},           // no accents are dropped
      {"Ω", "ω ", false},          // lengths differ
      {"I", "ı", false},           // dotless i is a letter of its own
      {"\xff!", "\xff!", true},    // bytes that are no UTF-8 compare as they are
      {"\xffZ", "\xfez", false},   // and differ when the bytes differ
      {"A\xc3", "a\xc3", true},    // a sequence cut off at the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::equalCaseFolded(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(NormalizeChannelLabels, KeepsOnlyChannelsOneTo64WithAText) {
  std::map<int, std::string> labels{{0, "A"}, {3, "  B  "}, {65, "C"},
                                    {4, " "}, {64, "D"},    {-1, "E"}};
  normalizeChannelLabels(labels);
  EXPECT_EQ(labels, (std::map<int, std::string>{{3, "B"}, {64, "D"}}));
}

TEST(HtmlEscape, WritesTheFiveSpecialCharactersAsEntities) {
  EXPECT_EQ(htmlEscape(R"(2 (<a href="x">A&B</a> 'q'))"),
            "2 (&lt;a href=&#34;x&#34;&gt;A&amp;B&lt;/a&gt; &#39;q&#39;)");
}

TEST(RenderLabelsYAML, WritesTheBlockLineByLine) {
  Config c;
  c.ApplyDefaults();  // no rail_labels: the default list
  c.ChannelLabels = {{4, "VREF"}, {2, "VDD \"Q\""}};
  c.ActiveSetup = "DDR4.yaml";
  EXPECT_EQ(renderLabelsYAML(c),
            "\n"
            "# Names for the channels. The list is offered when you double-click a\n"
            "# channel name in the panel; the same name may be used on several channels.\n"
            "rail_labels: [\"VDD1\", \"VDD2\", \"VDDQ\", \"VREF\"]\n"
            "channel_labels: {2: \"VDD \\\"Q\\\"\", 4: \"VREF\"}   # channel: name\n"
            "\n"
            "# Loaded profile from the folder profiles (\"\" = none). While a profile is\n"
            "# loaded, its labels replace channel_labels.\n"
            "active_profile: \"DDR4.yaml\"\n");

  c.RailLabels = std::vector<std::string>{};
  c.ChannelLabels.clear();
  c.ActiveSetup.clear();
  const std::string empty = renderLabelsYAML(c);
  EXPECT_NE(empty.find("\nrail_labels: []\nchannel_labels: {}   # channel: name\n"),
            std::string::npos)
      << empty;
  EXPECT_TRUE(empty.ends_with("\nactive_profile: \"\"\n"));
}

}  // namespace
}  // namespace korvel
