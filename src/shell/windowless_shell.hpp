#pragma once
// The shell without a window: the page runs in any browser ("browser") or
// nobody looks at all ("none": tests, services).
//
// The page counts as loaded (domReady) when the first page connects to the
// event stream. In the browser shell the page shows the dialogs (see
// PageDialogs); in the headless shell every dialog fails at once. The window
// operations only remember the size they were given. The run ends with
// quit(), SIGINT or SIGTERM.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"
#include "shell/page_dialogs.hpp"
#include "shell/page_server.hpp"

namespace korvel {

struct WindowlessSettings {
  bool pageDialogs = true;  // false: headless, every dialog fails
  std::chrono::milliseconds dialogWait{std::chrono::seconds(120)};
};

class WindowlessShell final : public Shell {
 public:
  // With page dialogs, binds AnswerDialog in the bridge.
  WindowlessShell(Bridge& bridge, const ShellOptions& options, WindowlessSettings settings);

  // Starts the page server, calls startup, hands the page address to
  // announce, then waits until quit; stops the page server and calls
  // shutdown. Fails (before any hook) when the page server cannot start.
  [[nodiscard]] Status run(PageServer& server, const ShellHooks& hooks,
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
  Bridge& bridge_;
  const WindowlessSettings settings_;
  std::shared_ptr<PageDialogs> dialogs_;  // null when headless
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool quitting_ = false;
  bool pageArrived_ = false;
  WindowSize size_;
};

}  // namespace korvel
