/*
 * Checks which problems a Config reports about itself, where the mail password is taken from and
 * when a mail account counts as configured. The SanityCheck cases start from plausible(), change a
 * few fields and compare the whole list, so an additional problem or another order fails as well.
 * The password lookup reads environment variables, which belong to the whole process; the tests
 * that depend on it therefore set or remove both variables through ScopedEnv first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config.hpp"
#include "support/scoped_env.hpp"

namespace korvel {
namespace {

using Problems = std::vector<std::string>;

// A configured mail account with a stored password and a reachable instrument:
// no problems until a case breaks something.
Config plausible() {
  Config c;
  c.Interface = "ETHERNET";
  c.Ethernet.IP = "192.168.1.20";
  // Filled in although the interface is ETHERNET, so a case that switches to COM has to blank the
  // port itself to get a problem.
  c.COM.Port = "/dev/ttyUSB0";
  c.SMTP = {"mail.example", 587, "psu@example", "stored", "KORVEL_TEST_PW", {"me@example"}};
  return c;
}

// Only the chosen interface is examined, its problem comes first, and demo mode skips it
// altogether. A blank ethernet.ip or com.port counts as empty, but a blank usb.vid does not. The
// time-out limit is inclusive: 60000 passes and 60001 is reported.
TEST(SanityCheck, ReportsTheProblemsOfTheChosenInterfaceInOrder) {
  // Both variables are removed, since a password in the environment of the test run would hide the
  // problem that the empty password has to give.
  test::ScopedEnv pw("KORVEL_TEST_PW", std::nullopt);
  test::ScopedEnv defaultPw("SCPI_SMTP_PASSWORD", std::nullopt);
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    Problems expected;
  };
  const Case cases[] = {
      {"plausible", [](Config&) {}, {}},
      {"ethernet without ip", [](Config& c) { c.Ethernet.IP = " \t"; }, {"ethernet.ip is empty"}},
      {"com without port",
       [](Config& c) {
         c.Interface = "COM";
         c.COM.Port = "  ";
       },
       {"com.port is empty"}},
      {"usb with nothing to find it by",
       [](Config& c) {
         c.Interface = "USB";
         c.USB = {};
       },
       {"usb.vid/pid/port are all empty"}},
      {"usb with a blank vid counts as given (untrimmed)",
       [](Config& c) {
         c.Interface = "USB";
         c.USB.VID = " ";
       },
       {}},
      {"unknown interface", [](Config& c) { c.Interface = "FOO"; }, {"unknown interface FOO"}},
      {"demo ignores the interface",
       [](Config& c) {
         c.Demo = true;
         c.Interface = "FOO";
         c.Ethernet.IP.clear();
       },
       {}},
      {"no password anywhere, after the interface problem",
       [](Config& c) {
         c.Interface = "FOO";
         c.SMTP.Password.clear();
       },
       {"unknown interface FOO", "smtp password is empty (set SCPI_SMTP_PASSWORD)"}},
      {"a time-out above a minute, last",
       [](Config& c) {
         c.Interface = "FOO";
         c.TimeoutMs = 60001;
       },
       {"unknown interface FOO", "timeout_ms 60001 is above 60000"}},
      {"a time-out of a minute is plausible", [](Config& c) { c.TimeoutMs = 60000; }, {}},
      {"no password but no mail account either",
       [](Config& c) {
         c.SMTP.Password.clear();
         c.SMTP.Recipients.clear();
       },
       {}},
  };
  for (const auto& c : cases) {
    // A new Config for each case, because change() alters it in place.
    Config config = plausible();
    c.change(config);
    EXPECT_EQ(config.SanityCheck(), c.expected) << c.name;
  }
}

TEST(SanityCheck, PasswordFromTheNamedVariableRemovesTheProblem) {
  test::ScopedEnv defaultPw("SCPI_SMTP_PASSWORD", std::nullopt);
  Config config = plausible();
  config.SMTP.Password.clear();
  // The blanks around the name must be trimmed, otherwise the variable set below would not be
  // found.
  config.SMTP.PasswordEnv = " KORVEL_TEST_PW ";
  {
    // The same Config gives different results in the two blocks, so the variable has to be read at
    // the time of the check and not kept from an earlier call.
    test::ScopedEnv pw("KORVEL_TEST_PW", std::nullopt);
    EXPECT_EQ(config.SanityCheck(), Problems{"smtp password is empty (set SCPI_SMTP_PASSWORD)"});
  }
  {
    test::ScopedEnv pw("KORVEL_TEST_PW", "secret");
    EXPECT_EQ(config.SanityCheck(), Problems{});
  }
}

// A variable named in the file takes the place of the standard one. If the named one is empty or
// not set, the stored password is used and SCPI_SMTP_PASSWORD is not asked, which is why "other"
// is never expected. The standard variable counts only when the name is blank. The name is trimmed
// but the password is not: " spaced " keeps its blanks.
TEST(ResolvePassword, VariableWinsOverTheStoredValueWhenNotEmpty) {
  struct Case {
    const char* passwordEnv;  // as written in the file
    // nullopt is a variable that is not set, "" one that is set but empty; both must lead to the
    // same fallback.
    std::optional<std::string> named;
    std::optional<std::string> standard;  // SCPI_SMTP_PASSWORD
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {"KORVEL_TEST_PW", "from env", "other", "stored", "from env"},
      {"  KORVEL_TEST_PW  ", " spaced ", std::nullopt, "stored", " spaced "},
      {"KORVEL_TEST_PW", "", "other", "stored", "stored"},
      {"KORVEL_TEST_PW", std::nullopt, "other", "stored", "stored"},
      {"", std::nullopt, "standard", "stored", "standard"},
      {"  ", std::nullopt, std::nullopt, "stored", "stored"},
      {"", std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    test::ScopedEnv named("KORVEL_TEST_PW", c.named);
    test::ScopedEnv standard("SCPI_SMTP_PASSWORD", c.standard);
    SMTPConfig smtp;
    smtp.PasswordEnv = c.passwordEnv;
    smtp.Password = c.stored;
    EXPECT_EQ(smtp.ResolvePassword().value(), c.expected) << "'" << c.passwordEnv << "'";
  }
}

// The first row has port 0 and no password and still counts as configured. Server and sender are
// trimmed, so " " and a tab count as missing.
TEST(SMTPConfig, ConfiguredNeedsServerSenderAndARecipientButNoPassword) {
  struct Case {
    SMTPConfig smtp;
    bool configured;
  };
  const Case cases[] = {
      {{"mail.example", 0, "psu@example", "", "", {"me@example"}}, true},
      {{" ", 0, "psu@example", "pw", "", {"me@example"}}, false},
      {{"mail.example", 0, "\t", "pw", "", {"me@example"}}, false},
      {{"mail.example", 0, "psu@example", "pw", "", {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.smtp.Configured(), c.configured)
        << "'" << c.smtp.Server << "' '" << c.smtp.Sender << "' " << c.smtp.Recipients.size();
}

}  // namespace
}  // namespace korvel
