#pragma once
// Which shell carries the page: a desktop window, any browser, or none.
#include "base/error.hpp"
#include "core/window_shell.hpp"

namespace korvel {

// The shell from the text of KORVEL_UI ("window", "browser" or "none").
// Unset or empty: the window when a display is available, else the browser.
// Anything else is an Invalid error.
[[nodiscard]] Result<ShellKind> shellKindSetting(const char* value, bool displayAvailable);

// The shell for this run, from KORVEL_UI and whether DISPLAY or
// WAYLAND_DISPLAY names a display.
[[nodiscard]] Result<ShellKind> chooseShellKind();

}  // namespace korvel
