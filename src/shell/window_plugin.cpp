// The entry of the desktop window's module (see window_plugin.hpp).
#include "shell/window_plugin.hpp"

#include "shell/desktop_shell.hpp"

extern "C" [[gnu::visibility("default")]] void korvel_window_run(korvel::WindowRun& run) {
  korvel::DesktopShell shell(run.options);
  run.result = shell.run(run.server, run.hooks, run.instance, run.announce);
}
