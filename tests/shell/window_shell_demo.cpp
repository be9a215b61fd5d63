// The desktop window for the window tests: window_shell_demo <instance id> <title>.
// Prints the page address, then one line per hook ("startup", "dom-ready",
// "before-close", "shutdown"), and binds operations that drive the window
// from a page call's thread.
#include <atomic>
#include <cstdio>
#include <string>

#include "shell/page_server.hpp"
#include "shell/run_shell.hpp"

namespace {

// Flushes after each line because stdout is usually block-buffered when it is a pipe, and a
// waiting reader would otherwise see nothing until exit.
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using korvel::arg;
  using nlohmann::json;
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_shell_demo <instance id> <title>\n");
    return 2;
  }
  // Null until the startup hook stores the running shell, so the operations below depend on
  // startup having run. It is atomic because the hook and the page calls may be on different
  // threads. Declared before the bridge, this and keepOpen outlive the operations that capture
  // them by reference.
  std::atomic<korvel::Shell*> shell{nullptr};
  std::atomic<bool> keepOpen{false};

  korvel::Bridge bridge;
  auto& ops = bridge.operations;
  ops.bind("SetTitle", [&](const json& a) {
    shell.load()->setTitle(arg<std::string>(a, 0, "title"));
    return json();
  });
  ops.bind("SetSize", [&](const json& a) {
    shell.load()->setSize({arg<int>(a, 0, "width"), arg<int>(a, 1, "height")});
    return json();
  });
  ops.bind("SetMinSize", [&](const json& a) {
    shell.load()->setMinSize({arg<int>(a, 0, "width"), arg<int>(a, 1, "height")});
    return json();
  });
  ops.bind("Size", [&](const json&) {
    const auto size = shell.load()->size();
    return json::array({size.width, size.height});
  });
  // A failed dialog is returned as an object with an "error" key instead of failing the call, so
  // the page can tell it from a chosen button. ChooseFile answers the same way.
  ops.bind("Ask", [&](const json& a) {
    auto answer = shell.load()->showMessage({.kind = korvel::DialogKind::Question,
                                             .title = arg<std::string>(a, 0, "title"),
                                             .message = "Choose one",
                                             .buttons = {"Yes", "No"},
                                             .defaultButton = arg<std::string>(a, 1, "default"),
                                             .cancelButton = "Dismissed"});
    return answer ? json{{"answer", *answer}} : json{{"error", answer.error().text()}};
  });
  ops.bind("ChooseFile", [&](const json& a) {
    auto path = shell.load()->chooseFile({.title = arg<std::string>(a, 0, "title"),
                                          .startFolder = arg<std::string>(a, 1, "folder"),
                                          .filters = {{"Device profiles", "*.yaml;*.yml"}}});
    return path ? json{{"path", *path}} : json{{"error", path.error().text()}};
  });
  // Sets what the beforeClose hook returns from then on, so a page can change the outcome of the
  // next attempt to close.
  ops.bind("KeepOpen", [&](const json& a) {
    keepOpen = arg<bool>(a, 0, "keep");
    return json();
  });
  ops.bind("Quit", [&](const json&) {
    shell.load()->quit();
    return json();
  });

  korvel::PageServer server(bridge);
  // Each hook prints its line as it runs, and startup stores the pointer before printing, so
  // whoever has read "startup" can rely on the shell being set.
  korvel::ShellHooks hooks{
      .startup =
          [&](korvel::Shell& s) {
            shell = &s;
            say("startup");
          },
      .domReady = [] { say("dom-ready"); },
      .beforeClose =
          [&] {
            say("before-close");
            return keepOpen.load();
          },
      .shutdown = [] { say("shutdown"); },
  };
  // The instance id is the first argument and the title the second, the reverse of their order in
  // this initializer.
  auto ran =
      korvel::runShell(korvel::ShellKind::Window, {.title = argv[2], .singleInstanceId = argv[1]},
                       bridge, server, hooks);
  // Errors go to stderr, which keeps stdout to the lines a reader expects. Status 1 means the run
  // failed, 2 a wrong argument count.
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().text().c_str());
    return 1;
  }
  return 0;
}
