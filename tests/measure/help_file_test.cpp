// The help file: written from the built-in text, replaced when it is from
// another version, and opened with the default application.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/embedded.hpp"
#include "support/app_fixture.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

struct HelpFixture : ::testing::Test {
  test::ProgramFolder folder;
  test::TempDir tools;
  fs::path opened = tools / "opened.txt";
  Bridge bridge;
  std::unique_ptr<App> app;

  void SetUp() override {
    // Stands in for the desktop's opener: notes what it was asked to open.
    const fs::path opener =
        tools.write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    AppOptions options;
    options.opener = opener.string();
    app = std::make_unique<App>(bridge, std::move(options));
  }
  fs::path helpFile() const { return folder.dir / "documents" / "KORVEL.md"; }
  std::string_view builtIn() const { return embedded::find("help/KORVEL.md").value_or(""); }
  bool openedHelpFile() const {
    return test::eventually(
        [&] { return fs::exists(opened) && test::readFile(opened) == helpFile().string() + "\n"; });
  }
};

TEST(HelpText, IsGermanAndNamesTheVersionInItsFirstLine) {
  const std::string_view help = embedded::find("help/KORVEL.md").value_or("");
  ASSERT_FALSE(help.empty());
  EXPECT_TRUE(help.starts_with("# Railmond – SCPI 8.0.0\n"));
  for (std::string_view topic : {"## Kanalnamen", "## Demo-Modus", "## Fehlersuche",
                                 "## Debug-Modus", "## Unterstützte Geräte", "## Version"})
    EXPECT_NE(help.find(topic), std::string_view::npos) << topic;
}

TEST_F(HelpFixture, WritesTheBuiltInTextWhenNoHelpFileExists) {
  EXPECT_EQ(app->program().OpenHelpFile(), "ok");
  EXPECT_EQ(test::readFile(helpFile()), builtIn());
  struct stat st {};
  ASSERT_EQ(::stat(helpFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(openedHelpFile());
}

TEST_F(HelpFixture, ReplacesAHelpFileOfAnotherVersion) {
  folder.dir.write("documents/KORVEL.md", "# Railmond – SCPI 7.9.0\nold text\n");
  EXPECT_EQ(app->program().OpenHelpFile(), "ok");
  EXPECT_EQ(test::readFile(helpFile()), builtIn());
  EXPECT_TRUE(openedHelpFile());
}

TEST_F(HelpFixture, KeepsAHelpFileOfThisVersion) {
  // Same first line apart from a byte-order mark and blanks: the user's edits stay.
  const std::string own = "\xEF\xBB\xBF  # Railmond – SCPI 8.0.0  \r\nmy own notes\n";
  folder.dir.write("documents/KORVEL.md", own);
  EXPECT_EQ(app->program().OpenHelpFile(), "ok");
  EXPECT_EQ(test::readFile(helpFile()), own);
  EXPECT_TRUE(openedHelpFile());
}

}  // namespace
}  // namespace korvel
