// The per-user protection of a short secret: round trip, tamper detection,
// the key file's guard, values made under another key.
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::modeOf;

// The members are initialised in the order written here: keyFile is built from dir, and protection
// from keyFile. The folders cfg/korvel do not exist yet, so the first protect() has to create them
// as well as the key.
struct DataProtectionTest : ::testing::Test {
  test::TempDir dir;
  fs::path keyFile = dir / "cfg" / "korvel" / "secret.key";
  DataProtection protection{keyFile};
};

TEST_F(DataProtectionTest, RoundTripMakesAPrivateKeyOnceAndFreshValuesEachTime) {
  const std::vector<std::string> secrets = {"s3cret", "pass with blanks  ", "äöü€ \"quoted\" \\",
                                            std::string(300, 'x'), "korvel-protected:v1:"};
  std::set<std::string> values;
  for (const std::string& secret : secrets) {
    const auto value = protection.protect(secret);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_TRUE(isProtectedValue(*value));
    // The search starts behind the prefix, because a secret that resembles the prefix would
    // otherwise be found there and fail the check.
    EXPECT_EQ(value->find(secret, kProtectedPrefix.size()), std::string::npos);
    const auto clear = protection.unprotect(*value);
    ASSERT_TRUE(clear) << clear.error().text();
    EXPECT_EQ(*clear, secret);
    values.insert(*value);
    // The same secret again gives another value (a fresh nonce each time).
    values.insert(protection.protect(secret).value());
  }
  // The set drops duplicates: five secrets protected twice must leave ten values, and one repeated
  // value would leave nine.
  EXPECT_EQ(values.size(), 2 * secrets.size());
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  // Nothing but the key is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile.parent_path()), {}), 1);
}

TEST_F(DataProtectionTest, EveryChangedCharacterIsDetectedNeverAWrongSecret) {
  const std::string secret = "correct horse";
  const std::string value = protection.protect(secret).value();
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t at = kProtectedPrefix.size(); at < value.size(); ++at) {
    // Padding is not part of the alphabet, so the lookup below would find nothing for it.
    if (value[at] == '=') continue;
    // Two replacements per position: a near one and a far one in the alphabet.
    const std::size_t was = alphabet.find(value[at]);
    ASSERT_NE(was, std::string_view::npos);
    // Modulo 64, step 1 changes at least the lowest of a character's six bits and step 32 just the
    // highest: 'A' becomes 'B' and 'g', and '/' wraps around to 'A' for step 1. In the last
    // character before padding the low bits carry no data, so a change there must be refused even
    // though the decoded bytes could be the same.
    for (std::size_t step : {1u, 32u}) {
      std::string changed = value;
      changed[at] = alphabet[(was + step) % alphabet.size()];
      const auto clear = protection.unprotect(changed);
      // The message may use *clear because it is evaluated only when the assertion fails, that is,
      // when there is a value.
      ASSERT_FALSE(clear) << "changed at " << at << " still opened as '" << *clear << "'";
    }
  }
  // Damage to the length and form: one base64 group missing, one too many, surplus padding, a
  // short stump, no data at all, and characters outside the alphabet.
  for (const std::string& broken :
       {value.substr(0, value.size() - 4), value + "AAAA", value + "=", value.substr(0, 30),
        std::string(kProtectedPrefix), std::string(kProtectedPrefix) + "not base64!"}) {
    const auto clear = protection.unprotect(broken);
    ASSERT_FALSE(clear) << broken;
    EXPECT_TRUE(clear.error().is(ErrorKind::Invalid) || clear.error().is(ErrorKind::Permission))
        << clear.error().text();
  }
}

