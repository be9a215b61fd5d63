#pragma once
// The program's user interface from start to end: the shell of the kind
// chosen (see shell_kind.hpp) carries the page served by the page server.
#include <string>

#include "base/error.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"
#include "shell/page_server.hpp"

namespace korvel {

// Starts the page server (not started yet), calls the hooks in their order
// and returns when the shell has ended. Prints the page address (with its
// access token) as one line on stdout once startup has run.
//
// Every shell keeps one instance per user and singleInstanceId (one id per
// program folder, see instanceIdFor): a later start asks the running one to
// show its window and ends without starting anything, learning the running
// instance's page address.
//
// An error means the shell could not run (no display, the page server could
// not listen, the running instance did not answer); no hook ran then.
struct ShellRun {
  bool alreadyRunning = false;  // another instance holds the folder; nothing ran
  std::string runningAddress;   // its page address, when it told it
};
[[nodiscard]] Result<ShellRun> runShell(ShellKind kind, const ShellOptions& options, Bridge& bridge,
                                        PageServer& server, const ShellHooks& hooks);

}  // namespace korvel
