/*
 * Checks where the program gets its Config from when it starts. A readable file is used as it is,
 * a missing one may be created from the built-in example after a question, and in the other cases
 * the defaults apply. loadStartupConfig takes the path and the callbacks that ScriptedDialogs
 * binds. A file that exists but cannot be used leaves its reason in loadError, while a missing
 * file that was not created leaves one in statusError.
 */
#include "config/startup_config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "config/config_load.hpp"
#include "config/example_config.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

Config defaults() {
  Config c;
  c.ApplyDefaults();
  return c;
}

// Records what the dialogs were asked and answers as told.
struct ScriptedDialogs {
  // nullopt plays a dialog that failed, which differs from an empty answer.
  std::optional<std::string> answer;
  std::string yesText = "Yes";
  int asked = 0;
  std::vector<std::string> writeErrors;

  // The callbacks keep a pointer to this object, so it must stay alive and in place until
  // loadStartupConfig has returned.
  FirstStartDialogs bind() {
    return {[this](const fs::path&) {
              ++asked;
              return answer;
            },
            yesText, [this](const Error& e) { writeErrors.push_back(e.text()); }};
  }
};

// " yes " and "JA" pass in spite of blanks and case, while the French word must match the button
// text exactly: "Oui" passes and "oui" does not. An empty answer creates nothing, even if the
// button text is empty too and the two are equal.
TEST(LoadStartupConfig, MissingFileIsCreatedFromTheExampleOnlyOnYes) {
  struct Case {
    std::optional<std::string> answer;
    std::string yesText;
    bool created;
  };
  const Case cases[] = {
      {"Yes", "Yes", true},         {" yes ", "Yes", true}, {"JA", "Ja", true},
      {"Oui", "Oui", true},         {"oui", "Oui", false},  {"No", "Yes", false},
      {"Nein", "Ja", false},        {"", "Yes", false},     {"", "", false},
      {std::nullopt, "Yes", false},
  };
  // Compared as a parsed Config, so after a yes the result must hold what the example says and not
  // the bare defaults.
  const Config example = ParseConfig(exampleConfigText(), "example").value();
  for (const auto& c : cases) {
    const std::string name = c.answer ? "'" + *c.answer + "'" : "failed dialog";
    test::TempDir dir;
    const auto path = dir / "config.yaml";
    ScriptedDialogs dialogs{c.answer, c.yesText};
    const StartupConfig result = loadStartupConfig(path, dialogs.bind());

    EXPECT_EQ(dialogs.asked, 1) << name;
    EXPECT_EQ(fs::exists(path), c.created) << name;
    EXPECT_EQ(result.config, c.created ? example : defaults()) << name;
    EXPECT_TRUE(result.loadError.empty()) << name;
    if (c.created) {
      EXPECT_TRUE(result.statusError.empty()) << name;
    } else {
      // The path has to be in the text so that the user can see which file is missing.
      EXPECT_NE(result.statusError.find(path.string()), std::string::npos)
          << name << ": " << result.statusError;
    }
  }
}

TEST(LoadStartupConfig, UnusableFileGivesDefaultsAndKeepsTheReasonWithoutAsking) {
  struct Case {
    const char* name;
    // Returns the path instead of taking file contents, because one case needs a directory in
    // place of the file.
    std::function<fs::path(const test::TempDir&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"type error", [](auto& d) { return d.write("config.yaml", "demo: true\nchannels: x\n"); },
       "line 2: channels"},
      {"syntax error", [](auto& d) { return d.write("config.yaml", "demo: [true\n"); }, "line"},
      {"not a file",
       [](auto& d) {
         fs::create_directory(d / "config.yaml");
         return d / "config.yaml";
       },
       "config.yaml"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path path = c.make(dir);
    // Kept for the comparison at the end: a file that cannot be used still holds the user's
    // settings and must not be overwritten. A directory has no text to compare.
    const std::string before = fs::is_regular_file(path) ? test::readFile(path) : "";
    // The answer would be yes, so a question asked by mistake could go on to replace the file.
    ScriptedDialogs dialogs{"Yes"};
    const StartupConfig result = loadStartupConfig(path, dialogs.bind());

    EXPECT_EQ(dialogs.asked, 0) << c.name;
    EXPECT_EQ(result.config, defaults()) << c.name;
    EXPECT_NE(result.loadError.find(c.reason), std::string::npos)
        << c.name << ": " << result.loadError;
    EXPECT_TRUE(result.statusError.empty()) << c.name;
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(test::readFile(path), before) << c.name;
    }
  }
}

TEST(LoadStartupConfig, ReadableFileIsUsedAsItIs) {
  test::TempDir dir;
  const auto path = dir.write("config.yaml", "interface: com\ncom:\n  port: /dev/ttyS1\n");
  ScriptedDialogs dialogs{"Yes"};
  const StartupConfig result = loadStartupConfig(path, dialogs.bind());
  EXPECT_EQ(dialogs.asked, 0);
  EXPECT_EQ(result.config, LoadConfig(path).value());
  EXPECT_EQ(result.config.COM.Port, "/dev/ttyS1");
  EXPECT_TRUE(result.loadError.empty());
  EXPECT_TRUE(result.statusError.empty());
}

// The example cannot be written (here: the file size limit, process-wide, so
// in a child): the user is told, and the program runs on defaults.
TEST(LoadStartupConfig, ExampleThatCannotBeWrittenIsReportedAndDefaultsAreUsed) {
  test::TempDir dir;
  const auto path = dir / "config.yaml";
  // Expectations that fail in a child process would not be counted in the parent, so each check
  // returns a number of its own and the exit code names the step that failed. Writing past the
  // limit raises SIGXFSZ, which ends the process by default; with the signal ignored, the write
  // returns an error instead.
  const int code = test::runInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 100 bytes must stay below the length of the example, or the write would succeed.
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    ScriptedDialogs dialogs{"Yes"};
    const StartupConfig result = loadStartupConfig(path, dialogs.bind());
    if (dialogs.writeErrors.size() != 1) return 11;
    if (result.statusError != dialogs.writeErrors.front()) return 12;
    if (!(result.config == defaults())) return 13;
    // The first 100 bytes may have been written before the failure; a partial file left behind
    // would be read as the configuration at the next start.
    if (fs::exists(path)) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace korvel
