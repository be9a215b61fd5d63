#pragma once
// The window shell as far as the services may reach it: set once start-up
// has run, and the Dialogs of the services.
#include <atomic>

#include "core/context.hpp"
#include "core/window_shell.hpp"

namespace korvel {

class ShellLink : public Dialogs {
 public:
  void attach(Shell& shell) { shell_.store(&shell); }
  // Null before start-up.
  Shell* get() const { return shell_.load(); }

  [[nodiscard]] Result<std::string> ask(const MessageDialog& dialog) override {
    Shell* shell = get();
    if (!shell) return fail(ErrorKind::Other, "no window to show a dialog in");
    return shell->showMessage(dialog);
  }
  Result<std::string> chooseFile(const OpenFileDialog& dialog) override {
    Shell* shell = get();
    if (!shell) return fail(ErrorKind::Other, "no window to show a dialog in");
    return shell->chooseFile(dialog);
  }

 private:
  std::atomic<Shell*> shell_{nullptr};
};

}  // namespace korvel
