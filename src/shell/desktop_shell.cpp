/*
 * Runs a GTK window on the thread that calls run(); other threads use it by queuing closures into
 * the main loop. Window operations go through runOnGtk, and dialogs through runDialog, which opens
 * the widget there and then waits for its response or destroy handler. The mutex and condition
 * variable in Gate serve both kinds of waiter, and closing the gate releases them. The window
 * closing, quit() and the quit signals lead to endLoop, after which run() tears down in a fixed
 * order. Calls from other threads are refused until run() has opened the gate.
 */
#include "shell/desktop_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvel {
namespace {

// Whether the GTK thread takes calls from other threads. Shared with the
// calls queued in the main loop, so a call that is dispatched after the
// shell ended finds it closed and touches nothing.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};

// One closure on its way to the GTK thread. The waiting caller and the queued source each hold a
// reference, so whichever finishes last frees it.
struct Call {
  std::shared_ptr<Gate> gate;
  std::function<void()> fn;
  bool done = false;  // under gate->mu
};

// Runs in the main loop. The lock is released before fn runs, because fn may take the same mutex,
// as endLoop and the closure in runDialog do. Returning G_SOURCE_REMOVE makes the call run at most
// once; freeCall then drops the source's reference.
gboolean dispatchCall(gpointer data) {
  Call& call = **static_cast<std::shared_ptr<Call>*>(data);
  {
    std::lock_guard lock(call.gate->mu);
    if (!call.gate->open) return G_SOURCE_REMOVE;
  }
  call.fn();
  {
    std::lock_guard lock(call.gate->mu);
    call.done = true;
  }
  call.gate->cv.notify_all();
  return G_SOURCE_REMOVE;
}

void freeCall(gpointer data) {
  delete static_cast<std::shared_ptr<Call>*>(data);
}

GtkMessageType messageType(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info: return GTK_MESSAGE_INFO;
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    case DialogKind::Question: return GTK_MESSAGE_QUESTION;
  }
  return GTK_MESSAGE_INFO;
}

// Splits a filter's pattern text at semicolons, trims spaces and drops empty parts: "*.png;
// *.jpg;" gives "*.png" and "*.jpg". Text without a semicolon gives one pattern, since substr with
// npos takes the rest.
std::vector<std::string> splitPatterns(std::string_view text) {
  std::vector<std::string> patterns;
  while (!text.empty()) {
    const auto end = text.find(';');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) patterns.emplace_back(part);
  }
  return patterns;
}

Error windowClosed() {
  return Error(ErrorKind::NotConnected, "the window is closed");
}

}  // namespace

struct DesktopShell::Impl {
  // One open dialog. answer and finished are guarded by gate->mu.
  struct Dialog {
    Impl* owner = nullptr;
    GtkWidget* widget = nullptr;                            // GTK thread only
    std::function<std::string(GtkWidget*, int)> interpret;  // response → answer
    std::optional<std::string> answer;
    bool finished = false;  // answered, or destroyed without an answer
  };
  using DialogRef = std::shared_ptr<Dialog>;

  explicit Impl(const ShellOptions& o) : options(o) {}

  bool onGtkThread() const { return std::this_thread::get_id() == gtkThread; }
  // Runs fn on the GTK thread and waits for it; false when the GTK thread
  // no longer takes calls (fn did not run).
  bool runOnGtk(std::function<void()> fn);
  // Queues fn for the GTK thread without waiting.
  void postToGtk(std::function<void()> fn);

  void buildWindow();
  void present();
  // Ends the main loop (or, before it runs, keeps it from running), stops
  // taking calls and closes the open dialogs. GTK thread only; repeatable.
  void endLoop();
  [[nodiscard]] Result<std::string> runDialog(
      std::function<GtkWidget*()> build, std::function<std::string(GtkWidget*, int)> interpret);
  void openDialog(const DialogRef& dialog, GtkWidget* widget);
  GtkWindow* parent() const { return window ? GTK_WINDOW(window) : nullptr; }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static gboolean onQuitSignal(gpointer self);
  static void onDialogResponse(GtkDialog*, gint response, gpointer ref);
  static void onDialogDestroy(GtkWidget*, gpointer ref);

  const ShellOptions options;
  ShellHooks hooks;
  std::thread::id gtkThread;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // The fields below belong to the GTK thread.
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  // True only from just before gtk_main until endLoop, so gtk_main_quit is called once and only
  // for a loop that run() started.
  bool looping = false;
  bool quitRequested = false;
  bool pageLoaded = false;
  bool loadFailed = false;
  std::vector<DialogRef> dialogs;
};

