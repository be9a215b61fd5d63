#include "shell/run_shell.hpp"

#include <cstdio>
#include <memory>

#include "platform/single_instance.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/windowless_shell.hpp"

namespace korvel {
namespace {

void printAddress(const std::string& address) {
  std::fputs(address.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[nodiscard]] Status runWindow(const ShellOptions& options, PageServer& server,
                               const ShellHooks& hooks) {
  std::unique_ptr<SingleInstance> instance;
  if (!options.singleInstanceId.empty()) {
    auto folder = SingleInstance::defaultFolder();
    if (!folder) return fail(folder.error());
    auto claimed = SingleInstance::claim(options.singleInstanceId, *folder);
    if (!claimed) return fail(claimed.error());
    if (!*claimed) return ok();  // the running instance shows its window instead
    instance = std::move(*claimed);
  }
  DesktopShell shell(options);
  return shell.run(server, hooks, instance.get(), printAddress);
}

}  // namespace

Status runShell(ShellKind kind, const ShellOptions& options, Bridge& bridge, PageServer& server,
                const ShellHooks& hooks) {
  if (kind == ShellKind::Window) return runWindow(options, server, hooks);
  WindowlessShell shell(bridge, options, {.pageDialogs = kind == ShellKind::Browser});
  return shell.run(server, hooks, printAddress);
}

}  // namespace korvel
