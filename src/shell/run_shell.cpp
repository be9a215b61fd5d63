/*
 * Claims the single instance first, then runs either the window module or the windowless shell and
 * turns the outcome into a ShellRun. The claim sits in a local that outlives the shell, so it is
 * held for the whole run. When another instance holds it, neither shell is started.
 */
#include "shell/run_shell.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/single_instance.hpp"
#include "shell/window_plugin.hpp"
#include "shell/windowless_shell.hpp"

namespace korvel {
namespace {

void printAddress(const std::string& address) {
  std::fputs(address.c_str(), stdout);
  std::fputc('\n', stdout);
  // Stdout is fully buffered when it is a pipe, so without the flush a waiting parent would not
  // see the address yet.
  std::fflush(stdout);
}

}  // namespace

Result<ShellRun> runShell(ShellKind kind, const ShellOptions& options, Bridge& bridge,
                          PageServer& server, const ShellHooks& hooks) {
  std::unique_ptr<SingleInstance> instance;
  if (!options.singleInstanceId.empty()) {
    auto folder = SingleInstance::defaultFolder();
    if (!folder) return fail(folder.error());
    auto claimed = SingleInstance::claim(options.singleInstanceId, *folder);
    if (!claimed) return fail(claimed.error());
    if (!claimed->held) return ShellRun{true, std::move(claimed->runningAddress)};
    instance = std::move(claimed->held);
  }
  Status ran;
  if (kind == ShellKind::Window) {
    const std::function<void(const std::string&)> announce = printAddress;
    ran = runWindow({.options = options,
                     .server = server,
                     .hooks = hooks,
                     .instance = instance.get(),
                     .announce = announce,
                     .result = ok()});
  } else {
    WindowlessShell shell(bridge, options, {.pageDialogs = kind == ShellKind::Browser});
    ran = shell.run(server, hooks, [&instance](const std::string& address) {
      printAddress(address);
      // A later start is answered with this run's address, which is known only once the server has
      // started.
      if (instance) instance->onShowRequest([address] { return address; });
    });
  }
  if (!ran) return fail(ran.error());
  return ShellRun{};
}

}  // namespace korvel
