#pragma once
// The desktop window: a GTK window with a WebKitGTK view that loads the page
// from the loopback page server, native message and open-file dialogs, and
// the window operations. GTK runs on the thread that calls run(); every
// operation may be called from any thread and is carried out on that one
// (the caller waits for it). A dialog blocks only the thread that asked.
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "core/window_shell.hpp"
#include "platform/single_instance.hpp"
#include "shell/page_server.hpp"

namespace korvel {

class DesktopShell final : public Shell {
 public:
  explicit DesktopShell(const ShellOptions& options);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Opens the display, starts the page server, makes the window, calls
  // startup, hands the page address to announce, loads the page and runs
  // until the window closes, quit(), SIGINT or SIGTERM; then stops the page
  // server and calls shutdown. A later start's request (through instance,
  // when given) shows the window once startup has run. Fails, before any
  // hook, when no display can be opened or the page server cannot start.
  [[nodiscard]] Status run(PageServer& server, const ShellHooks& hooks, SingleInstance* instance,
                           const std::function<void(const std::string&)>& announce);

  [[nodiscard]] Result<std::string> showMessage(const MessageDialog& dialog) override;
  [[nodiscard]] Result<std::string> chooseFile(const OpenFileDialog& dialog) override;
  void setTitle(const std::string& title) override;
  void setSize(WindowSize size) override;
  WindowSize size() const override;
  void setMinSize(WindowSize size) override;
  void setAlwaysOnTop(bool onTop) override;
  void show() override;
  void quit() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel
