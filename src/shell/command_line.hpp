#pragma once
// The program's command line. Each option stands for one environment
// variable (--home KORVEL_HOME, --ui KORVEL_UI, --port KORVEL_PORT), so the
// rest of the program reads only the environment.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

struct CommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> home;
  std::optional<std::string> ui;
  std::optional<std::string> port;
};

// The options after the program name. Unknown options, missing or invalid
// values and stray arguments are Invalid errors naming the culprit.
[[nodiscard]] Result<CommandLine> parseCommandLine(std::span<const char* const> args);

// Sets the environment variables of the options given (before any thread runs).
void applyToEnvironment(const CommandLine& line);

// The text of --help.
std::string usageText(std::string_view version);

// Exit codes besides 0 and 1.
inline constexpr int kExitUsage = 2;           // a bad command line
inline constexpr int kExitAlreadyRunning = 3;  // another instance has this program folder

}  // namespace korvel
