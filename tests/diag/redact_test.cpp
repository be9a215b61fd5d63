/*
 * Checks the masking of secrets in two stages. The first tests feed strings to the single
 * functions for free text, YAML, SCPI and the configuration, which recognise a secret by its key,
 * its command or the shape of an address. The last test runs a real DebugLogger, where values
 * registered in log.secrets() are masked as well, wherever they stand. It then searches the
 * finished file for each secret, both as written and with its messages joined.
 */
#include "diag/redact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "diag/debug_logger.hpp"
#include "diag/debug_snapshot.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::diag {
namespace {

// Input and expected output of one call, shared by the table tests below.
struct Case {
  std::string in;
  std::string out;
};

TEST(Redact, TextMasksTheValuesOfSecretKeysAndEmailAddresses) {
  const Case cases[] = {
      {"login with password=hunter2, retry", "login with password=***, retry"},
      {R"({"Password": "a b\"c", "x":1})", R"({"Password": ***, "x":1})"},
      {"token: 'abc def' next", "token: *** next"},
      {"API_KEY = k123;next", "API_KEY = ***;next"},
      {"pwd:x}", "pwd:***}"},
      {"secret: \"never closed", "secret: ***"},
      {"SMTP password set: true (via env/config, value hidden)",
       "SMTP password set: true (via env/config, value hidden)"},
      {"report sent to jane.doe+lab@mail.example.org and x@y.de",
       "report sent to ***@mail.example.org and ***@y.de"},
      {"no address@here and a@b.c", "no address@here and a@b.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactText(c.in), c.out) << c.in;
}

TEST(Redact, YamlMasksSecretKeysWithTheirContinuationLines) {
  // Indentation decides what still belongs to a secret. In "  - token: t1" the key starts at
  // column 4, so the line indented by 6 continues the value and is masked, while "other" at 4 is
  // the next key and stays.
  const std::string in =
      "name: PSU\n"
      "smtp_password: hunter2\n"
      "api-token:   \"abc\"   # comment\n"
      "# the secret: told in a comment\n"
      "password: |\n"
      "  block line one\n"
      "\n"
      "  block line two\n"
      "channels:\n"
      "  - token: t1\n"
      "      continued\n"
      "    other: keep\n"
      "contact: lab@example.com\n"
      "secret_file:\n";
  // Blank lines, indentation and keys survive, so the masked text has as many lines as the
  // original. A key without a value gets no mask, and a trailing comment disappears with its
  // value.
  const std::string out =
      "name: PSU\n"
      "smtp_password: ***\n"
      "api-token:   ***\n"
      "# the secret: ***\n"
      "password: ***\n"
      "  ***\n"
      "\n"
      "  ***\n"
      "channels:\n"
      "  - token: ***\n"
      "      ***\n"
      "    other: keep\n"
      "contact: ***@example.com\n"
      "secret_file:\n";
  EXPECT_EQ(redactYAML(in), out);
}

TEST(Redact, ScpiMasksWhatFollowsAPasswordHeader) {
  // Short and long forms count in upper or lower case, with or without a leading colon or star.
  // The value ends at a semicolon or line break, so "OUTP ON" after it stays. A query has nothing
  // to hide.
  const Case cases[] = {
      {">> SYST:PASS 1234", ">> SYST:PASS ***"},
      {":syst:sec:password \"a b\"", ":syst:sec:password ***"},
      {"VOLT 5;:SYST:PASSWD 99;OUTP ON", "VOLT 5;:SYST:PASSWD ***"},
      {"*PASSW\t7\nnext line", "*PASSW\t***\nnext line"},
      {"SYST:PASS?", "SYST:PASS?"},
      {"*IDN?", "*IDN?"},
      {"<< ok, mail to ops@lab.example.com", "<< ok, mail to ***@lab.example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSCPI(c.in), c.out) << c.in;
  // A query shows no secret itself, but its reply will. It is found behind a semicolon too; the
  // SCPI row of the last test shows what follows from it.
  EXPECT_TRUE(asksForPassword("SYST:PASS?"));
  EXPECT_TRUE(asksForPassword("*IDN?;:syst:sec:passw?"));
  EXPECT_FALSE(asksForPassword("SYST:PASS 1234"));
  EXPECT_FALSE(asksForPassword("*IDN?"));
}

TEST(Redact, EmailFieldsAndTheConfiguration) {
  const Case cases[] = {
      {"", ""}, {"  ", ""}, {"nobody", "***"}, {" x@y.org ", "***@y.org"}, {"a@b@c.de", "***@c.de"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskEmail(c.in), c.out) << c.in;

  Config config;
  config.SMTP.Password = "stored";
  config.SMTP.Sender = "lab.bot@example.com";
  config.SMTP.Recipients = {"a@example.com", "team"};
  // The masked form is a separate Config, so the program's own settings keep their values.
  const Config masked = redactConfig(config);
  EXPECT_EQ(masked.SMTP.Password, "***");
  EXPECT_EQ(masked.SMTP.Sender, "***@example.com");
  EXPECT_EQ(masked.SMTP.Recipients, (std::vector<std::string>{"***@example.com", "***"}));
  // An empty password stays empty, so the output still tells whether one is set.
  config.SMTP.Password.clear();
  EXPECT_EQ(redactConfig(config).SMTP.Password, "");
}

// The messages of a debug file joined without separators: a secret written
// in pieces shows up here whole.
std::string joinedMessages(const std::string& file) {
  std::string joined;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    // 33 blanks is the width of the prefix before a message, the mark of a following line. Other
    // lines are cut after the first "] ", and lines with neither are dropped. "env-Sec" and
    // "ret-4711" in two entries would join to "env-Secret-4711".
    const bool continuation = line.starts_with(std::string(33, ' '));
    if (continuation)
      joined += line.substr(33);
    else if (const auto at = line.find("] "); at != std::string::npos)
      joined += line.substr(at + 2);
  }
  return joined;
}

// Each row writes through its own logger, and the file is then checked for what must be missing
// and what must have stayed readable.
TEST(Redact, NoSecretTheProgramHoldsReachesTheDebugFile) {
  // Stays set for all rows, under the name a default Config uses, so maskSmtpPassword finds it
  // without further settings.
  const test::ScopedEnv env(std::string(kDefaultPasswordEnv), "env-Secret-4711");
  const std::string token = "0123456789abcdef0123456789abcdef";

  Config plain;
  plain.SMTP.Password = "cfg-Secret-0815";
  plain.SMTP.Sender = "lab.bot@example.com";
  plain.SMTP.Recipients = {"jane.doe@lab.example.org"};
  Config protectedForm = plain;
  protectedForm.SMTP.Password = "enc1:QmFzZTY0Q2lwaGVyVGV4dA==";
  Config escaped = plain;
  // Holds a quote and a backslash, the two characters that JSON and YAML write differently from
  // the raw value.
  escaped.SMTP.Password = R"(pa"ss\word-7)";

  struct Row {
    const char* what;
    std::function<void(DebugLogger&)> write;
    std::vector<std::string> secrets;
    std::vector<std::string> shown;
  };
  // The functions hold the configurations and the token by reference, so those must be declared
  // before the rows and outlive them.
  const std::vector<Row> rows = {
      {"mail password from config.yaml, snapshot and notice",
       [&](DebugLogger& log) {
         // Must come before the writes: in "535 rejected cfg-Secret-0815" no key gives the value
         // away, so only its registration can mask it.
         maskSmtpPassword(log.secrets(), plain.SMTP);
         writeConfigSnapshot(log, "start", plain);
         log.debug("NOTICE", "error smtp_auth: 535 rejected cfg-Secret-0815");
       },
       {"cfg-Secret-0815"},
       {"  password: ***\n", "rejected ***\n", "  password_env: SCPI_SMTP_PASSWORD"}},
      {"mail password from the environment",
       [&](DebugLogger& log) {
         maskSmtpPassword(log.secrets(), plain.SMTP);
         log.debug("NOTICE", "warn smtp: using env-Secret-4711 from the environment");
       },
       {"env-Secret-4711"},
       {"using *** from"}},
      {"mail password in its protected stored form",
       [&](DebugLogger& log) {
         // The stored form is masked like the password itself, and the row also looks for the part
         // after the prefix on its own.
         maskSmtpPassword(log.secrets(), protectedForm.SMTP);
         writeConfigSnapshot(log, "settings saved", protectedForm);
         log.debug("DEBUG", "stored as enc1:QmFzZTY0Q2lwaGVyVGV4dA== now");
       },
       {"enc1:QmFzZTY0Q2lwaGVyVGV4dA==", "QmFzZTY0Q2lwaGVyVGV4dA"},
       {"stored as *** now"}},
      {"mail password as JSON and YAML quote it",
       [&](DebugLogger& log) {
         // One registration must cover the raw value and its quoted form, in which the quote and
         // the backslash each get a backslash in front.
         maskSmtpPassword(log.secrets(), escaped.SMTP);
         writeFileSnapshot(log, "start", "ui_settings.json", R"({"note":"pa\"ss\\word-7"})");
         log.debug("CONN", R"(last error "pa\"ss\\word-7")");
         log.debug("DEBUG", R"(raw pa"ss\word-7)");
       },
       {R"(pa"ss\word-7)", R"(pa\"ss\\word-7)"},
       {R"({"note":"***"})"}},
      {"page token",
       [&](DebugLogger& log) {
         log.secrets().set("bridge.token", token);
         // "t" is not a secret key, so the token disappears only because it is registered.
         log.debug("INFO", "page: http://127.0.0.1:5173/?t=" + token);
         log.action("SaveUIPrefs", "{\"link\":\"/?t=" + token + "\"}");
       },
       {token},
       {"/?t=***"}},
      {"e-mail addresses and password lines of the preferences",
       [&](DebugLogger& log) {
         // Nothing is registered in this row; the masks come from keys and address shapes alone.
         writeConfigSnapshot(log, "start", Config{});
         writeConfigSnapshot(log, "start", plain);
         writeFileSnapshot(log, "start", "ui_settings.json",
                           R"({"lastMail":"x.y@example.de","smtpPassword":"ui-Secret"})");
         log.debug("NOTICE", "info mail_sent: report sent to jane.doe@lab.example.org");
       },
       {"lab.bot@", "jane.doe@", "x.y@", "ui-Secret"},
       {"sender: \"***@example.com\"", "***@lab.example.org", R"("smtpPassword":***)"}},
      {"SCPI traffic of a sequence and the console",
       [&](DebugLogger& log) {
         log.debug("SCPI", ">> SYST:PASS seq-Secret-1");
         log.debug("SCPI", ">> SYST:PASS?");
         // The query before it marks this reply as secret. After the next query comes a timeout,
         // which stays readable and does not use up the mark: the late reply is still masked
         // although *IDN? was sent in between. The reply after that is shown again.
         log.debug("SCPI", "<< reply-Secret-2");
         log.debug("SCPI", ">> :SYST:SEC:PASSWORD?");
         log.debug("SCPI", "<< ERR (timeout)");
         log.debug("SCPI", ">> *IDN?");
         log.debug("SCPI", "<< (late reply discarded) late-Secret-3");
         log.debug("SCPI", "<< KORVEL,PSU,1,2");
         log.action("ConsoleSend", "SYST:PASS console-Secret-4");
         log.action("TryProfileCommand", "ch=1 key=lock template=SYST:PASSW try-Secret-5");
       },
       {"seq-Secret-1", "reply-Secret-2", "late-Secret-3", "console-Secret-4", "try-Secret-5"},
       {">> SYST:PASS ***\n", "<< ***\n", "<< ERR (timeout)\n", "<< (late reply discarded) ***\n",
        "<< KORVEL,PSU,1,2\n", "ConsoleSend SYST:PASS ***\n"}},
      {"a secret cut in two by separate log calls",
       [&](DebugLogger& log) {
         maskSmtpPassword(log.secrets(), plain.SMTP);
         // The log can't know yet that the rest will follow, so the beginning of a known secret at
         // the end of an entry is masked too, and so is the rest at the start of the next.
         log.debug("DEBUG", "first half env-Sec");
         log.debug("DEBUG", "ret-4711 second half");
         // The hardest cut: a single letter, then everything else.
         log.debug("DEBUG", "e");
         log.debug("DEBUG", "nv-Secret-4711");
         log.debug("CONFIG", "password: \"cfg-Secret\n-0815\"");
       },
       {"env-Secret-4711", "cfg-Secret-0815"},
       {"first half ***\n", "*** second half\n"}},
      {"a secret in a profile comment or a multi-line value",
       [&](DebugLogger& log) {
         maskSmtpPassword(log.secrets(), plain.SMTP);
         log.secrets().set("bridge.token", token);
         // Mixes both ways of masking: registered values inside comments, and unregistered ones
         // found by their key, including a block over several lines. The harmless idn_match after
         // the block must survive, which shows that the masking ends with it.
         writeProfileSnapshot(log, "start", "Generic SCPI",
                              "name: Generic\n"
                              "# mail: cfg-Secret-0815 (do not commit)\n"
                              "# page " +
                                  token +
                                  "\n"
                                  "api_token: tok-Secret-5\n"
                                  "password: >-\n"
                                  "  block-Secret-6\n"
                                  "  more-Secret-7\n"
                                  "idn_match: \"(?i)generic\"\n");
       },
       {"cfg-Secret-0815", token, "tok-Secret-5", "block-Secret-6", "more-Secret-7"},
       {"# mail: *** (do not commit)", "api_token: ***", "idn_match: \"(?i)generic\""}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    DebugLoggerOptions options;
    options.dir = tmp / "logfiles";
    DebugLogger log(options);
    ASSERT_TRUE(log.Start([] { return std::string("KORVEL debug log"); }));
    // Taken while the log is running, for reading after the stop.
    const auto path = log.Path();
    row.write(log);
    // Closes the file before it is read, so the entries held in it are complete.
    log.Stop("end");
    const std::string file = test::readFile(path);
    const std::string joined = joinedMessages(file);
    // The second search catches a secret spread over entries or lines, which the first would miss.
    for (const auto& secret : row.secrets) {
      EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in\n" << file;
      EXPECT_EQ(joined.find(secret), std::string::npos) << secret << " pieced together in\n"
                                                        << file;
    }
    // Guards against a row passing because its entries were never written or were masked as a
    // whole.
    for (const auto& shown : row.shown)
      EXPECT_NE(file.find(shown), std::string::npos) << shown << " missing in\n" << file;
  }
}

}  // namespace
}  // namespace korvel::diag
