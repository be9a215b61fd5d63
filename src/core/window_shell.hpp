#pragma once
// The window shell as the application sees it: dialogs, the window's title,
// size and stacking, quitting, and the life-cycle hooks it calls. Three shells
// implement it: the desktop window (GTK + WebKitGTK), the browser shell (the
// page shows the dialogs) and the headless shell (every dialog fails).
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace korvel {

struct Bridge;

enum class DialogKind { Info, Warning, Error, Question };

struct MessageDialog {
  DialogKind kind = DialogKind::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // captions, in order; empty = one "OK"
  std::string defaultButton;         // caption of the default button
  std::string cancelButton;          // caption returned when the dialog is dismissed
};

struct FileFilter {
  std::string name;     // "Device profiles (*.yaml)"
  std::string pattern;  // "*.yaml;*.yml"
};

struct OpenFileDialog {
  std::string title;
  std::string startFolder;
  std::vector<FileFilter> filters;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The caption of the pressed button. An error when no dialog could be shown
  // or answered (headless, or no page answered in time).
  [[nodiscard]] virtual Result<std::string> showMessage(const MessageDialog& dialog) = 0;
  // The chosen file's path; an empty text when the user cancelled.
  [[nodiscard]] virtual Result<std::string> chooseFile(const OpenFileDialog& dialog) = 0;

  virtual void setTitle(const std::string& title) = 0;
  virtual void setSize(WindowSize size) = 0;
  virtual WindowSize size() const = 0;
  virtual void setMinSize(WindowSize size) = 0;
  virtual void setAlwaysOnTop(bool onTop) = 0;
  // Un-minimises, shows and raises the window.
  virtual void show() = 0;
  // Ends the shell's main loop; the shutdown hook runs after it.
  virtual void quit() = 0;
};

// Called by the shell on its own thread, in this order over a run.
struct ShellHooks {
  std::function<void(Shell&)> startup;  // window made; the shell outlives every later call
  std::function<void()> domReady;       // the page has loaded
  std::function<bool()> beforeClose;    // true keeps the window open
  std::function<void()> shutdown;       // the shell is ending
};

struct ShellOptions {
  std::string title;
  WindowSize size{1040, 760};
  WindowSize minSize{760, 600};
  std::string singleInstanceId;  // a second start only brings the first window forward
};

enum class ShellKind { Window, Browser, None };

}  // namespace korvel
