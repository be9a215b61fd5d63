/*
 * Reads the options into a CommandLine and, in a separate step, hands them on as environment
 * variables. Parsing changes nothing outside its result and stops at the first error, so a bad
 * command line leaves the environment untouched. Values are checked with the same functions that
 * interpret the settings, but kept as the text given.
 */
#include "shell/command_line.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "shell/page_server.hpp"
#include "shell/shell_kind.hpp"

namespace korvel {
namespace {

// "--name=value" or "--name value"; the value of an option that takes one.
Result<std::string> optionValue(std::string_view name, std::string_view inlineValue,
                                bool hasInline, std::span<const char* const> args,
                                std::size_t& i) {
  // An inline value counts even when empty, so "--home=" reaches the caller's own check instead of
  // taking the next argument.
  if (hasInline) return std::string(inlineValue);
  if (i + 1 >= args.size()) return fail(ErrorKind::Invalid, fmt::format("{} needs a value", name));
  // Moves the caller's index onto the value, so the loop does not read it as an argument: for
  // "--port 8080" at index 0, i becomes 1 and the loop goes on at 2.
  return std::string(args[++i]);
}

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const char* const> args) {
  CommandLine line;
  // Options may come in any order, and a repeated one overwrites the earlier value. Parsing goes
  // on after --help and --version, so a later mistake is still an error.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::string_view inlineValue;
    const auto eq = arg.find('=');
    // Only long options are split, and at the first "=": "--home=/a=b" gives the value "/a=b".
    const bool hasInline = arg.starts_with("--") && eq != std::string_view::npos;
    if (hasInline) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // These take no value: "--help=x" falls through to the unknown options.
    if ((name == "--help" || name == "-h") && !hasInline) {
      line.help = true;
    } else if (name == "--version" && !hasInline) {
      line.version = true;
    } else if (name == "--home" || name == "--ui" || name == "--port") {
      auto value = optionValue(name, inlineValue, hasInline, args, i);
      if (!value) return fail(value.error());
      if (name == "--home") {
        if (value->empty()) return fail(ErrorKind::Invalid, "--home needs a folder");
        line.home = *value;
      } else if (name == "--ui") {
        // The display does not matter here: only the word is checked.
        if (value->empty() || !shellKindSetting(value->c_str(), true))
          return fail(ErrorKind::Invalid,
                      fmt::format("--ui takes window, browser or none, not \"{}\"", *value));
        line.ui = *value;
      } else {
        // Port 0 is a valid result, so the test is whether a port was found, not its value. Empty
        // text is refused separately.
        if (auto port = pagePortSetting(value->c_str()); !port || value->empty())
          return fail(ErrorKind::Invalid,
                      fmt::format("--port takes a port number from 0 to 65535, not \"{}\"",
                                  *value));
        line.port = *value;
      }
    } else if (name.starts_with("-")) {
      return fail(ErrorKind::Invalid, fmt::format("unknown option {}", arg));
    } else {
      return fail(ErrorKind::Invalid, fmt::format("unexpected argument \"{}\"", arg));
    }
  }
  return line;
}

// The final 1 overwrites an inherited variable, so an option wins over the environment; without
// the option the variable stays as it was. setenv must not run while another thread reads the
// environment.
void applyToEnvironment(const CommandLine& line) {
  if (line.home) ::setenv("KORVEL_HOME", line.home->c_str(), 1);
  if (line.ui) ::setenv("KORVEL_UI", line.ui->c_str(), 1);
  if (line.port) ::setenv("KORVEL_PORT", line.port->c_str(), 1);
}

// The exit codes come from the constants, so the help text follows when they change.
std::string usageText(std::string_view version) {
  return fmt::format(
      "KORVEL {} - monitor and control a programmable DC power supply over SCPI\n"
      "\n"
      "Usage: korvel [options]\n"
      "\n"
      "Options:\n"
      "  --home DIR     program folder for config.yaml, the database, profiles and logs\n"
      "                 (default: the executable's folder, or ~/.local/share/korvel for an\n"
      "                 installed program; environment: KORVEL_HOME)\n"
      "  --ui KIND      window (desktop window), browser (print the page address to open\n"
      "                 in any browser) or none (headless); environment: KORVEL_UI\n"
      "  --port N       port of the loopback page server, 0 for any free port;\n"
      "                 environment: KORVEL_PORT\n"
      "  --version      print the version and exit\n"
      "  -h, --help     print this help and exit\n"
      "\n"
      "One instance runs per program folder: a second start with the same folder brings\n"
      "the first window forward, or without a window names the running instance's page\n"
      "address and exits with code {}. A bad command line exits with code {}.\n",
      version, kExitAlreadyRunning, kExitUsage);
}

}  // namespace korvel
