/*
 * Assembles the services around one shared context, connects them as listeners and observers, and
 * drives start-up, the close question and shut-down. The constructor only builds and wires; the
 * configuration, the store and the background loops come to life in startup, in that order.
 * Problems met on the way become notices or status texts, and start-up carries on with the
 * remaining steps. The loops and many callbacks hold a pointer to the App, so shutdown has to join
 * the loops before any member is destroyed.
 */
#include "app/app.hpp"

#include <algorithm>
#include <cstdio>

#include "config/startup_config.hpp"
#include "platform/paths.hpp"
#include "profile/profile_files.hpp"
#include "record/data_store.hpp"

namespace korvel {

// Members are initialised in the order the header declares them, whatever the order written here,
// so moving a declaration can hand a constructor a part that does not exist yet. options_ comes
// first because the clock, the tasks and the instrument take their settings from it; the parameter
// itself has been moved from by then.
App::App(Bridge& bridge, AppOptions options)
    : options_(std::move(options)),
      clock_(options_.now),
      events_(bridge.events),
      debugLog_({.dir = resolvePath("logfiles")}),
      notices_(events_, clock_, debugLog_),
      tasks_(notices_, options_.timeScale),
      instrument_(notices_, config_, debugLog_, options_.listPorts, *options_.resolver),
      ctx_{.notices = notices_,
           .events = events_,
           .texts = language_,
           .config = config_,
           .instrument = instrument_,
           .tasks = tasks_,
           .clock = clock_,
           .dialogs = shell_,
           .trail = debugLog_},
      profiles_(ctx_, instrument_),
      connection_(ctx_, instrument_, profiles_),
      program_(ctx_, shell_, options_.opener),
      setups_(ctx_),
      states_(instrument_),
      measurement_(ctx_, states_, connection_, store_),
      outputs_(ctx_, states_, measurement_, setups_),
      setpoints_(ctx_, states_, setups_),
      setupLink_(setpoints_, measurement_),
      deviceInfo_(ctx_, setups_),
      labels_(ctx_, deviceInfo_, setups_),
      logging_(ctx_, measurement_, states_, outputs_,
               {.deviceId = [this] { return connection_.deviceID(); },
                .channelTitle = [this](int ch) { return labels_.channelTitle(ch); },
                .setup = [this] { return runSetupOf(setups_.active().get()); }}),
      uiPrefs_(ctx_),
      compact_(ctx_, shell_),
      metrics_(ctx_, measurement_, connection_, labels_, store_,
               {.setValues = [this] { return setpoints_.GetChannelSetValues(); },
                .loggingRun = [this]() -> std::optional<RunProgress> {
                  // Without an active run the answer is empty, so the reader can tell that from a
                  // run whose progress is still zero.
                  const auto run = logging_.activeProgress();
                  if (!run) return std::nullopt;
                  return RunProgress{run->Progress / 100, run->EndMs};
                },
                .warningsActive =
                    [this] {
                      // warnings_ is declared after metrics_, so this callback must not run during
                      // construction; metrics_ is started only in startup. The count covers
                      // triggered warnings alone: three warnings with one triggered give 1.
                      const auto all = warnings_.GetWarnings();
                      return static_cast<int>(std::ranges::count_if(
                          all, [](const WarningResult& w) { return w.triggered; }));
                    }}),
      debug_(ctx_, debugLog_,
             {.connection = [this] { return connection_.GetConnectionState(); },
              .resource = [this] { return connection_.resourceString(); },
              .notices = [this] { return notices_.GetNotices(); },
              .openFolder = [this](const std::string& path) { return program_.openPath(path); },
              .started = std::chrono::system_clock::now()}),
      console_(ctx_, connection_),
      settings_(ctx_, {.connection = connection_,
                       .profiles = profiles_,
                       .program = program_,
                       .store = store_,
                       .listPorts = options_.listPorts,
                       .runActive =
                           [this] {
                             // The guard is asked for on each call because it is set only in the
                             // constructor body; a null guard counts as no run.
                             const RunGuard* run = measurement_.runGuard();
                             return run && run->runActive();
                           },
                       .switchData =
                           [this](bool demo) {
                             // The store is switched before the graph is emptied. If the other
                             // database cannot be opened, the graph is cleared all the same and
                             // the store is left without a database.
                             openStore(demo);
                             logging_.graph().clear();  // no chart mixes demo and real points
                           }}),
      editor_(ctx_, connection_, measurement_),
      graph_(ctx_, store_,
             {.lastStart = [this]() -> std::optional<SystemClock::time_point> {
                // The start stays at the clock's zero until a run starts.
                const auto start = logging_.logInfo().start;
                if (start == TimePoint{}) return std::nullopt;
                return start;
              },
              .active = [this] { return logging_.runActive(); }}),
      status_(ctx_),
      warnings_(ctx_) {
  // Every profile put in force compiles the remembered setup again.
  instrument_.listen(setups_);
  instrument_.listen(debug_);
  // Closes a cycle: setupLink_ is built on setpoints_ and measurement_, and setpoints_ already
  // needs setups_, so setups_ can get its link only once all of them exist.
  setups_.attach(setupLink_, deviceInfo_);
  profiles_.listen(deviceInfo_);
  connection_.listen(measurement_);
  // With superviseWarnings off, warnings_ hears nothing from the connection and startup leaves its
  // loop out, but it still listens to the instrument below.
  if (options_.superviseWarnings) connection_.listen(warnings_);
  instrument_.listen(warnings_);
  measurement_.addObserver(metrics_);
  measurement_.addObserver(logging_);
  // This makes logging_ the run that beforeClose and the settings ask about through
  // measurement_.runGuard().
  measurement_.setRunGuard(&logging_);
  config_.listen([this](const Config& cfg) { debug_.configChanged(cfg); });
}

App::~App() {
  // Runs before the members are torn down, as the loops use them through this. After an earlier
  // shutdown the call does nothing.
  shutdown();
}

// A new service that offers operations needs its own line here.
void App::bind(Operations& ops) {
  notices_.bind(ops);
  connection_.bind(ops);
  program_.bind(ops);
  measurement_.bind(ops);
  outputs_.bind(ops);
  setpoints_.bind(ops);
  setups_.bind(ops);
  deviceInfo_.bind(ops);
  labels_.bind(ops);
  logging_.bind(ops);
  uiPrefs_.bind(ops);
  compact_.bind(ops);
  debug_.bind(ops);
  console_.bind(ops);
  settings_.bind(ops);
  editor_.bind(ops);
  graph_.bind(ops);
  status_.bind(ops);
  warnings_.bind(ops);
}

// Puts the loaded configuration into config_ and also returns it for the rest of startup. The
// shell must be attached first, because the dialogs go through shell_.
Config App::loadConfigAtStart() {
  // The catalogue of the configured language is made only after this step,
  // so the first-start dialogs speak English.
  const auto english = language_.tr();
  FirstStartDialogs dialogs;
  dialogs.yesText = english->Tr("dialog.configmissing.yes");
  // Captures the locals by reference, so the callbacks in dialogs are good only while this
  // function runs. A dialog that yields no answer is passed on as an empty optional, distinct from
  // the text of either button.
  dialogs.askCreate = [&](const std::filesystem::path& path) -> std::optional<std::string> {
    MessageDialog dialog;
    dialog.kind = DialogKind::Question;
    dialog.title = english->Tr("dialog.configmissing.title");
    dialog.message = english->TrF("dialog.configmissing.message", path.string());
    dialog.buttons = {dialogs.yesText, english->Tr("dialog.configmissing.no")};
    dialog.defaultButton = dialogs.yesText;
    dialog.cancelButton = english->Tr("dialog.configmissing.no");
    auto answer = shell_.ask(dialog);
    if (!answer) return std::nullopt;
    return *answer;
  };
  dialogs.showWriteError = [&](const Error& err) {
    MessageDialog dialog;
    dialog.kind = DialogKind::Error;
    dialog.title = english->Tr("dialog.configerror.title");
    dialog.message = english->TrF("dialog.configerror.message", err.text());
    (void)shell_.ask(dialog);
  };

  // Two kinds of error can come back: loadError is kept in config_ and raised as a notice, while
  // statusError goes to the status line alone.
  StartupConfig loaded = loadStartupConfig(resolvePath("config.yaml"), dialogs);
  config_.setLoaded(loaded.config, loaded.loadError);
  if (!loaded.loadError.empty())
    notices_.notify(NoticeLevel::Error, "config",
                    english->TrF("config.notice.invalid", loaded.loadError));
  if (!loaded.statusError.empty())
    notices_.status(english->TrF("status.configerror", loaded.statusError));
  // The move comes last because config_ and the error texts above still read from loaded. Without
  // std::move a member of a local would be copied.
  return std::move(loaded.config);
}

// Reads the retention from config_, so the configuration must be loaded before the first call.
void App::openStore(bool demo) {
  auto opened = DataStore::open(dbPath(demo), config_.get()->DBRetentionMonths);
  if (!opened)
    notices_.notify(NoticeLevel::Error, "db",
                    language_.tr()->TrF("status.dberror", opened.error().text()));
  // A failed open replaces the store with null instead of keeping the previous one, so demo and
  // real measurements cannot end up in each other's database.
  store_.replace(opened ? std::move(*opened) : nullptr);
}

// The order matters: the shell is needed for the questions of loadConfigAtStart, the language
// comes from the configuration, and the loops start last, when the profile, the store and the
// settings they work with are in place.
void App::startup(Shell& shell) {
  shell_.attach(shell);
  events_.open();
  const Config cfg = loadConfigAtStart();
  program_.started(cfg);
  language_.use(cfg.Language);
  // Fetched after language_.use, so the texts below are in the configured language.
  const auto tr = language_.tr();
  if (!cfg.Nickname.empty()) shell.setTitle(tr->TrF("app.title.nickname", cfg.Nickname));

  session::PowerSupply& supply = instrument_.supply();
  // A timeout of zero or less becomes 1 ms; 500 stays 500.
  supply.SetReadTimeout(std::max(1, cfg.TimeoutMs));
  // Runs long after startup, so it fetches the language and the timeout afresh instead of
  // capturing tr and cfg, which would go out of date or out of scope.
  supply.OnStale([this](const std::string&) {
    notices_.notify(NoticeLevel::Warn, "stale",
                    language_.tr()->TrF("conn.stale", config_.get()->TimeoutMs));
  });

  // Three outcomes: an error gives an error notice, true reports the move, and false passes
  // silently because nothing was migrated.
  if (auto migrated = migrateDeviceDir(); !migrated)
    notices_.notify(NoticeLevel::Error, "profile",
                    tr->TrF("profile.migrate.failed", migrated.error().text()));
  else if (*migrated)
    notices_.notify(NoticeLevel::Info, "profile",
                    tr->TrF("profile.migrate.done", deviceDir().string()));

  setups_.seed();
  // On success the result lists what was seeded, and an empty list stays silent. Seeding comes
  // before profiles_.load, so the load finds the directory already filled.
  if (auto seeded = ensureDeviceProfiles(); !seeded)
    notices_.notify(NoticeLevel::Error, "profile",
                    tr->TrF("profile.seed.failed", deviceDir().string(), seeded.error().text()));
  else if (!seeded->empty())
    notices_.notify(
        NoticeLevel::Info, "profile",
        tr->TrF("profile.seed.done", static_cast<int>(seeded->size()), deviceDir().string()));

  if (auto loaded = profiles_.load(""); !loaded)
    notices_.notify(NoticeLevel::Error, "profile",
                    tr->TrF("status.configerror", loaded.error().text()));

  // Set before the monitoring loop starts, so its first pass already sees the chosen state.
  measurement_.setMonitoringQuietly(options_.monitorAtStart);
  notices_.status(tr->Tr("status.notconnected"));
  // Has to precede metrics_.start and the loops, which work with the store.
  openStore(cfg.Demo);
  if (cfg.Demo) notices_.notify(NoticeLevel::Warn, "demo", tr->Tr("demo.notice"));
  // Doubtful settings are reported but do not stop the start; each one goes to standard output and
  // to a notice.
  for (const std::string& problem : cfg.SanityCheck()) {
    std::printf("config: %s\n", problem.c_str());
    notices_.notify(NoticeLevel::Warn, "config", "config.yaml: " + problem);
  }
  // Standard output is usually block-buffered when it goes to a file or pipe, so without the flush
  // these lines could show up much later.
  std::fflush(stdout);
  metrics_.start();
  debug_.restoreAtStart();

  if (options_.superviseConnection)
    tasks_.forever("connection", [this](std::stop_token stop) { connection_.loop(stop); });
  // Started whatever monitorAtStart says: that option only sets the initial state, so monitoring
  // can be switched on later.
  tasks_.forever("monitoring", [this](std::stop_token stop) { measurement_.loop(stop); });
  if (options_.superviseWarnings)
    tasks_.forever("warnings", [this](std::stop_token stop) { warnings_.loop(stop); });
}

void App::domReady() {
  debug_.domReady();
}

// Asks only while a run is active; with no guard or no run the window closes at once.
bool App::beforeClose() {
  RunGuard* run = measurement_.runGuard();
  if (!run || !run->runActive()) return false;
  // With no shell there is nobody to ask, so the run is protected and the window stays open.
  if (!shell_.get()) return true;
  const auto t = language_.tr();
  MessageDialog dialog;
  dialog.kind = DialogKind::Question;
  dialog.title = t->Tr("dialog.closewhilelogging.title");
  dialog.message = t->Tr("dialog.closewhilelogging.message");
  dialog.buttons = {t->Tr("dialog.closewhilelogging.yes"), t->Tr("dialog.closewhilelogging.no")};
  // No is both the default and the cancel button, so dismissing the dialog or pressing Enter does
  // not end a run.
  dialog.defaultButton = t->Tr("dialog.closewhilelogging.no");
  dialog.cancelButton = dialog.defaultButton;
  auto answer = shell_.ask(dialog);
  // A failed dialog counts as a no: only a clear yes stops the run and lets the window close.
  if (!answer || !countsAsYes(*answer, t->Tr("dialog.closewhilelogging.yes"))) return true;
  run->stopRun();
  return false;
}

void App::shutdown() {
  // The shell and the destructor may both get here; call_once runs the steps a single time and
  // makes a concurrent caller wait until they are done.
  std::call_once(shutdownOnce_, [this] {
    // Stopped first, as its callbacks read services and the store that the following steps close.
    metrics_.stop();
    tasks_.stop();
    instrument_.supply().Close();
    tasks_.join();
    instrument_.supply().Close();
    // The store and the log writer close only after the join, because until then the monitoring
    // loop can still deliver measurements to them.
    store_.close();
    logging_.closeLogWriter();
    debug_.programEnd();
  });
}

}  // namespace korvel