// On the GTK thread itself fn runs directly, without looking at the gate; queuing and waiting
// there would stop the loop that has to dispatch the call.
bool DesktopShell::Impl::runOnGtk(std::function<void()> fn) {
  if (onGtkThread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<Call>(Call{gate, std::move(fn)});
  {
    std::lock_guard lock(gate->mu);
    if (!gate->open) return false;
  }
  // Never g_main_context_invoke: it runs fn right here when no thread is
  // running the loop at that moment.
  g_idle_add_full(G_PRIORITY_DEFAULT, dispatchCall, new std::shared_ptr<Call>(call), freeCall);
  std::unique_lock lock(gate->mu);
  // The gate can close between the check above and the dispatch. dispatchCall then drops the call
  // without setting done, so the wait must also end on a closed gate.
  gate->cv.wait(lock, [&] { return call->done || !gate->open; });
  return call->done;
}

void DesktopShell::Impl::postToGtk(std::function<void()> fn) {
  auto call = std::make_shared<Call>(Call{gate, std::move(fn)});
  g_idle_add_full(G_PRIORITY_DEFAULT, dispatchCall, new std::shared_ptr<Call>(call), freeCall);
}

void DesktopShell::Impl::buildWindow() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.size.width, options.size.height);
  gtk_widget_set_size_request(window, options.minSize.width, options.minSize.height);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), this);

  // Ephemeral: the page keeps nothing of its own on disk (its preferences
  // go through the backend), and two runs never share a cookie store.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
  gtk_container_add(GTK_CONTAINER(window), view);
}

void DesktopShell::Impl::present() {
  if (!window) return;
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
}

// The gate closes before the dialogs are destroyed, so waiting threads wake and no new call gets
// in. The dialogs are walked on a copy, because destroying one runs onDialogDestroy, which erases
// it from the list. The lock is released by then, since that handler takes it.
void DesktopShell::Impl::endLoop() {
  if (looping) {
    looping = false;
    gtk_main_quit();
  } else {
    quitRequested = true;
  }
  {
    std::lock_guard lock(gate->mu);
    gate->open = false;
  }
  gate->cv.notify_all();
  // Their destroy handlers mark them finished without an answer.
  for (auto open = dialogs; const auto& dialog : open) gtk_widget_destroy(dialog->widget);
}

// TRUE stops the close and keeps the window. FALSE, also when no hook is set, lets GTK destroy it,
// which leads to onDestroy.
gboolean DesktopShell::Impl::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& s = *static_cast<Impl*>(self);
  const bool keepOpen = s.hooks.beforeClose && s.hooks.beforeClose();
  return keepOpen ? TRUE : FALSE;
}

void DesktopShell::Impl::onDestroy(GtkWidget*, gpointer self) {
  auto& s = *static_cast<Impl*>(self);
  s.window = nullptr;
  s.view = nullptr;
  s.endLoop();
}

void DesktopShell::Impl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& s = *static_cast<Impl*>(self);
  // WebKit reports FINISHED after a failed load too, so the flag set by onLoadFailed keeps
  // domReady from running for it. STARTED clears the flag, so a later load that works still
  // counts.
  if (event == WEBKIT_LOAD_STARTED) s.loadFailed = false;
  if (event != WEBKIT_LOAD_FINISHED || s.loadFailed || s.pageLoaded) return;
  s.pageLoaded = true;
  if (s.hooks.domReady) s.hooks.domReady();
}

gboolean DesktopShell::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                          gpointer self) {
  static_cast<Impl*>(self)->loadFailed = true;
  return FALSE;  // the view shows its error page
}

// GLib calls this from the main loop and not in signal context, so endLoop may take the mutex. The
// source is kept because run() removes it by id at the end.
gboolean DesktopShell::Impl::onQuitSignal(gpointer self) {
  static_cast<Impl*>(self)->endLoop();
  return G_SOURCE_CONTINUE;
}

void DesktopShell::Impl::onDialogResponse(GtkDialog* widget, gint response, gpointer ref) {
  Dialog& dialog = **static_cast<DialogRef*>(ref);
  // Read before the widget is destroyed: the file chooser's answer comes from the widget itself.
  std::string answer = dialog.interpret(GTK_WIDGET(widget), response);
  {
    std::lock_guard lock(dialog.owner->gate->mu);
    dialog.answer = std::move(answer);
    dialog.finished = true;
  }
  dialog.owner->gate->cv.notify_all();
  gtk_widget_destroy(GTK_WIDGET(widget));
}

