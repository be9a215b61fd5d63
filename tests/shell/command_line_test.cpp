/*
 * Runs parseCommandLine on short argument lists without a program name and checks either the
 * fields it fills or the error it returns.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

Result<CommandLine> parse(std::vector<const char*> args) { return parseCommandLine(args); }

TEST(CommandLine, OptionsStandForTheEnvironmentVariables) {
  // A value may follow as the next argument or after an equals sign. The port stays text even
  // though its range is checked.
  auto line = parse({"--home", "/srv/bench2", "--ui=none", "--port", "8123"});
  ASSERT_TRUE(line.has_value()) << line.error().text();
  EXPECT_EQ(line->home, "/srv/bench2");
  EXPECT_EQ(line->ui, "none");
  EXPECT_EQ(line->port, "8123");
  EXPECT_FALSE(line->help || line->version);

  auto none = parse({});
  ASSERT_TRUE(none.has_value());
  // Options that were not given stay unset, so a caller can tell them from given ones.
  EXPECT_FALSE(none->home || none->ui || none->port || none->help || none->version);

  EXPECT_TRUE(parse({"-h"})->help);
  EXPECT_TRUE(parse({"--version"})->version);
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // An empty value after the equals sign is refused like a missing one, though --home words the
  // two differently. --version takes no value, so --version=2 is unknown as a whole.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--home"}, "--home needs a value"},
      {{"--home="}, "--home needs a folder"},
      {{"--ui", "kiosk"}, "--ui takes window, browser or none, not \"kiosk\""},
      {{"--ui="}, "--ui takes window, browser or none"},
      {{"--port", "70000"}, "--port takes a port number from 0 to 65535, not \"70000\""},
      {{"--port", "12ab"}, "--port takes a port number"},
      {{"--port="}, "--port takes a port number"},
      {{"--version=2"}, "unknown option --version=2"},
  };
  for (const auto& c : cases) {
    auto line = parse(c.args);
    ASSERT_FALSE(line.has_value()) << c.args.front();
    EXPECT_TRUE(line.error().is(ErrorKind::Invalid));
    // The table may hold just the start of a message, so it is searched for and not compared
    // whole.
    EXPECT_NE(line.error().text().find(c.says), std::string::npos) << line.error().text();
  }
}

}  // namespace
}  // namespace korvel