TEST_F(DataProtectionTest, KeyFileOthersCouldUseIsRefused) {
  // Made first, while the key file still has its own mode, so that a key exists and a valid value
  // is at hand.
  const std::string value = protection.protect("pw").value();
  struct Case {
    unsigned mode;
    bool usable;
  };
  // One read bit for the group or for others is enough to refuse the key. Mode 0400 stays usable
  // even for protect(), since an existing key is read and not written again.
  for (const Case c : {Case{0644, false}, Case{0640, false}, Case{0604, false}, Case{0660, false},
                       Case{0400, true}, Case{0600, true}}) {
    SCOPED_TRACE(c.mode);
    fs::permissions(keyFile, static_cast<fs::perms>(c.mode));
    const auto clear = protection.unprotect(value);
    const auto again = protection.protect("pw");
    EXPECT_EQ(clear.has_value(), c.usable);
    EXPECT_EQ(again.has_value(), c.usable);
    if (!c.usable) {
      EXPECT_TRUE(clear.error().is(ErrorKind::Permission));
      // The message has to name the file and the mode it needs, so the user can put it right.
      EXPECT_NE(clear.error().text().find(keyFile.string()), std::string::npos)
          << clear.error().text();
      EXPECT_NE(clear.error().text().find("0600"), std::string::npos) << clear.error().text();
    }
  }
  // Back to a good mode, so the refusals that follow come from the owner, the link or the length
  // and not from the mode.
  fs::permissions(keyFile, static_cast<fs::perms>(0600));
  // A key that belongs to someone else, a link in its place, a short key.
  if (::geteuid() == 0) {
    // Giving a file away needs root, hence the condition. Root could read the file anyway, so the
    // refusal has to come from a check of the owner.
    ASSERT_EQ(::chown(keyFile.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(protection.unprotect(value));
    ASSERT_EQ(::chown(keyFile.c_str(), 0, 0), 0);
  }
  // The link leads to the very key that made the value, with a good mode and owner; the link
  // itself is the reason for the refusal.
  const fs::path real = dir / "elsewhere.key";
  fs::rename(keyFile, real);
  fs::create_symlink(real, keyFile);
  EXPECT_FALSE(protection.unprotect(value));
  fs::remove(keyFile);
  fs::rename(real, keyFile);
  // The counter-check: with the real file back in place the value opens again, so the key was not
  // damaged by the steps above.
  ASSERT_TRUE(protection.unprotect(value));
  // Half of the 32 bytes a key has. protect() must report this rather than work with a short key.
  fs::resize_file(keyFile, 16);
  EXPECT_FALSE(protection.protect("pw"));
}

TEST_F(DataProtectionTest, ValueOfAnotherKeyOrUserIsReportedAsSuch) {
  const std::string value = protection.protect("pw").value();
  const DataProtection otherUser(dir / "other" / "korvel" / "secret.key");
  // The key is made by the first protect(); without this call otherUser would be the same case as
  // noKeyYet.
  ASSERT_TRUE(otherUser.protect("theirs"));  // has a key of its own
  const DataProtection noKeyYet(dir / "fresh" / "korvel" / "secret.key");
  for (const DataProtection* reader : {&otherUser, &noKeyYet}) {
    const auto clear = reader->unprotect(value);
    ASSERT_FALSE(clear);
    EXPECT_TRUE(clear.error().is(ErrorKind::Permission));
    EXPECT_NE(clear.error().text().find("another user or on another machine"), std::string::npos)
        << clear.error().text();
  }
  EXPECT_FALSE(fs::exists(dir / "fresh")) << "reading never makes a key";
}

TEST_F(DataProtectionTest, WritersRacingForTheFirstKeyAgreeOnOne) {
  // Sized before the threads start: each one writes to its own string, so the vector needs no lock
  // and its elements do not move.
  std::vector<std::string> values(6);
  {
    // The jthreads join at the end of this block, so the values are complete before they are read
    // below.
    std::vector<std::jthread> writers;
    for (std::string& value : values)
      writers.emplace_back([&] { value = protection.protect("shared").value_or(""); });
  }
  // Reading uses the one key now in the file. A writer that had gone on with a key of its own
  // would have left a value that does not open here.
  for (const std::string& value : values) {
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(protection.unprotect(value).value_or("?"), "shared");
  }
}

TEST(UserKeyFile, FollowsTheConfigurationFolderOfTheUser) {
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(userKeyFile(), fs::path("/srv/cfg/korvel/secret.key"));
  }
  test::ScopedEnv home("HOME", "/home/lab");
  // Unset, empty and relative values are treated alike: the folder falls back to .config under
  // HOME.
  for (const std::optional<std::string>& unusable :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative/cfg"}}) {
    test::ScopedEnv config("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(userKeyFile(), fs::path("/home/lab/.config/korvel/secret.key"));
  }
}

}  // namespace
}  // namespace korvel
