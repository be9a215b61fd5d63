/*
 * Checks how a text is found by its key and filled with arguments. A lookup tries the translator's
 * own language, then English, and finally answers with the key itself; the free functions do the
 * same in English when given no translator. The expected strings quote the built-in catalogues, so
 * rewording one of those texts means changing it here too. The last test covers how JSON text
 * becomes a catalogue.
 */
#include "i18n/translator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(NewTranslator, ChoosesGermanOnlyForDeAndKeepsTheCode) {
  struct Case {
    const char* lang;
    const char* yes;  // text of a key whose German and English differ
  };
  for (const Case& c : {Case{"de", "Ja"}, Case{"en", "Yes"}, Case{"fr", "Yes"}, Case{"", "Yes"},
                        Case{"DE", "Yes"}}) {  // trimming and case are the configuration's job
    // The code is kept as given even when the texts are English: "fr" stays "fr" but answers
    // "Yes".
    const Translator t = NewTranslator(c.lang);
    EXPECT_EQ(t.lang(), c.lang);
    EXPECT_EQ(t.Tr("dialog.configmissing.yes"), c.yes) << c.lang;
  }
}

// The key also comes back unchanged from TrF: it holds no percent sign, so the arguments 1 and "a"
// leave no EXTRA marker.
TEST(Translator, UnknownKeyGivesTheKeyItself) {
  const Translator de = NewTranslator("de");
  EXPECT_EQ(de.Tr("ui.mode.xx"), "ui.mode.xx");
  EXPECT_EQ(de.TrF("no.such.key", 1, "a"), "no.such.key");
  EXPECT_EQ(Tr(nullptr, "no.such.key"), "no.such.key");
}

TEST(Translator, WithoutTranslatorTheEnglishTextsAnswer) {
  EXPECT_EQ(Tr(nullptr, "error.nodevice"), "No device connected");
  EXPECT_EQ(TrF(nullptr, "error.invalidchannel", 5, 4), "Invalid channel 5 (1-4)");
  EXPECT_EQ(Map(nullptr), englishBaseMap());
}

TEST(Translator, MissingGermanTextFallsBackToEnglish) {
  const Translator partial("de", Catalogue{{"btn.cancel", "Abbrechen"}, {"only.de", "nur hier"}});
  EXPECT_EQ(partial.Tr("btn.cancel"), "Abbrechen");
  EXPECT_EQ(partial.Tr("dialog.error.title"), "Error");
  EXPECT_EQ(partial.TrF("error.zip", "disk full"), "Zip error: disk full");

  const Catalogue merged = partial.Map();
  // Of the two German entries, "btn.cancel" replaces an English one and "only.de" is new, so the
  // merged map grows by one.
  EXPECT_EQ(merged.size(), englishBaseMap().size() + 1);
  EXPECT_EQ(merged.at("btn.cancel"), "Abbrechen");
  EXPECT_EQ(merged.at("dialog.error.title"), "Error");
  EXPECT_EQ(merged.at("only.de"), "nur hier");
}

// The sizes match only while German has no key that English lacks, since each such key would add
// an entry.
TEST(Translator, MapOfGermanIsCompleteAndGerman) {
  const Catalogue merged = NewTranslator("de").Map();
  EXPECT_EQ(merged.size(), englishBaseMap().size());
  EXPECT_EQ(merged.at("btn.cancel"), "Abbrechen");
}

TEST(Translator, FormatsOnlyWithArgumentsAndAPercentSign) {
  const Translator en = NewTranslator("en");
  const std::string raw = en.Tr("email.body.chhtml");
  // The two ASSERTs make sure that the raw text has something to format; otherwise the comparison
  // below would prove nothing. Without arguments "%%" stays doubled, with arguments it becomes
  // "%".
  ASSERT_NE(raw.find("%%"), std::string::npos);
  ASSERT_NE(raw.find("%s"), std::string::npos);
  EXPECT_EQ(en.TrF("email.body.chhtml"), raw);

  EXPECT_EQ(en.TrF("email.body.chhtml", "2 (VDDQ)", 2),
            "<p>Channel 2 (VDDQ):</p><p><img src=\"cid:ch2\" style=\"max-width:100%\"></p>");

  // A text without "%" ignores its arguments instead of reporting them.
  EXPECT_EQ(en.TrF("btn.ok", 5, "surplus"), "OK");
}

// The voltages in the setup texts lose trailing zeros, 3.0 giving "3", while the limit and verify
// texts keep three decimals: 5.0216 gives "5.022" and 0.0216 gives "0.022".
TEST(Translator, FormatsTheNumberPlaceholdersOfBothLanguages) {
  const Translator en = NewTranslator("en");
  const Translator de = NewTranslator("de");
  EXPECT_EQ(en.TrF("setup.err.overmax", "CH1", 3.3, 3.0),
            "CH1: voltage 3.3 V exceeds the limit 3 V (max_voltage or ovp).");
  EXPECT_EQ(de.TrF("setup.err.overmax", "CH1", 12.3456, 12.0),
            "CH1: Spannung 12.35 V überschreitet die Grenze 12 V (max_voltage oder ovp).");
  EXPECT_EQ(en.TrF("error.limit.max", "U", 31.0, 30.0),
            "U: 31.000 exceeds the device limit of 30.000 – nothing was sent");
  EXPECT_EQ(en.TrF("error.verifydiff", "U", 5.0, 5.0216, 0.0216),
            "U: set 5.000 got 5.022 (diff 0.022)");
}

TEST(Translator, MarksMissingAndSurplusArguments) {
  const Translator en = NewTranslator("en");
  EXPECT_EQ(en.TrF("error.invalidchannel", 7), "Invalid channel 7 (1-%!d(MISSING))");
  EXPECT_EQ(en.TrF("error.zip", "a", "b"), "Zip error: a%!(EXTRA string=b)");
  // The text "7" is marked where a number is wanted, and the next placeholder still gets its own
  // argument, 4.
  EXPECT_EQ(en.TrF("error.invalidchannel", "7", 4), "Invalid channel %!d(string=7) (1-4)");
}

TEST(ParseCatalogue, KeepsOnlyStringMembersOfAnObject) {
  EXPECT_TRUE(parseCatalogue("").empty());
  EXPECT_TRUE(parseCatalogue("{\"a\": \"x\"").empty());  // cut off
  EXPECT_TRUE(parseCatalogue("[\"a\", \"b\"]").empty());
  EXPECT_TRUE(parseCatalogue("\"text\"").empty());
  // Members that are not strings are dropped whole, so the nested "b" does not turn up as a key.
  // An empty string is a string and stays.
  EXPECT_EQ(parseCatalogue(R"({"a": "x", "n": 1, "o": {"b": "y"}, "l": ["z"], "e": ""})"),
            (Catalogue{{"a", "x"}, {"e", ""}}));
}

}  // namespace
}  // namespace korvel
