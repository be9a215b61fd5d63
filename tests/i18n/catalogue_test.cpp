// Checks of the built-in message catalogues as the program carries them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/translator.hpp"
#include "platform/embedded.hpp"

namespace korvel {
namespace {

// A missing file is recorded with EXPECT rather than ASSERT, because ASSERT can only be used in
// functions that return nothing. The caller then goes on with an empty text, which the checks
// below have to reject themselves.
std::string embeddedText(const char* path) {
  const auto bytes = embedded::find(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? std::string(*bytes) : std::string();
}

const char* const kCatalogues[] = {"catalogues/en.json", "catalogues/de.json"};

// The first line where two texts differ, or empty when they are equal.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    // Both streams are read before anything is compared, so they stay on the same line number.
    const bool moreA = static_cast<bool>(std::getline(sa, la));
    const bool moreB = static_cast<bool>(std::getline(sb, lb));
    // getline drops the line break, so "a" and "a\n" give the same lines. Only the comparison of
    // the whole texts tells them apart.
    if (!moreA && !moreB) return a == b ? "" : "line breaks at the end";
    // The flags are needed besides the lines: a getline that fails at the end of a text can leave
    // the previous line in its string. For "x" against "x\nx", la still holds "x" in round 2 and
    // equals lb, and only moreA != moreB shows the difference.
    if (moreA != moreB || la != lb)
      return "line " + std::to_string(line) + ": expected [" + la + "] found [" + lb + "]";
  }
}

// The printf directives of a text, in order.
std::vector<std::string> directives(const std::string& text) {
  // "%%" counts as a directive too. A bare percent sign before a word is caught as well: "50% of"
  // yields "% o", which is not among the forms allowed further down.
  static const std::regex directive(R"(%(%|[-+ #0]*[0-9]*(\.[0-9]+)?[A-Za-z]))");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), directive);
       it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

TEST(Catalogues, AreSortedFlatObjectsOfNonEmptyTexts) {
  // A key needs a lower-case first part and at least one more part after a dot: "btn.cancel" fits,
  // "btn" and "btn..x" do not.
  static const std::regex keySyntax(R"([a-z]+(\.[A-Za-z0-9_]+)+)");
  for (const char* path : kCatalogues) {
    const std::string text = embeddedText(path);
    // With exceptions switched off, broken JSON gives a discarded value, which is no object and
    // stops the test at the ASSERT. The parsed object keeps its keys sorted and once each, so
    // writing it out again differs from the file if keys are out of order or doubled.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << path;
    // Sorted by key, two-space indent, no duplicate keys, final line break.
    EXPECT_EQ(firstDifference(doc.dump(2) + "\n", text), "") << path;
    for (const auto& [key, value] : doc.items()) {
      EXPECT_TRUE(std::regex_match(key, keySyntax)) << path << ": " << key;
      ASSERT_TRUE(value.is_string()) << path << ": " << key;
      // npos means that nothing but blanks, tabs and line breaks was found, which covers the empty
      // text too.
      EXPECT_NE(value.get<std::string>().find_first_not_of(" \t\n"), std::string::npos)
          << path << ": " << key;
    }
  }
}

// Each direction finds only the keys missing on the other side, so both loops are needed. Two
// empty catalogues would agree, hence the check that the English one holds something.
TEST(Catalogues, HoldTheSameKeys) {
  const Catalogue en = parseCatalogue(embeddedText("catalogues/en.json"));
  const Catalogue de = parseCatalogue(embeddedText("catalogues/de.json"));
  ASSERT_FALSE(en.empty());
  for (const auto& [key, text] : en) EXPECT_TRUE(de.contains(key)) << "missing in de: " << key;
  for (const auto& [key, text] : de) EXPECT_TRUE(en.contains(key)) << "missing in en: " << key;
}

// Arguments are matched to placeholders by position, so the lists must agree in order as well as
// in content: "%s ... %d" against "%d ... %s" fails.
TEST(Catalogues, CarryTheSamePlaceholdersInBothLanguages) {
  const Catalogue en = parseCatalogue(embeddedText("catalogues/en.json"));
  const Catalogue de = parseCatalogue(embeddedText("catalogues/de.json"));
  for (const auto& [key, text] : en) {
    if (!de.contains(key)) continue;  // reported by HoldTheSameKeys
    const auto wanted = directives(text);
    EXPECT_EQ(directives(de.at(key)), wanted) << key;
    for (const auto& d : wanted) {
      // Any other form fails, even one that formatPrintf can handle, such as "%5d".
      EXPECT_TRUE(d == "%s" || d == "%d" || d == "%.3f" || d == "%.4g" || d == "%%")
          << key << ": " << d;
      // The page does not turn "%%" into "%"; only the report mail may use it.
      if (d == "%%") {
        EXPECT_EQ(key, "email.body.chhtml");
      }
    }
  }
}

