// Setting a channel label from the page: the checks and their codes, and
// config.yaml rewritten owner-only and read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "measure/device_info.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Starts an App on a config.yaml in a scratch folder and changes channel labels through
// app->labels(). Each test calls start() first, then compares the returned ActionResult with the
// other places where its effect shows: the notices, the bytes of the file, the configuration in
// force and the titles. Refused and failed changes must leave the old labels in force, while
// accepted ones must show up in the rewritten file and in memory alike.
constexpr std::string_view kConfig =
    "interface: ETHERNET\n"
    "ethernet:\n  ip: 127.0.0.1   # hand-written comment\n"
    "channels: 3\n"
    "channel_labels: {1: VDD1}\n";

struct LabelFixture : test::AppTest {
  // The file has to be written before the App is created and started; a test that wants a
  // different starting point passes its own text instead of editing the file later.
  void start(std::string_view config = kConfig) {
    folder.writeConfig(std::string(config));
    AppOptions options;
    options.superviseConnection = false;
    app = std::make_unique<App>(bridge, std::move(options));
    app->startup(shell);
  }
  fs::path configPath() const { return folder.dir / "config.yaml"; }
  std::string configText() const { return test::readFile(configPath()); }
};

// Errors must hold exactly one entry, the same text as Message. The newest notice with the code is
// compared because a table of cases raises the same code repeatedly. The ASSERT leaves only this
// helper, which is enough to keep back() off an empty list.
void expectRefused(App& app, const ActionResult& result, std::string_view code,
                   std::string_view text) {
  EXPECT_FALSE(result.OK);
  EXPECT_EQ(result.Code, code);
  EXPECT_EQ(result.Message, text);
  EXPECT_EQ(result.Errors, std::vector<std::string>{std::string(text)});
  const auto notices = test::noticesWithCode(app, code);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().Level, NoticeLevel::Error);
  EXPECT_EQ(notices.back().Text, text);
}

TEST_F(LabelFixture, RefusesBadChannelsAndLabelsWithoutTouchingTheFile) {
  start();
  const std::string before = configText();
  // kConfig has three channels, so 0 and 4 lie just outside the range; 25 characters is one more
  // than allowed, and the tab is a control character.
  const struct {
    int channel;
    std::string label;
    std::string_view code, text;
  } cases[] = {
      {0, "A", "invalid_channel", "Invalid channel 0 (1-3)"},
      {4, "A", "invalid_channel", "Invalid channel 4 (1-3)"},
      {1, std::string(25, 'x'), "invalid_label",
       "Invalid label (at most 24 characters, no control characters)."},
      {1, "a\tb", "invalid_label", "Invalid label (at most 24 characters, no control characters)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectRefused(*app, app->labels().SetChannelLabel(c.channel, c.label), c.code, c.text);
  }
  // Any rewrite would drop the hand-written comment, so equal bytes show that the file was not
  // written at all.
  EXPECT_EQ(configText(), before);
  EXPECT_EQ(app->labels().channelLabel(1), "VDD1");
}

TEST_F(LabelFixture, WritesTheWholeFileOwnerOnlyAndTakesItAsReadBack) {
  start();
  EXPECT_TRUE(app->config().get()->SMTP.PasswordEnv.empty());
  // These are 48 bytes in UTF-8, so a limit counted in bytes would refuse the label.
  const std::string label = "µΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµΩµΩ";  // 24 characters

  // With the blanks around it the text has 27 characters; it passes only if it is trimmed before
  // its length is checked.
  const ActionResult set = app->labels().SetChannelLabel(2, "  " + label + " ");
  EXPECT_TRUE(set.OK) << set.Message;
  EXPECT_EQ(set.Code, "ok");

  EXPECT_EQ(test::modeOf(configPath()), 0600u);
  const std::string text = configText();
  EXPECT_TRUE(text.starts_with("# KORVEL configuration")) << text;
  // The comment is gone and the address below gains quotes because the file is generated anew, not
  // patched in place.
  EXPECT_EQ(text.find("hand-written comment"), std::string::npos);
  EXPECT_NE(text.find("  ip: \"127.0.0.1\"\n"), std::string::npos);
  EXPECT_NE(text.find("channel_labels: {1: \"VDD1\", 2: \"" + label + "\"}   # channel: name\n"),
            std::string::npos)
      << text;
  // In force is the file as read back, with the defaults the template wrote.
  EXPECT_EQ(app->config().get()->SMTP.PasswordEnv, "SCPI_SMTP_PASSWORD");
  EXPECT_EQ(app->labels().channelLabel(2), label);
  EXPECT_EQ(app->labels().channelTitle(2), "2 (" + label + ")");
  EXPECT_EQ(app->labels().channelTitle(3), "3");

  // The page learns the new label from the "profile" event.
  EXPECT_TRUE(events.waitFor("profile", [&](const std::vector<nlohmann::json>& all) {
    // The array counts from 0, so index 1 is channel 2. The predicate may see an empty list, hence
    // the test before back().
    return !all.empty() && all.back()["channels"][1]["label"] == label;
  }));
}

TEST_F(LabelFixture, AnEmptyLabelRemovesTheEntry) {
  start();
  ASSERT_TRUE(app->labels().SetChannelLabel(1, "").OK);
  // Channel 1 held the only label in kConfig, so the map is now empty and is written as {}.
  EXPECT_TRUE(app->config().get()->ChannelLabels.empty());
  EXPECT_NE(configText().find("\nchannel_labels: {}   # channel: name\n"), std::string::npos);
  EXPECT_EQ(app->labels().channelTitle(1), "1");
}

TEST_F(LabelFixture, TheHtmlTitleEscapesTheLabel) {
  start();
  ASSERT_TRUE(app->labels().SetChannelLabel(2, "<VDD&Q>").OK);
  // The label is kept as typed; escaping happens only when the HTML title is built.
  EXPECT_EQ(app->labels().channelTitle(2), "2 (<VDD&Q>)");
  EXPECT_EQ(app->labels().channelTitleHTML(2), "2 (&lt;VDD&amp;Q&gt;)");
}

TEST_F(LabelFixture, RefusedWhileTheFileWasUnusableAtStart) {
  start("timeout_ms: [1, 2]\n");
  const std::string before = configText();
  expectRefused(*app, app->labels().SetChannelLabel(1, "VDD"), "config_invalid",
                "config.yaml is invalid – please save in the Settings tab first. Only then can a "
                "label be stored.");
  EXPECT_EQ(configText(), before);
}

TEST_F(LabelFixture, AFailedWriteKeepsTheConfigurationInForce) {
  start();
  // A folder in the file's place: the rename of the new file onto it fails.
  fs::remove(configPath());
  // This turns config.yaml itself into a folder, which works only because the regular file was
  // removed just before.
  fs::create_directories(configPath() / "blocker");
  const ActionResult result = app->labels().SetChannelLabel(2, "VDDQ");
  EXPECT_EQ(result.Code, "write_failed");
  EXPECT_TRUE(result.Message.starts_with("Saving failed: ")) << result.Message;
  // The text after the prefix depends on the failure, so the result's own message serves as the
  // expected text for Errors and the notice.
  expectRefused(*app, result, "write_failed", result.Message);
  EXPECT_EQ(app->labels().channelLabel(2), "");
  EXPECT_EQ(app->labels().channelLabel(1), "VDD1");
}

}  // namespace
}  // namespace korvel
