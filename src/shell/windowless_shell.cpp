/*
 * Runs the page server without a window: run() blocks on one condition variable while callbacks
 * report a page's arrival or the wish to quit through two flags under mu_. The flags only go from
 * false to true, so an event that comes before the wait is not lost. Dialogs go to the object
 * shared with the bridge, or fail when there is none.
 */
#include "shell/windowless_shell.hpp"

#include "shell/quit_signals.hpp"

namespace korvel {
namespace {

Error noDialogs() {
  return Error(ErrorKind::NotConnected, "no dialogs without a window or page (KORVEL_UI=none)");
}

}  // namespace

WindowlessShell::WindowlessShell(Bridge& bridge, const ShellOptions& options,
                                 WindowlessSettings settings)
    : bridge_(bridge), settings_(settings), size_(options.size) {
  if (settings_.pageDialogs) {
    dialogs_ = std::make_shared<PageDialogs>(bridge_.events, settings_.dialogWait);
    PageDialogs::bind(bridge_.operations, dialogs_);
  }
}

Status WindowlessShell::run(PageServer& server, const ShellHooks& hooks,
                            const std::function<void(const std::string&)>& announce) {
  // Installed before the server starts, so a signal during startup is remembered in quitting_ and
  // the wait below ends at once.
  auto signals = QuitSignals::install([this] { quit(); });
  if (!signals) return fail(signals.error());
  auto address = server.start();
  if (!address) return fail(address.error());

  if (hooks.startup) hooks.startup(*this);
  announce(*address);

  bridge_.events.onSubscribe([this] {
    {
      std::lock_guard lock(mu_);
      pageArrived_ = true;
    }
    cv_.notify_all();
  });
  // A page may have connected between server.start() and the subscription above; its arrival would
  // otherwise go unseen.
  if (bridge_.events.listeners() > 0) {
    std::lock_guard lock(mu_);
    pageArrived_ = true;
  }
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quitting_ || pageArrived_; });
    if (!quitting_) {
      // The hook runs unlocked because size(), setSize() and quit() take mu_ themselves.
      lock.unlock();
      if (hooks.domReady) hooks.domReady();
      lock.lock();
      cv_.wait(lock, [&] { return quitting_; });
    }
  }
  // The callback captures this, so it must not stay behind in the bridge after the run.
  bridge_.events.onSubscribe(nullptr);

  // Calls still running get their answers before the program goes away.
  server.stop();
  if (hooks.shutdown) hooks.shutdown();
  return ok();
}

Result<std::string> WindowlessShell::showMessage(const MessageDialog& dialog) {
  if (!dialogs_) return fail(noDialogs());
  return dialogs_->show(dialog);
}

Result<std::string> WindowlessShell::chooseFile(const OpenFileDialog& dialog) {
  if (!dialogs_) return fail(noDialogs());
  return dialogs_->show(dialog);
}

void WindowlessShell::setTitle(const std::string&) {}

void WindowlessShell::setSize(WindowSize size) {
  std::lock_guard lock(mu_);
  size_ = size;
}

WindowSize WindowlessShell::size() const {
  std::lock_guard lock(mu_);
  return size_;
}

void WindowlessShell::setMinSize(WindowSize) {}
void WindowlessShell::setAlwaysOnTop(bool) {}
void WindowlessShell::show() {}

void WindowlessShell::quit() {
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
  }
  cv_.notify_all();
  // A hook waiting for a page's answer must not hold up the end.
  if (dialogs_) dialogs_->close();
}

}  // namespace korvel
