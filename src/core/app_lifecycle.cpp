// Start-up, page load, closing and shut-down of the application object.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "config/startup_config.hpp"
#include "core/app.hpp"
#include "profile/paths.hpp"
#include "profile/profile_files.hpp"

namespace korvel {

// Reads config.yaml, asking through the window's dialogs when needed. It runs inside startup after
// ctx_ is stored, because it dereferences the context and its status messages would otherwise be
// dropped.
Config App::loadConfigAtStart() {
  // The catalogue of the configured language is made only after this step,
  // so the first-start dialogs speak English.
  const auto english = tr();
  Shell& ctx = *context();
  FirstStartDialogs dialogs;
  dialogs.yesText = english->Tr("dialog.configmissing.yes");
  dialogs.askCreate = [&](const std::filesystem::path& path) -> std::optional<std::string> {
    MessageDialog dialog;
    dialog.kind = DialogKind::Question;
    dialog.title = english->Tr("dialog.configmissing.title");
    dialog.message = english->TrF("dialog.configmissing.message", path.string());
    dialog.buttons = {dialogs.yesText, english->Tr("dialog.configmissing.no")};
    dialog.defaultButton = dialogs.yesText;
    dialog.cancelButton = english->Tr("dialog.configmissing.no");
    auto answer = ctx.showMessage(dialog);
    // No answer from the dialog is passed on as nullopt, distinct from the text of a pressed
    // button.
    if (!answer) return std::nullopt;
    return *answer;
  };
  dialogs.showWriteError = [&](const Error& err) {
    MessageDialog dialog;
    dialog.kind = DialogKind::Error;
    dialog.title = english->Tr("dialog.configerror.title");
    dialog.message = english->TrF("dialog.configerror.message", err.text());
    (void)ctx.showMessage(dialog);
  };

  StartupConfig loaded = loadStartupConfig(resolvePath("config.yaml"), dialogs);
  if (!loaded.loadError.empty()) {
    {
      std::unique_lock lock(cfgMu_);
      // Kept for configLoadError, which the page can ask at any time; the notice below reports the
      // same problem.
      cfgErr_ = loaded.loadError;
    }
    notify("error", "config", english->TrF("config.notice.invalid", loaded.loadError));
  }
  if (!loaded.statusError.empty())
    emitStatus(english->TrF("status.configerror", loaded.statusError));
  // The explicit move is needed: a member of a local object is not moved on return by itself.
  return std::move(loaded.config);
}

void App::startup(Shell& ctx) {
  // Comes first, since emit and emitStatus do nothing without a context.
  ctx_.store(&ctx);
  setConfig(loadConfigAtStart());
  const Config cfg = config();

  {
    std::unique_lock lock(cfgMu_);
    nickname_ = cfg.Nickname;
  }
  // Replaces the English translator, so the texts from here on are in the configured language.
  tr_.store(std::make_shared<const Translator>(NewTranslator(cfg.Language)));
  if (!cfg.Nickname.empty()) ctx.setTitle(tr()->TrF("app.title.nickname", cfg.Nickname));

  // A timeout of zero or less becomes 1 ms.
  supply_.SetReadTimeout(std::max(1, cfg.TimeoutMs));
  // The configuration is read when the callback runs, so the notice shows the timeout in force
  // then.
  supply_.OnStale([this](const std::string&) {
    notify("warn", "stale", tr()->TrF("conn.stale", config().TimeoutMs));
  });

  // Migration, seeding and loading of profiles run in this order. A failure raises a notice and
  // start-up goes on; a migration that had nothing to do is silent.
  if (auto migrated = migrateDeviceDir(); !migrated)
    notify("error", "profile", tr()->TrF("profile.migrate.failed", migrated.error().text()));
  else if (*migrated)
    notify("info", "profile", tr()->TrF("profile.migrate.done", deviceDir().string()));

  if (auto seeded = ensureDeviceProfiles(); !seeded)
    notify("error", "profile",
           tr()->TrF("profile.seed.failed", deviceDir().string(), seeded.error().text()));
  else if (!seeded->empty())
    notify("info", "profile",
           tr()->TrF("profile.seed.done", static_cast<int>(seeded->size()), deviceDir().string()));

  // The identification reply is empty because no instrument has been asked yet.
  if (auto loaded = loadSCPIConfigFor(effectiveProfileSetting(), ""); !loaded)
    notify("error", "profile", tr()->TrF("status.configerror", loaded.error().text()));

  running = true;
  emitStatus(tr()->Tr("status.notconnected"));
  openStore(cfg.Demo);
  if (cfg.Demo) notify("warn", "demo", tr()->Tr("demo.notice"));
  for (const std::string& problem : cfg.SanityCheck()) {
    std::printf("config: %s\n", problem.c_str());
    notify("warn", "config", "config.yaml: " + problem);
  }
  std::fflush(stdout);

  // The loops start last, when translator, profile and store have been set up, because they run at
  // once on their own threads.
  if (superviseConnection_) forever("connection", [this] { connLoop(); });
  forever("monitoring", [this] { updateLoop(); });
}

// Nothing to ask yet when the page has loaded.
void App::domReady() {}

// Without a logging run the window closes at once. During one, only a clear yes closes it: a
// missing context, a failed dialog or any other answer keeps it open.
bool App::beforeClose() {
  if (!logging) return false;
  Shell* ctx = context();
  if (!ctx) return true;
  const auto t = tr();
  MessageDialog dialog;
  dialog.kind = DialogKind::Question;
  dialog.title = t->Tr("dialog.closewhilelogging.title");
  dialog.message = t->Tr("dialog.closewhilelogging.message");
  dialog.buttons = {t->Tr("dialog.closewhilelogging.yes"), t->Tr("dialog.closewhilelogging.no")};
  dialog.defaultButton = t->Tr("dialog.closewhilelogging.no");
  dialog.cancelButton = dialog.defaultButton;
  auto answer = ctx->showMessage(dialog);
  if (!answer || !dialogYes(*answer, "dialog.closewhilelogging.yes")) return true;
  std::function<void()> finish;
  {
    std::lock_guard lock(hooksMu_);
    finish = finishLogging_;
  }
  // Called without hooksMu_ held, and before false lets the window close, so the run is ended
  // first.
  if (finish) finish();
  return false;
}

// The order matters: quit is raised, the threads are joined, and only then are the supply and the
// store closed, so no loop is still using them.
void App::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    conn.stop();
    std::vector<std::jthread> loops;
    {
      std::lock_guard lock(loopsMu_);
      // Taken out under the lock but joined outside it, because a background task needs loopsMu_
      // to record its end and joining while holding it would deadlock.
      loops.swap(loops_);
    }
    loops.clear();  // joins: every loop ends at its next wait
    supply_.Close();
    std::shared_ptr<DataStore> store;
    {
      std::unique_lock lock(storeMu_);
      // From here db() returns null.
      store.swap(store_);
    }
    if (store) store->Close();
  });
}

}  // namespace korvel
