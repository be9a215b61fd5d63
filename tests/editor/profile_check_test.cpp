// The check report of a profile text: what the parser says and where, the
// profile's problems, misspelt keys, and whether it knows the connected device.
#include "editor/profile_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/translator.hpp"

namespace korvel::editor {
namespace {

// The device's reply without surrounding blanks, as the check must report it even when it is
// handed over with them.
constexpr std::string_view kIdn = "ACME,PS3000,123,1.0";

// Eight short lines that grow enormously when expanded: a0 has 10 entries and each of the seven
// later lists repeats the previous one five times, so a7 stands for 10 * 5^7 = 781250 values. The
// text itself is small, so a limit on its size would not stop it.
std::string aliasBomb() {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Starts at 1 because each list refers to the one before it, and YAML needs an anchor to come
  // before its aliases.
  for (int i = 1; i < 8; ++i)
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
            ", *a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
  return text;
}

TEST(CheckProfile, ReportsWhatIsWrongWithATextAndWhere) {
  const Translator tr = NewTranslator("en");
  struct Case {
    std::string_view what;
    std::string text;
    bool ok;
    // The line counts from 1; 0 means that the error has no line or that there is no error.
    int line;
    std::string errorPart;  // a part of the error ("" when none is expected)
    // Problems found in a text that parses; they leave ok true.
    std::vector<std::string> issues;
    // The order counts in the comparison. The misspelt keys case expects them sorted by path,
    // although warnings comes first in its text.
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {"empty", " \n\t\n", false, 0, "The file is empty.", {}, {}},
      {"syntax error",
       "device:\n  name: \"A\"\n  channels: [1, 2\nread_idn: x\n",
       false,
       4,
       "",
       {},
       {}},
      {"tab indentation", "device:\n\tname: A\n", false, 2, "", {}, {}},
      {"duplicate key",
       "device:\n  name: A\n  name: B\n",
       false,
       3,
       "device.name: key is written more than once",
       {},
       {}},
      {"wrong type",
       "device:\n  channels: many\n",
       false,
       2,
       "device.channels: cannot decode",
       {},
       {}},
      {"too large",
       "# " + std::string(1024 * 1024, 'x') + "\n",
       false,
       0,
       "document too large",
       {},
       {}},
      {"alias bomb", aliasBomb(), false, 0, "more than", {}, {}},
      {"fine",
       "device:\n  name: \"ACME PS\"\n  idn_match: \"ACME,PS\\\\d+\"\n",
       true,
       0,
       "",
       {},
       {}},
      {"pattern RE2 rejects",
       "device:\n  name: N\n  idn_match: \"(?i)acme(\"\n",
       true,
       0,
       "",
       {"invalid idn_match: missing ): (?i)acme("},
       {}},
      {"dialect problems",
       "device:\n  name: N\n  channel_mode: inline\nread_voltage: \"MEAS?\"\nregulation_mode: "
       "{format: octal}\n",
       true,
       0,
       "",
       {"regulation_mode needs a command or from_setpoints: true",
        "regulation_mode: unknown format octal", "inline mode but template without {ch}: MEAS?"},
       {}},
      {"misspelt keys",
       "warnings:\n  - label: W\n    comdition: \"> 1\"\ndevice:\n  idn_mach: x\nread_volts: y\n",
       true,
       0,
       "",
       {},
       {"device.idn_mach", "read_volts", "warnings[0].comdition"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const ProfileCheck check = checkProfile(c.text, "", tr);
    EXPECT_EQ(check.ok, c.ok) << check.error;
    EXPECT_EQ(check.line, c.line) << check.error;
    // "profile" is the source name the text is parsed under; it must not lead the message shown to
    // the user.
    EXPECT_FALSE(check.error.starts_with("profile:")) << check.error;
    // An empty errorPart is found in any text, so such cases pass here and rely on the next check.
    EXPECT_NE(check.error.find(c.errorPart), std::string::npos) << check.error;
    EXPECT_EQ(check.error.empty(), c.ok) << check.error;
    EXPECT_EQ(check.issues, c.issues);
    EXPECT_EQ(check.unknown, c.unknown);
    // The form is there whenever the text parses, even with issues or unknown keys.
    EXPECT_EQ(check.form.has_value(), c.ok);
  }
}

TEST(CheckProfile, NamesTheProfileAndMatchesTheConnectedDevice) {
  const Translator tr = NewTranslator("en");
  // The blanks in the name are inside quotes, so YAML keeps them and the check has to trim them.
  // The four backslashes become two in the YAML text and one in the pattern, which reads
  // (?i)acme,ps\d+ and matches the start of the reply regardless of case.
  const std::string text = "device:\n  name: \" ACME PS \"\n  idn_match: \"(?i)acme,ps\\\\d+\"\n";
  ProfileCheck check = checkProfile(text, "  ACME,PS3000,123,1.0 ", tr);
  EXPECT_EQ(check.name, "ACME PS");
  EXPECT_EQ(check.idn, kIdn);
  EXPECT_TRUE(check.idnMatch);
  ASSERT_TRUE(check.form.has_value());
  EXPECT_EQ(check.form->name, "ACME PS");

  check = checkProfile(text, "OTHER,X1,1,1", tr);
  EXPECT_FALSE(check.idnMatch);
  check = checkProfile(text, "", tr);
  EXPECT_EQ(check.idn, "");
  // Without a reply there is nothing to match, even though the profile has a pattern.
  EXPECT_FALSE(check.idnMatch);
  // Without a name the profile is called by its source.
  EXPECT_EQ(checkProfile("read_idn: \"*IDN?\"\n", kIdn, tr).name, "profile");

  const nlohmann::json j = checkProfile("device: [\n", "", tr);
  EXPECT_FALSE(j.contains("form"));
  EXPECT_EQ(j["line"], 2);
}

TEST(ErrorLine, TakesTheNumberAfterTheFirstLineWord) {
  EXPECT_EQ(errorLine("line 12: device.channels: cannot decode"), 12);
  // "deadline" ends in the letters "line", so a plain search would stop there and find no number.
  EXPECT_EQ(errorLine("deadline passed, line 3: x"), 3);
  EXPECT_EQ(errorLine("document too large"), 0);
}

}  // namespace
}  // namespace korvel::editor
