/*
 * Checks that updateTimeoutInFile replaces the timeout number and leaves the rest of the file as
 * it was, and that the example configuration is valid, evenly laid out and loadable once written.
 * The file tests work in a fresh temporary directory, and most compare whole contents, so a stray
 * change to a comment, blank or line ending shows.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config/config_load.hpp"
#include "config/example_config.hpp"
#include "config/timeout_patch.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::modeOf;

TEST(UpdateTimeoutInFile, ChangesOnlyTheNumber) {
  struct Case {
    const char* before;
    int ms;
    const char* after;
  };
  // The cases cover a trailing comment, a line without blank or final newline, an indented line
  // with CRLF and a leading zero (0500 becomes 250), a repeated key where both live lines change
  // but the commented one does not, and a longer key that merely ends in timeout_ms.
  const Case cases[] = {
      {"demo: false\ntimeout_ms: 300   # measured\nchannels: 2\n", 1200,
       "demo: false\ntimeout_ms: 1200   # measured\nchannels: 2\n"},
      {"timeout_ms:300", 90, "timeout_ms:90"},
      {"x:\n    timeout_ms:  0500 # old\r\n", 250, "x:\n    timeout_ms:  250 # old\r\n"},
      {"timeout_ms: 1\n# timeout_ms: 2\ntimeout_ms: 3\n", 7,
       "timeout_ms: 7\n# timeout_ms: 2\ntimeout_ms: 7\n"},
      {"my_timeout_ms: 5\ntimeout_ms: 6\n", 8, "my_timeout_ms: 5\ntimeout_ms: 8\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto file = dir.write("config.yaml", c.before);
    ASSERT_TRUE(updateTimeoutInFile(file, c.ms)) << c.before;
    EXPECT_EQ(test::readFile(file), c.after);
  }
}

TEST(UpdateTimeoutInFile, MissingLineOrFileIsAnErrorAndChangesNothing) {
  test::TempDir dir;
  // Neither timeout line qualifies: the first is commented out and the second has no number to
  // replace.
  const std::string text = "demo: false\n# timeout_ms: 300\ntimeout_ms: soon\n";
  const auto file = dir.write("config.yaml", text);
  auto patched = updateTimeoutInFile(file, 900);
  ASSERT_FALSE(patched);
  EXPECT_EQ(patched.error().text(), "timeout_ms not found in config.yaml");
  EXPECT_EQ(test::readFile(file), text);

  auto missing = updateTimeoutInFile(dir / "gone.yaml", 900);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  // A failed patch must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(dir / "gone.yaml"));
}

// A config.yaml kept to its owner (it may hold the mail password) stays so.
TEST(UpdateTimeoutInFile, KeepsTheFilesPermissions) {
  // Two modes, because a writer that set one fixed mode could pass with a single one.
  for (unsigned mode : {0600u, 0644u}) {
    test::TempDir dir;
    const auto file = dir.write("config.yaml", "timeout_ms: 300\n");
    fs::permissions(file, static_cast<fs::perms>(mode));
    ASSERT_TRUE(updateTimeoutInFile(file, 400));
    EXPECT_EQ(modeOf(file), mode);
  }
}

TEST(ExampleConfig, IsAPlausibleConfigurationWithAlignedComments) {
  const std::string text(exampleConfigText());
  // Pins the exact length: an edit that changes the example's size needs this number changed too.
  EXPECT_EQ(text.size(), 763u);

  auto config = ParseConfig(text, "example");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_FALSE(config->Demo);
  EXPECT_EQ(config->Interface, "ETHERNET");
  EXPECT_EQ(config->SCPIConfigFile, "auto");
  EXPECT_EQ(config->Nickname, "My Power Supply");
  EXPECT_FALSE(config->Ethernet.IP.empty());
  EXPECT_EQ(config->Ethernet.Port, 5025);
  EXPECT_EQ(config->USB.Port, "COM3");
  EXPECT_EQ(config->SMTP.PasswordEnv, "SCPI_SMTP_PASSWORD");
  EXPECT_TRUE(config->SMTP.Recipients.empty());
  EXPECT_EQ(config->SanityCheck(), std::vector<std::string>{});

  // The comments after top-level values all start in one column.
  std::istringstream lines(text);
  std::string line;
  std::set<size_t> columns;
  while (std::getline(lines, line))
    if (!line.starts_with(" ") && line.find(" #") != std::string::npos)
      columns.insert(line.find('#'));
  // One entry means all comments agree; an empty set, with no comment found, fails as well.
  EXPECT_EQ(columns.size(), 1u);
}

TEST(ExampleConfig, IsWrittenReadableByAllAndLoadsBack) {
  test::TempDir dir;
  const auto file = dir / "config.yaml";
  ASSERT_TRUE(writeExampleConfig(file));
  EXPECT_EQ(test::readFile(file), exampleConfigText());
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(LoadConfig(file).value(), ParseConfig(exampleConfigText(), "example").value());
}

}  // namespace
}  // namespace korvel
