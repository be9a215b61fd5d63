/*
 * Holds the state that the rest of the program shares and hands it out as snapshots: configuration
 * under cfgMu_, store under storeMu_, identification under idnMu_, profile and translator as
 * atomic pointers. Messages to the page pass through emit, which drops them until startup has
 * stored the context; notify also records them as notices. Threads are started by forever and
 * background, run under guarded, and are joined by shutdown.
 */
#include "core/app.hpp"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "config/startup_config.hpp"
#include "profile/paths.hpp"

namespace korvel {

App::App(Bridge& bridge, AppOptions options)
    : conn(options.now, options.timeScale),
      appStart(std::chrono::system_clock::now()),
      bridge_(bridge),
      supply_(options.listPorts),
      launcher_(options.opener),
      superviseConnection_(options.superviseConnection) {
  // These values hold until startup has read the configuration. The translator and profile are
  // stored here so that tr() and scpi() have an object to return from the start.
  supply_.SetReadTimeout(2000);
  tr_.store(std::make_shared<const Translator>(NewTranslator("en")));
  scpiPtr_.store(std::make_shared<const SCPIConfig>(DefaultSCPIConfig()));
  Config defaults;
  defaults.ApplyDefaults();
  cfg_ = std::move(defaults);
}

std::unique_ptr<App> NewApp(Bridge& bridge, AppOptions options) {
  auto app = std::make_unique<App>(bridge, std::move(options));
  // The plain pointer is enough: the App itself owns the function, so the function cannot outlive
  // it.
  app->setDeviceInfoSource([a = app.get()] { return nlohmann::json(a->GetDeviceInfo()); });
  return app;
}

// The threads must end before any member goes, since members declared after loops_, such as
// logCycle_, are destroyed before it. After an earlier shutdown this call does nothing.
App::~App() {
  shutdown();
}

Config App::config() const {
  std::shared_lock lock(cfgMu_);
  return cfg_;
}

void App::setConfig(Config cfg) {
  std::unique_lock lock(cfgMu_);
  cfg_ = std::move(cfg);
}

std::shared_ptr<const SCPIConfig> App::scpi() const {
  return scpiPtr_.load();
}

std::shared_ptr<const Translator> App::tr() const {
  return tr_.load();
}

// The returned pointer keeps the object alive even if openStore replaces it meanwhile. Null when
// no store is open.
std::shared_ptr<DataStore> App::db() const {
  std::shared_lock lock(storeMu_);
  return store_;
}

void App::openStore(bool demo) {
  std::shared_ptr<DataStore> fresh;
  if (auto opened = DataStore::open(dbPath(demo), config().DBRetentionMonths))
    fresh = std::move(*opened);
  else
    notify("error", "db", tr()->TrF("status.dberror", opened.error().text()));
  std::shared_ptr<DataStore> previous;
  {
    std::unique_lock lock(storeMu_);
    previous = std::exchange(store_, std::move(fresh));
  }
  // Closed outside the lock, so callers of db() do not wait for it. If opening failed, the old
  // store is closed all the same and store_ is left null.
  if (previous) previous->Close();
}

void App::emit(std::string_view name, const nlohmann::json& payload) {
  if (context()) bridge_.events.emit(name, payload);
}

void App::notify(std::string_view level, std::string_view code, std::string text) {
  auto stored = conn.addNotice(std::string(level), std::string(code), std::move(text));
  if (stored) emit("notice", *stored);
}

void App::emitStatus(std::string_view text) {
  if (!context()) return;
  emit("status-update", nlohmann::json{{"status", text}});
  constexpr std::string_view prefix = "Status: ";
  // Only the notice loses the prefix; the event above carries the full text.
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  notify("info", "status", std::string(text));
}

std::string App::cachedIDN() const {
  std::shared_lock lock(idnMu_);
  return idn_;
}

// Asks the instrument and trims the reply, so "\r\nHMP4040 \n" becomes "HMP4040". An empty reply
// or "ERR" counts as failure: idnOk turns false, but idn_ keeps the last good answer for
// cachedIDN.
std::string App::queryIDN() {
  if (supply_.Connected()) {
    std::string reply = supply_.Query(scpi()->ReadIDN);
    const auto first = reply.find_first_not_of(" \t\r\n");
    reply = first == std::string::npos
                ? std::string()
                : reply.substr(first, reply.find_last_not_of(" \t\r\n") - first + 1);
    if (!reply.empty() && reply != "ERR") {
      {
        std::unique_lock lock(idnMu_);
        idn_ = reply;
      }
      idnOk = true;
      return reply;
    }
  }
  idnOk = false;
  return {};
}

std::string App::deviceID() {
  if (auto cached = cachedIDN(); !cached.empty()) return cached;
  if (auto fresh = queryIDN(); !fresh.empty()) return fresh;
  return tr()->Tr("label.unknown");
}

std::string App::GetDeviceID() {
  std::string id = deviceID();
  // When deviceID answered from the cache, idnOk still tells the outcome of an earlier query.
  emit("connection-status", idnOk.load());
  return id;
}

std::string App::GetDeviceProfile() const {
  return scpi()->DisplayName();
}

void App::forever(std::string name, std::function<void()> loop) {
  std::lock_guard lock(loopsMu_);
  // Checked under loopsMu_: shutdown raises quit before it takes this lock, so a new thread is
  // either refused here or already in loops_ to be joined.
  if (conn.stopped()) return;
  loops_.emplace_back([this, name = std::move(name), loop = std::move(loop)] {
    for (;;) {
      guarded(name, loop);
      if (conn.waitForQuit(std::chrono::seconds(1))) return;
    }
  });
}

// An exception leaving a thread's function would end the whole program, so it is turned into a
// printed line and a notice here.
void App::guarded(const std::string& name, const std::function<void()>& fn) {
  std::string failure;
  try {
    fn();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (failure.empty()) return;
  std::printf("panic in %s: %s\n", name.c_str(), failure.c_str());
  std::fflush(stdout);
  notify("error", "internal", "internal error in " + name + ": " + failure);
}

void App::background(std::string name, std::function<void()> task) {
  std::lock_guard lock(loopsMu_);
  if (conn.stopped()) return;
  // Join the tasks that have ended, so a long run does not pile up threads.
  std::erase_if(loops_, [this](std::jthread& t) {
    // The id is removed along with the thread, because the system may give it to a later one. The
    // join is short: the task recorded its id as its last step and has released loopsMu_.
    if (!finishedTasks_.erase(t.get_id())) return false;
    t.join();
    return true;
  });
  loops_.emplace_back([this, name = std::move(name), task = std::move(task)] {
    guarded(name, task);
    std::lock_guard done(loopsMu_);
    finishedTasks_.insert(std::this_thread::get_id());
  });
}

bool App::dialogYes(std::string_view answer, std::string_view yesKey) const {
  return countsAsYes(answer, tr()->Tr(yesKey));
}

void App::setDeviceInfoSource(std::function<nlohmann::json()> source) {
  std::lock_guard lock(hooksMu_);
  deviceInfo_ = std::move(source);
}

void App::setFinishLogging(std::function<void()> finish) {
  std::lock_guard lock(hooksMu_);
  finishLogging_ = std::move(finish);
}

void App::emitProfile() {
  if (!context()) return;
  std::function<nlohmann::json()> source;
  {
    std::lock_guard lock(hooksMu_);
    // Copied out so that the source runs without hooksMu_ held.
    source = deviceInfo_;
  }
  if (source) emit("profile", source());
}

std::string App::ToggleMonitoring() {
  const bool on = !running.load();
  running = on;
  emitStatus(tr()->Tr(on ? "status.monitoring" : "status.stopped"));
  emit("monitoring-state", on);
  // The returned text is the button's next action, so switching on returns the "stop" label.
  return tr()->Tr(on ? "btn.stopmon" : "btn.startmon");
}

std::string App::GetNickname() const {
  std::shared_lock lock(cfgMu_);
  return nickname_;
}

std::string App::configLoadError() const {
  std::shared_lock lock(cfgMu_);
  return cfgErr_;
}

std::string App::GetLanguage() const {
  return tr()->lang();
}

nlohmann::json App::GetTranslations() const {
  return Map(tr().get());
}

}  // namespace korvel
