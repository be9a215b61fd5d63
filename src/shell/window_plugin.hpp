#pragma once
// The desktop window lives in a module of its own that the program carries
// inside its executable and loads only when a window is asked for: GTK and
// WebKitGTK with everything they pull in would otherwise be mapped and
// relocated at every start, headless ones too (most of the start-up time
// and of the resident memory of a headless run).
#include <functional>
#include <string>

#include "base/error.hpp"
#include "core/window_shell.hpp"
#include "platform/single_instance.hpp"
#include "shell/page_server.hpp"

namespace korvel {

// What DesktopShell::run takes, handed across to the module.
struct WindowRun {
  const ShellOptions& options;
  PageServer& server;
  const ShellHooks& hooks;
  SingleInstance* instance;
  const std::function<void(const std::string&)>& announce;
  Status result;
};

// The module's one exported function: runs the desktop window and puts
// DesktopShell::run's outcome into run.result.
inline constexpr const char* kWindowEntry = "korvel_window_run";
using WindowEntry = void (*)(WindowRun& run);

// Loads the module and runs the window; an error when the module
// cannot be loaded (a missing GTK or WebKitGTK library) or the window fails.
[[nodiscard]] Status runWindow(WindowRun run);

}  // namespace korvel