// Every text formats without a marker when given arguments of the kinds its
// placeholders ask for.
TEST(Catalogues, FormatCleanlyWithFittingArguments) {
  for (const char* lang : {"en", "de"}) {
    const Translator t = NewTranslator(lang);
    for (const auto& [key, text] : t.data()) {
      std::vector<FmtArg> args;
      // Builds one argument per placeholder, in order: "%s" gets a text, "%d" an integer, the rest
      // a floating-point number. "%%" takes none; an argument for it would be left over and bring
      // in an EXTRA marker.
      for (const auto& d : directives(text)) {
        if (d == "%s")
          args.emplace_back("x");
        else if (d == "%d")
          args.emplace_back(3);
        else if (d != "%%")
          args.emplace_back(1.5);
      }
      if (args.empty()) continue;
      // Markers for missing, wrong or surplus arguments begin with "%!", as in "%!d(MISSING)".
      EXPECT_EQ(t.TrFv(key, args).find("%!"), std::string::npos) << lang << ": " << key;
    }
  }
}

// Keys that the program builds from a prefix and a value.
TEST(Catalogues, HoldEveryComposedKey) {
  // The full key is prefix plus value, such as "ui.mode." and "cc" for "ui.mode.cc". The list is
  // kept by hand, so a value added to the program is only checked once it is entered here.
  const std::vector<std::pair<std::string, std::vector<std::string>>> composed = {
      {"ui.mode.", {"cc", "cv", "ur"}},
      {"ui.connerr.",
       {"io", "lost", "no_idn", "port_busy", "port_missing", "refused", "unreachable"}},
      {"dev.reg.hint.", {"none", "bits", "channel_bits", "text", "setpoints"}},
      {"dev.mode.hint.", {"inline", "select", "none", "auto"}},
      {"dev.cmd.",
       {"read_idn", "select_channel", "read_voltage", "read_current", "set_voltage", "set_current",
        "query_voltage", "query_current", "output_on", "output_off", "query_output_state",
        "set_ovp", "read_ovp", "set_ocp_level", "read_ocp_level", "set_ocp_enable"}},
  };
  for (const char* path : kCatalogues) {
    const Catalogue catalogue = parseCatalogue(embeddedText(path));
    for (const auto& [prefix, values] : composed)
      for (const auto& value : values)
        EXPECT_TRUE(catalogue.contains(prefix + value)) << path << ": " << prefix << value;
  }
}

// The mark “ opens a quotation in English but closes one in German, so the counts are compared
// crosswise. English “OK” has one “ and one ”; German „OK“ has one „ and one “ and no ”. The last
// check makes both languages quote equally often.
TEST(Catalogues, GermanTextsKeepStatusPrefixAndUseGermanQuotes) {
  const Catalogue en = parseCatalogue(embeddedText("catalogues/en.json"));
  const Catalogue de = parseCatalogue(embeddedText("catalogues/de.json"));
  // Counts matches that do not overlap. The quote marks take several bytes in UTF-8, so they are
  // searched as texts, not as single chars. An empty search text must not be passed, as the
  // position would never move on.
  auto count = [](const std::string& s, std::string_view what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
  };
  for (const auto& [key, text] : en) {
    if (!de.contains(key)) continue;
    const std::string& german = de.at(key);
    // Status-line notices drop this prefix, in either language.
    EXPECT_EQ(text.starts_with("Status: "), german.starts_with("Status: ")) << key;
    EXPECT_EQ(count(text, "„"), 0u) << key;
    EXPECT_EQ(count(text, "“"), count(text, "”")) << key;
    EXPECT_EQ(count(german, "”"), 0u) << key;
    EXPECT_EQ(count(german, "„"), count(german, "“")) << key;
    EXPECT_EQ(count(german, "„"), count(text, "“")) << key;
  }
}

}  // namespace
}  // namespace korvel
