// The page's preferences in ui_settings.json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/app_fixture.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Member order matters: the folder and the bridge are built before the app and destroyed after it,
// and the app is constructed on that bridge.
struct PrefsFixture : ::testing::Test {
  test::ProgramFolder folder;
  Bridge bridge;
  std::unique_ptr<App> app = std::make_unique<App>(bridge);
  fs::path file() const { return folder.dir / "ui_settings.json"; }
};

// Valid JSON of exactly n bytes.
std::string jsonOfSize(std::size_t n) {
  // The frame takes 8 bytes, so 65536 is reached with 65528 filler characters. n must be at least
  // 8, because the subtraction is unsigned.
  const std::string frame = R"({"k":""})";
  return R"({"k":")" + std::string(n - frame.size(), 'x') + R"("})";
}

TEST_F(PrefsFixture, StoresValidJsonUpTo64KiBAndReadsItBackUnchanged) {
  EXPECT_EQ(app->uiPrefs().GetUIPrefs(), "{}");  // no file yet

  // Uneven spacing and the final newline would be lost if the text were parsed and written out
  // again, so equality proves it is kept byte for byte.
  const std::string prefs = "{ \"compact\": true,\n  \"decV\": 3 }\n";
  ASSERT_TRUE(app->uiPrefs().SaveUIPrefs(prefs));
  EXPECT_EQ(app->uiPrefs().GetUIPrefs(), prefs);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  const std::string largest = jsonOfSize(65536);
  EXPECT_TRUE(app->uiPrefs().SaveUIPrefs(largest));
  EXPECT_EQ(app->uiPrefs().GetUIPrefs(), largest);
}

TEST_F(PrefsFixture, RefusesSilentlyWhatIsTooLongOrNotJson) {
  ASSERT_TRUE(app->uiPrefs().SaveUIPrefs(R"({"kept":1})"));
  // One byte over the limit, a cut-off object, an empty text, single quotes, and a byte that is
  // not valid UTF-8.
  for (const std::string& text : {jsonOfSize(65537), std::string(R"({"a":)"), std::string(""),
                                  std::string("{'a':1}"), std::string("{\"a\":\"\xff\"}")}) {
    EXPECT_FALSE(app->uiPrefs().SaveUIPrefs(text)) << text.substr(0, 20);
  }
  EXPECT_EQ(test::readFile(file()), R"({"kept":1})");
  EXPECT_TRUE(app->notices().GetNotices().empty());
}

TEST_F(PrefsFixture, AnInvalidFileReadsAsEmptyPreferences) {
  // Written directly to disk, since SaveUIPrefs would refuse this text.
  folder.dir.write("ui_settings.json", "{\"broken\": ");
  EXPECT_EQ(app->uiPrefs().GetUIPrefs(), "{}");
}

TEST_F(PrefsFixture, AFailedWriteIsAWarningAndLeavesNoTemporaryFile) {
  // A file cannot replace a directory that has something in it, so the write fails whatever rights
  // the test runs with.
  fs::create_directories(file() / "blocker");  // a folder where the file should go
  EXPECT_FALSE(app->uiPrefs().SaveUIPrefs(R"({"a":1})"));
  const auto warnings = test::noticesWithCode(*app, "prefs");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Level, NoticeLevel::Warn);
  EXPECT_FALSE(warnings[0].Text.empty());
  for (const auto& entry : fs::directory_iterator(folder.dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
}

}  // namespace
}  // namespace korvel
