#pragma once
// The one object of the program: it owns the transport, the configuration,
// the active device profile, the connection supervision and the background
// loops, and it is the only object the page talks to (bound operations and
// events through the Bridge).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/action_result.hpp"
#include "core/conn_manager.hpp"
#include "core/error.hpp"
#include "core/launcher.hpp"
#include "core/notice.hpp"
#include "i18n/translator.hpp"
#include "measure/device_info.hpp"
#include "measure/graph_buffer.hpp"
#include "measure/outputs.hpp"
#include "measure/readings.hpp"
#include "measure/setpoints.hpp"
#include "profile/channel_tx.hpp"
#include "profile/scpi_config.hpp"
#include "record/data_store.hpp"
#include "session/power_supply.hpp"
#include "shell/bridge.hpp"
#include "shell/window_shell.hpp"
#include "sim/sim_device.hpp"

namespace korvel {

inline constexpr std::string_view kAppVersion = "8.0.0";
// The profile of the simulated instrument when the setting is "auto".
inline constexpr std::string_view kDemoProfile = "SCPI_HMP4040.yaml";

// The error of an instrument that accepts the connection but never answers *IDN?.
extern const Error errNoIDN;

// How the App reaches the world beyond its own fields; tests swap these.
struct AppOptions {
  NowMs now = systemNowMs;          // wall clock of notices and the connection record
  double timeScale = 1.0;           // every wait of the loops lasts its time times this
  std::string opener = "xdg-open";  // the default-application launcher
  session::PortLister listPorts = [] { return listSerialPorts(); };
  // False leaves the connection loop unstarted (tests that look only at start-up).
  bool superviseConnection = true;
};

class App {
 public:
  App(Bridge& bridge, AppOptions options = {});
  ~App();  // ends the loops if shutdown has not run
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- life-cycle hooks of the window shell ---
  void startup(Shell& ctx);
  void domReady();
  bool beforeClose();  // true keeps the window open
  void shutdown();

  // --- services for the other parts ---
  Config config() const;
  void setConfig(Config cfg);
  std::shared_ptr<const SCPIConfig> scpi() const;  // never null
  int numChannels() const { return channelsN.load(); }
  Status loadSCPIConfigFor(std::string_view setting, std::string_view idnReply);
  void applyProfile(const SCPIConfig& profile);
  Status connectDevice();
  void openStore(bool demo);
  std::shared_ptr<DataStore> db() const;
  void emitStatus(std::string_view text);
  std::string cachedIDN() const;
  std::string queryIDN();
  std::string deviceID();
  // Runs loop on a thread of its own, restarted 1 s after it returns or
  // throws, until quit is raised.
  void forever(std::string name, std::function<void()> loop);
  // Runs task once on a thread of its own under the same guard as forever
  // (a failure becomes a notice; no restart). Joined by shutdown at the latest.
  void background(std::string name, std::function<void()> task);
  bool dialogYes(std::string_view answer, std::string_view yesKey) const;
  Status openPath(const std::string& path);
  void notify(std::string_view level, std::string_view code, std::string text);
  // Emits an event, but only once startup has stored the context.
  void emit(std::string_view name, const nlohmann::json& payload);
  std::shared_ptr<const Translator> tr() const;
  session::PowerSupply& supply() { return supply_; }
  // The "profile" event carries the device summary; its maker is installed
  // by the part that builds it. Without one, no "profile" event is sent.
  void setDeviceInfoSource(std::function<nlohmann::json()> source);
  // Ends a running logging run as cancelled by the user (installed by the
  // logging part).
  void setFinishLogging(std::function<void()> finish);

  // --- connection supervision ---
  void connLoop();
  Status connectAndIdentify();
  std::string identify();
  void markAlive();
  void markFailed();
  void Reconnect();
  std::vector<Notice> GetNotices() const;
  ConnectionInfo GetConnectionState() const;
  std::string resourceString() const;
  void emitConnection();
  void emitProfile();

  // --- bound operations of the application object ---
  std::string GetDeviceProfile() const;
  std::string GetDeviceID();
  std::string ToggleMonitoring();
  void ExitApp();
  std::string ShowDialog(const std::string& title, const std::string& message,
                         const std::string& button);
  void OpenLink(const std::string& link);
  std::string OpenHelpFile();
  std::string GetAboutIcon() const;
  std::string GetLanguage() const;
  std::string GetNickname() const;
  // Why config.yaml was not usable at start; empty when it was.
  std::string configLoadError() const;
  nlohmann::json GetTranslations() const;

  // --- channel output states ---
  // Runs fn as one uninterrupted transaction on channel ch (nothing without a
  // connection). fn must only use the chTx.
  void onChannel(const SCPIConfig& profile, int ch, const std::function<void(chTx&)>& fn);
  // The reply to tmpl on channel ch; "ERR" without a connection or on failure.
  std::string queryOn(const SCPIConfig& profile, int ch, std::string_view tmpl);
  struct OutputState {
    bool on = false;
    bool known = false;
  };
  OutputState readOutputState(const SCPIConfig& profile, int ch);
  void refreshChannelStates(const SCPIConfig& profile);
  std::map<int, bool> GetChannelStates();
  bool ToggleChannel(int ch);

  // --- outputs and setpoints ---
  ActionResult SetOutput(int ch, bool on);
  ActionResult AllOutputsOff();
  ActionResult AllOutputsOn();
  // Switches the channels of each step in order (only those in allowed, when
  // given), each in a transaction of its own, and pauses WaitMs after each
  // step. Failures do not stop the sequence.
  void switchSequence(const std::vector<seqStep>& steps, bool on,
                      const std::set<int>* allowed = nullptr);
  ActionResult ApplySetpoint(const ChannelSettings& request);
  std::string SendChannelSettings(const ChannelSettings& request);
  std::vector<ChannelSetValue> GetChannelSetValues();
  // Checks every value against the limits before anything is sent, then sets
  // and verifies them in one transaction. The problems found; empty means
  // success. A message meant to stand alone starts with "!".
  std::vector<std::string> applySettings(const ChannelSettings& request);

