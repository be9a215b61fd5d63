// The program: the application object bound to the page, carried by the
// shell chosen for this run.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "core/version.hpp"
#include "shell/page_server.hpp"
#include "shell/run_shell.hpp"
#include "shell/shell_kind.hpp"

int main() {
  using namespace korvel;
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
  PageServer server(bridge, serverOptions);

  ShellOptions options;
  options.title = fmt::format("Railmond - SCPI {}", kAppVersion);
  options.size = {1040, 760};
  options.minSize = {760, 600};
  options.singleInstanceId = "scpi-railmond";
  ShellHooks hooks;
  hooks.startup = [&](Shell& shell) { app->startup(shell); };
  hooks.domReady = [&] { app->domReady(); };
  hooks.beforeClose = [&] { return app->beforeClose(); };
  hooks.shutdown = [&] { app->shutdown(); };

  if (auto ran = runShell(*kind, options, bridge, server, hooks); !ran) return failed(ran.error());
  return 0;
}