void DesktopShell::Impl::onDialogDestroy(GtkWidget*, gpointer ref) {
  Dialog& dialog = **static_cast<DialogRef*>(ref);
  Impl& s = *dialog.owner;
  {
    std::lock_guard lock(s.gate->mu);
    dialog.finished = true;
  }
  s.gate->cv.notify_all();
  dialog.widget = nullptr;
  std::erase_if(s.dialogs, [&](const DialogRef& d) { return d.get() == &dialog; });
}

// Each signal gets its own heap-allocated DialogRef, freed by GLib when the handler is
// disconnected, so a dialog outlives its list entry and the caller for as long as a handler can
// still run.
void DesktopShell::Impl::openDialog(const DialogRef& dialog, GtkWidget* widget) {
  dialog->widget = widget;
  auto connect = [&](const char* signal, GCallback handler) {
    g_signal_connect_data(
        widget, signal, handler, new DialogRef(dialog),
        [](gpointer data, GClosure*) { delete static_cast<DialogRef*>(data); }, GConnectFlags(0));
  };
  connect("response", G_CALLBACK(onDialogResponse));
  connect("destroy", G_CALLBACK(onDialogDestroy));
  dialogs.push_back(dialog);
  gtk_window_present(GTK_WINDOW(widget));
}

Result<std::string> DesktopShell::Impl::runDialog(
    std::function<GtkWidget*()> build, std::function<std::string(GtkWidget*, int)> interpret) {
  auto dialog = std::make_shared<Dialog>();
  dialog->owner = this;
  dialog->interpret = std::move(interpret);
  bool opened = false;
  const bool ran = runOnGtk([&] {
    {
      std::lock_guard lock(gate->mu);
      // Needed here because runOnGtk skips the gate when called on the GTK thread itself.
      if (!gate->open || !window) return;
    }
    openDialog(dialog, build());
    opened = true;
  });
  if (!ran || !opened) return fail(windowClosed());

  std::unique_lock lock(gate->mu);
  if (onGtkThread()) {
    // A hook's own dialog (say, before closing): keep the loop turning here
    // until it is answered.
    while (!dialog->finished) {
      // The handlers run inside this iteration and take the same mutex, so it must be free
      // meanwhile. endLoop destroys open dialogs, which sets finished and ends this loop too.
      lock.unlock();
      gtk_main_iteration();
      lock.lock();
    }
  } else {
    gate->cv.wait(lock, [&] { return dialog->finished || !gate->open; });
  }
  if (dialog->answer) return *dialog->answer;
  return fail(ErrorKind::NotConnected, "the window closed before the dialog was answered");
}

DesktopShell::DesktopShell(const ShellOptions& options) : impl_(std::make_unique<Impl>(options)) {}

DesktopShell::~DesktopShell() = default;

Status DesktopShell::run(PageServer& server, const ShellHooks& hooks, SingleInstance* instance,
                         const std::function<void(const std::string&)>& announce) {
  Impl& s = *impl_;
  // Before any other thread starts (page server, the hooks' loops).
  s.gtkThread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr))
    return fail(ErrorKind::NotConnected,
                "the window cannot open: no display (KORVEL_UI=browser shows the page in a "
                "web browser instead)");
  // GTK takes the user's locale for everything; numbers in files, replies
  // and records must keep the decimal point.
  std::setlocale(LC_NUMERIC, "C");
  auto address = server.start();
  if (!address) return fail(address.error());

  s.hooks = hooks;
  s.buildWindow();
  {
    // Opened before startup runs, so threads the hook starts may already queue calls; these wait
    // until the main loop turns.
    std::lock_guard lock(s.gate->mu);
    s.gate->open = true;
  }
  const guint onInt = g_unix_signal_add(SIGINT, Impl::onQuitSignal, &s);
  const guint onTerm = g_unix_signal_add(SIGTERM, Impl::onQuitSignal, &s);

  if (hooks.startup) hooks.startup(*this);
  // The request only posts, so whoever makes it gets the address without waiting for the GTK
  // thread. The callback refers to this shell and is therefore taken away again after the loop.
  if (instance)
    instance->onShowRequest([&s, shown = *address] {
      s.postToGtk([&s] { s.present(); });
      return shown;
    });
  announce(*address);
  // startup may already have quit or closed the window; the loop must not start then, as that quit
  // would be lost.
  if (s.window && !s.quitRequested) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(s.view), address->c_str());
    gtk_widget_show_all(s.window);
    s.looping = true;
    gtk_main();
  }
  // Also closes the gate when the main loop was never entered. It must come before server.stop():
  // a server thread waiting in runOnGtk or runDialog would otherwise wait for a loop that no
  // longer turns.
  s.endLoop();

  if (instance) instance->onShowRequest(nullptr);
  g_source_remove(onInt);
  g_source_remove(onTerm);
  // Calls still running get their answers before the program goes away.
  server.stop();
  if (hooks.shutdown) hooks.shutdown();
  // After quit() or a signal the window still exists. Destroying it calls endLoop once more, which
  // has nothing left to end.
  if (s.window) gtk_widget_destroy(s.window);
  return ok();
}