  // --- device information and labels ---
  DeviceInfo GetDeviceInfo() const;
  // The stored page preferences as JSON text; "{}" when missing or invalid.
  std::string GetUIPrefs() const;
  // Stores text when it is valid JSON of at most 64 KiB.
  bool SaveUIPrefs(const std::string& text);
  // Shrinks the window to width × height (clamped) and keeps it on top when
  // asked, or gives back the size it had before.
  void SetCompactMode(bool on, int width, int height, bool onTop);
  // The channel's label, or empty.
  std::string channelLabel(int ch) const;
  // "2 (VDDQ)", or just "2" without a label; the HTML form escapes the label.
  std::string channelTitle(int ch) const;
  std::string channelTitleHTML(int ch) const;
  ActionResult SetChannelLabel(int ch, const std::string& label);
  // Writes cfg as the whole config.yaml (owner-only) and puts the file as it
  // reads back in force. The caller holds the configuration write lock.
  Status writeConfigLocked(const Config& cfg);
  std::atomic<bool> compact{false};  // the window is in compact mode
  std::mutex compactMu;              // one window switch at a time
  int normalW = 0, normalH = 0;      // window size before compact mode

  // Binds every operation above to its name.
  void registerOperations(Operations& ops);

  connManager conn;
  std::atomic<bool> running{false};
  std::atomic<bool> logging{false};
  std::atomic<bool> profilePending{false};
  std::atomic<int> channelsN{3};
  std::atomic<int> failStreak{0};
  std::atomic<bool> healthPaused{false};
  std::atomic<bool> idnOk{false};
  const std::chrono::system_clock::time_point appStart;
  // Last known output state of each channel, and whether it was ever read or set.
  mutable std::shared_mutex stateMu;
  std::map<int, bool> channelOn;
  std::map<int, bool> channelKnown;

 private:
  Shell* context() const { return ctx_.load(); }
  std::string effectiveProfileSetting() const;
  void changeConn(const std::function<void(ConnectionInfo&)>& change);
  void reprofile(std::string_view idnReply, bool emitAlways);
  void probe(std::chrono::steady_clock::time_point& lastProbe);
  void startupSteps();
  // Runs fn, turning an internal failure into the notice "internal".
  void guarded(const std::string& name, const std::function<void()>& fn);
  Config loadConfigAtStart();

  Bridge& bridge_;
  std::atomic<Shell*> ctx_{nullptr};
  session::PowerSupply supply_;
  std::atomic<std::shared_ptr<const Translator>> tr_;

  mutable std::shared_mutex cfgMu_;
  Config cfg_;
  std::string cfgErr_;
  std::string nickname_;
  std::mutex cfgWriteMu_;

  std::atomic<std::shared_ptr<const SCPIConfig>> scpiPtr_;
  std::mutex profileMu_;

  mutable std::shared_mutex idnMu_;
  std::string idn_;

  std::once_flag simOnce_;
  std::shared_ptr<sim::SimDevice> sim_;  // made once per run, on the first demo connect

  mutable std::shared_mutex storeMu_;
  std::shared_ptr<DataStore> store_;

  std::mutex hooksMu_;
  std::function<nlohmann::json()> deviceInfo_;
  std::function<void()> finishLogging_;

  Launcher launcher_;
  const bool superviseConnection_;
  std::mutex loopsMu_;
  std::vector<std::jthread> loops_;
  std::set<std::thread::id> finishedTasks_;  // background tasks that ended, not yet joined
  std::once_flag shutdownOnce_;

  // --- measurement cycle ---
 public:
  // Sleeps the update interval, then runs one cycle while monitoring is on
  // and the instrument is connected and identified; returns on quit.
  void updateLoop();
  // One cycle over every channel: readings, database rows, "channel-update"
  // and "measurement" events, health report. Empty without a connection.
  std::vector<ChannelReading> measureOnce();
  void appendGraphPoint(int ch, std::chrono::system_clock::time_point time, double voltage,
                        double current);
  InstrumentState GetInstrumentState();
  // Emits "measurement" with the instrument state.
  void emitInstrumentState();
  // Switches monitoring and returns the state in force: switching off is
  // refused during a logging run.
  bool SetMonitoring(bool on);
  // Writes a cycle into the running logging run and advances its progress;
  // installed by the logging part, called after each cycle during a run.
  void setLogCycle(std::function<void(const std::vector<ChannelReading>&)> log);

  // The last cycle that got an answer, and the cycle count.
  mutable std::shared_mutex readMu;
  std::vector<ChannelReading> lastReadings;
  std::int64_t lastReadTimeMs = 0;  // its start, Unix ms; 0 before the first
  std::int64_t lastCycleMs = 0;     // duration of the last cycle, answered or not
  std::int64_t cycleCount = 0;
  GraphBuffer graphData;  // live chart buffer of the running logging run

 private:
  std::function<void(const std::vector<ChannelReading>&)> logCycle_;  // under hooksMu_
};

// The class of a connection error for the page: "timeout", "not_connected",
// "no_idn", "refused", "unreachable", "port_busy", "port_missing", "io", or
// empty for no error.
std::string classifyError(const Error* err);

// The wait before the next attempt after the n-th failure of a series (from 0).
std::chrono::seconds backoffDelay(int n);

// Makes the application object with the generic profile and English texts.
std::unique_ptr<App> NewApp(Bridge& bridge, AppOptions options = {});

}  // namespace korvel
