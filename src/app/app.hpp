#pragma once
// The composition root: builds the program's parts in dependency order,
// wires them together, binds their operations and runs start-up and
// shut-down for the window shell. Behaviour lives in the services; the
// accessors below are for the shells' wiring and for tests.
#include <mutex>
#include <string>

#include "core/bridge.hpp"
#include "core/clock.hpp"
#include "core/config_file.hpp"
#include "core/connection_service.hpp"
#include "core/instrument_link.hpp"
#include "core/language.hpp"
#include "core/notice_board.hpp"
#include "core/page_events.hpp"
#include "core/profile_chooser.hpp"
#include "core/program_service.hpp"
#include "core/shell_link.hpp"
#include "core/store_link.hpp"
#include "core/task_runner.hpp"
#include "core/window_shell.hpp"
#include "diag/console_service.hpp"
#include "diag/debug_logger.hpp"
#include "diag/debug_service.hpp"
#include "editor/editor_service.hpp"
#include "graph/graph_service.hpp"
#include "logging/logging_service.hpp"
#include "measure/channel_states.hpp"
#include "measure/device_info.hpp"
#include "measure/measurement.hpp"
#include "measure/outputs.hpp"
#include "measure/setpoints.hpp"
#include "measure/setup_link.hpp"
#include "metrics/metrics_service.hpp"
#include "platform/serial_ports.hpp"
#include "settings/settings_service.hpp"
#include "setup/labels_service.hpp"
#include "setup/setup_service.hpp"
#include "ui/compact_window.hpp"
#include "ui/ui_prefs.hpp"
#include "warnings/status_service.hpp"
#include "warnings/warnings_service.hpp"

namespace korvel {

// How the App reaches the world beyond its own parts; tests swap these.
struct AppOptions {
  NowMs now = systemNowMs;          // wall clock of notices and the connection record
  double timeScale = 1.0;           // every wait of the loops lasts its time times this
  std::string opener = "xdg-open";  // the default-application launcher
  session::PortLister listPorts = [] { return listSerialPorts(); };
  session::NameResolver* resolver = &session::systemResolver();  // host names of Ethernet
  // False leaves the connection loop unstarted (tests that look only at start-up).
  bool superviseConnection = true;
  // False starts with monitoring off (tests that run the cycles themselves).
  bool monitorAtStart = true;
  // False leaves the warnings unchecked: no loop, no start-up check after
  // the first connection (tests that count the instrument traffic).
  bool superviseWarnings = true;
};

class App {
 public:
  App(Bridge& bridge, AppOptions options = {});
  ~App();  // shuts down if shutdown has not run
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Binds every service's operations.
  void bind(Operations& ops);

  // --- life-cycle hooks of the window shell ---
  void startup(Shell& shell);
  void domReady();
  bool beforeClose();  // true keeps the window open
  // Raises quit, closes the transport (so no loop waits out a silent
  // instrument), joins the loops, closes the transport once more (the
  // connection loop may have re-attached) and closes the database.
  void shutdown();

  // --- the parts ---
  // What every service receives (tests build their own services on it).
  const ServiceContext& context() const { return ctx_; }
  NoticeBoard& notices() { return notices_; }
  const NoticeBoard& notices() const { return notices_; }
  Language& texts() { return language_; }
  ConfigFile& config() { return config_; }
  TaskRunner& tasks() { return tasks_; }
  InstrumentLink& instrument() { return instrument_; }
  StoreLink& store() { return store_; }
  ProfileChooser& profiles() { return profiles_; }
  ConnectionService& connection() { return connection_; }
  ProgramService& program() { return program_; }
  SetupService& setups() { return setups_; }
  ChannelStates& channelStates() { return states_; }
  MeasurementService& measurement() { return measurement_; }
  OutputsService& outputs() { return outputs_; }
  SetpointsService& setpoints() { return setpoints_; }
  DeviceInfoService& deviceInfo() { return deviceInfo_; }
  LabelsService& labels() { return labels_; }
  LoggingService& logging() { return logging_; }
  UiPrefsService& uiPrefs() { return uiPrefs_; }
  SettingsService& settings() { return settings_; }
  CompactWindow& compactWindow() { return compact_; }
  MetricsService& metrics() { return metrics_; }
  diag::DebugService& debug() { return debug_; }
  diag::ConsoleService& console() { return console_; }
  GraphService& graph() { return graph_; }
  StatusService& status() { return status_; }
  WarningsService& warnings() { return warnings_; }

 private:
  Config loadConfigAtStart();
  void openStore(bool demo);

  const AppOptions options_;
  MsClock clock_;
  PageEvents events_;
  diag::DebugLogger debugLog_;  // the debug trail of every part
  NoticeBoard notices_;
  Language language_;
  ConfigFile config_;
  TaskRunner tasks_;
  ShellLink shell_;
  InstrumentLink instrument_;
  StoreLink store_;
  ServiceContext ctx_;

  ProfileChooser profiles_;
  ConnectionService connection_;
  ProgramService program_;
  SetupService setups_;
  ChannelStates states_;
  MeasurementService measurement_;
  OutputsService outputs_;
  SetpointsService setpoints_;
  SetupLink setupLink_;
  DeviceInfoService deviceInfo_;
  LabelsService labels_;
  LoggingService logging_;
  UiPrefsService uiPrefs_;
  CompactWindow compact_;
  MetricsService metrics_;
  diag::DebugService debug_;
  diag::ConsoleService console_;
  SettingsService settings_;
  editor::ProfileEditorService editor_;
  GraphService graph_;
  StatusService status_;
  WarningsService warnings_;

  std::once_flag shutdownOnce_;
};

}  // namespace korvel