Result<std::string> DesktopShell::showMessage(const MessageDialog& d) {
  std::vector<std::string> buttons = d.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  auto build = [&, this]() -> GtkWidget* {
    // The message goes through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* widget =
        gtk_message_dialog_new(impl_->parent(), GTK_DIALOG_MODAL, messageType(d.kind),
                               GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), d.title.c_str());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      // A plain label: an underscore in a caption is no mnemonic.
      GtkWidget* button = gtk_button_new_with_label(buttons[i].c_str());
      gtk_widget_set_can_default(button, TRUE);  // else it cannot be the default response
      gtk_widget_show(button);
      // The response id is the button's index. GTK's own ids are negative, so the two never clash:
      // with buttons Yes and No, No answers 1 and yields "No", while closing the dialog answers -4
      // and yields cancelButton.
      gtk_dialog_add_action_widget(GTK_DIALOG(widget), button, static_cast<int>(i));
    }
    if (auto it = std::ranges::find(buttons, d.defaultButton); it != buttons.end()) {
      gtk_dialog_set_default_response(GTK_DIALOG(widget), static_cast<int>(it - buttons.begin()));
    }
    return widget;
  };
  auto interpret = [&](GtkWidget*, int response) {
    if (response >= 0 && static_cast<std::size_t>(response) < buttons.size())
      return buttons[response];
    return d.cancelButton;  // closed without a button
  };
  return impl_->runDialog(build, interpret);
}

Result<std::string> DesktopShell::chooseFile(const OpenFileDialog& d) {
  auto build = [&, this]() -> GtkWidget* {
    GtkWidget* widget = gtk_file_chooser_dialog_new(
        d.title.c_str(), impl_->parent(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    if (!d.startFolder.empty()) gtk_file_chooser_set_current_folder(chooser, d.startFolder.c_str());
    for (const auto& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pattern : splitPatterns(f.pattern))
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    return widget;
  };
  auto interpret = [](GtkWidget* widget, int response) {
    std::string path;
    if (response != GTK_RESPONSE_ACCEPT) return path;  // cancelled
    // Null when the choice has no local path; the answer is then empty, as for a cancel. The
    // string belongs to the caller, hence g_free.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget))) {
      path = name;
      g_free(name);
    }
    return path;
  };
  return impl_->runDialog(build, interpret);
}

void DesktopShell::setTitle(const std::string& title) {
  impl_->runOnGtk([&, this] {
    if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
  });
}

void DesktopShell::setSize(WindowSize size) {
  impl_->runOnGtk([&, this] {
    if (impl_->window)
      gtk_window_resize(GTK_WINDOW(impl_->window), std::max(size.width, 1),
                        std::max(size.height, 1));
  });
}

WindowSize DesktopShell::size() const {
  WindowSize size;
  impl_->runOnGtk([&, this] {
    if (impl_->window) gtk_window_get_size(GTK_WINDOW(impl_->window), &size.width, &size.height);
  });
  return size;
}

void DesktopShell::setMinSize(WindowSize size) {
  impl_->runOnGtk([&, this] {
    if (impl_->window) gtk_widget_set_size_request(impl_->window, size.width, size.height);
  });
}

void DesktopShell::setAlwaysOnTop(bool onTop) {
  impl_->runOnGtk([&, this] {
    if (impl_->window) gtk_window_set_keep_above(GTK_WINDOW(impl_->window), onTop);
  });
}

void DesktopShell::show() {
  impl_->runOnGtk([this] { impl_->present(); });
}

// From the startup hook this runs directly and sets quitRequested, so run() skips the main loop.
// Called before run() it does nothing, as the gate is still closed.
void DesktopShell::quit() {
  impl_->runOnGtk([this] { impl_->endLoop(); });
}

}  // namespace korvel
