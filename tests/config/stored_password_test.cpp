// The SMTP password as config.yaml keeps it: protected for the user, or a
// plain value of an older file; one that does not open is an error that the
// plausibility check names, never an empty password.
#include "config/stored_password.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_load.hpp"
#include "config/config_render.hpp"
#include "platform/data_protection.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

// XDG_CONFIG_HOME plays the part of the user: another folder means another key. dir has to be
// declared first, because the initialiser of configHome uses it.
struct StoredPasswordTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv configHome{"XDG_CONFIG_HOME", (dir / "alice").string()};
  // Removed because the variable would win over the stored value and hide whether that value
  // opens.
  test::ScopedEnv variable{"SCPI_SMTP_PASSWORD", std::nullopt};

  // The name of the password variable is left empty, so SCPI_SMTP_PASSWORD is the one that is
  // looked up.
  static SMTPConfig account(std::string stored) {
    return {"mail.example", 587, "psu@lab.example", std::move(stored), "", {"me@lab.example"}};
  }
};

TEST_F(StoredPasswordTest, ProtectedValueSurvivesTheFileAndOpensForItsUser) {
  const std::string stored = protectPassword("pa:ss \"word\"").value();
  EXPECT_TRUE(isProtectedValue(stored));
  Config config;
  // Without an address the check at the end would report ethernet.ip and the list could not be
  // empty.
  config.Ethernet.IP = "10.0.0.1";
  config.SMTP = account(stored);
  config.ApplyDefaults();
  // Writing and reading must give back the protected text character by character, since a single
  // changed one makes it unusable, as the test of a damaged value shows.
  const auto reread = ParseConfig(renderConfigYAML(config), "config.yaml");
  ASSERT_TRUE(reread) << reread.error().text();
  EXPECT_EQ(reread->SMTP.Password, stored);
  EXPECT_EQ(reread->SMTP.ResolvePassword().value(), "pa:ss \"word\"");
  EXPECT_TRUE(reread->SanityCheck().empty());
}

TEST_F(StoredPasswordTest, PlainValueOfAnOlderFileIsUsedAsItIs) {
  const auto old = ParseConfig("smtp:\n  password: plain-old\n", "config.yaml");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->SMTP.ResolvePassword().value(), "plain-old");
  EXPECT_FALSE(std::filesystem::exists(dir / "alice")) << "a plain value needs no key";
}

TEST_F(StoredPasswordTest, ValueOfAnotherUserIsReportedAndNeverSentEmpty) {
  const std::string stored = protectPassword("secret").value();
  // The value was protected under alice; from here on the key is looked for under bob, where it
  // does not exist.
  test::ScopedEnv otherUser("XDG_CONFIG_HOME", (dir / "bob").string());
  Config config;
  config.Ethernet.IP = "10.0.0.1";
  config.SMTP = account(stored);
  config.ApplyDefaults();

  const auto password = config.SMTP.ResolvePassword();
  ASSERT_FALSE(password) << "opened as '" << *password << "'";
  const auto problems = config.SanityCheck();
  // Has to stop the test on another size, because problems[0] is read next.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("another user or on another machine"), std::string::npos)
      << problems[0];
  EXPECT_NE(problems[0].find("SCPI_SMTP_PASSWORD"), std::string::npos) << problems[0];

  // The variable still takes precedence over the stored value.
  test::ScopedEnv set("SCPI_SMTP_PASSWORD", "from-env");
  EXPECT_EQ(config.SMTP.ResolvePassword().value(), "from-env");
  // With the variable set, the stored value is not needed, so the fact that it cannot be opened is
  // no longer a problem.
  EXPECT_TRUE(config.SanityCheck().empty());
}

TEST_F(StoredPasswordTest, DamagedValueIsAnError) {
  std::string stored = protectPassword("secret").value();
  // Replaces one character and keeps the length. A fixed letter could happen to be the one already
  // there and change nothing, so an A becomes B and anything else becomes A.
  stored[stored.size() - 3] = stored[stored.size() - 3] == 'A' ? 'B' : 'A';
  const auto clear = revealStoredPassword(stored);
  ASSERT_FALSE(clear);
  EXPECT_NE(clear.error().text().find("damaged"), std::string::npos) << clear.error().text();
}

}  // namespace
}  // namespace korvel
