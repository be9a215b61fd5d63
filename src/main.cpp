// The program: the application object bound to the page, carried by the
// shell chosen for this run.
#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "core/version.hpp"
#include "platform/program_dir.hpp"
#include "platform/single_instance.hpp"
#include "shell/command_line.hpp"
#include "shell/page_server.hpp"
#include "shell/run_shell.hpp"
#include "shell/shell_kind.hpp"

int main(int argc, char** argv) {
  using namespace korvel;
  // One heap arena per core at most, before any thread starts: each thread
  // that allocates would otherwise get an arena of its own (up to eight per
  // core), and the page server alone has dozens of threads.
  mallopt(M_ARENA_MAX, 2);
  auto line = parseCommandLine({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
  if (!line) {
    std::fprintf(stderr, "korvel: %s\nTry 'korvel --help'.\n", line.error().text().c_str());
    return kExitUsage;
  }
  if (line->help) {
    std::fputs(usageText(kAppVersion).c_str(), stdout);
    return 0;
  }
  if (line->version) {
    std::printf("%s\n", std::string(kAppVersion).c_str());
    return 0;
  }
  applyToEnvironment(*line);

  Bridge bridge;
  auto app = std::make_unique<App>(bridge);
  app->bind(bridge.operations);

  const auto failed = [](const Error& err) {
    std::fprintf(stderr, "Error: %s\n", err.text().c_str());
    return 1;
  };
  auto kind = chooseShellKind();
  if (!kind) return failed(kind.error());
  auto port = pagePortSetting(std::getenv("KORVEL_PORT"));
  if (!port) return failed(port.error());
  PageServerOptions serverOptions;
  serverOptions.port = *port;
  serverOptions.tokenMade = [&app](const std::string& token) {
    app->debug().addSecret("page token", token);
  };
  PageServer server(bridge, serverOptions);

  ShellOptions options;
  options.title = fmt::format("Railmond - SCPI {}", kAppVersion);
  options.size = {1040, 760};
  options.minSize = {760, 600};
  options.singleInstanceId = instanceIdFor(exeDir());
  ShellHooks hooks;
  hooks.startup = [&](Shell& shell) { app->startup(shell); };
  hooks.domReady = [&] { app->domReady(); };
  hooks.beforeClose = [&] { return app->beforeClose(); };
  hooks.shutdown = [&] { app->shutdown(); };

  auto ran = runShell(*kind, options, bridge, server, hooks);
  if (!ran) return failed(ran.error());
  // The running window shows itself; without a window, say where it is.
  if (ran->alreadyRunning && *kind != ShellKind::Window) {
    std::fprintf(stderr, "KORVEL is already running for the program folder %s%s%s\n",
                 exeDir().c_str(), ran->runningAddress.empty() ? "" : ": ",
                 ran->runningAddress.c_str());
    return kExitAlreadyRunning;
  }
  return 0;
}
