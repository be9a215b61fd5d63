#pragma once
// Logging runs: a run of a given number of hours writes every measurement
// cycle into a CSV file in "logfiles" and reports its progress; at its end
// (its time is up, the user stops it, or the window is closed) it switches
// the outputs off if asked, takes a final reading, closes the file and,
// ended by its time, stops monitoring and mails the report. Also the test
// mail, and the live chart buffer of the run.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string>

#include "core/context.hpp"
#include "logging/run_links.hpp"
#include "logging/run_timer.hpp"
#include "mail/send.hpp"
#include "measure/channel_states.hpp"
#include "measure/cycle_observer.hpp"
#include "measure/graph_buffer.hpp"
#include "measure/measurement.hpp"
#include "measure/outputs.hpp"
#include "measure/run_guard.hpp"
#include "record/log_writer.hpp"

namespace korvel {

class Operations;

// Request to start a run.
struct LoggingOptions {
  std::string Hours;  // as typed, decimal point or comma
  bool OutputsOff = true;
  bool SendMail = true;
};
void from_json(const nlohmann::json& j, LoggingOptions& options);

// Start, planned end, how it ended and the hours of the current or last run.
struct RunInfo {
  TimePoint start;
  TimePoint end;
  bool cancelled = false;
  double hours = 0;
};

class LoggingService : public CycleObserver, public RunGuard {
 public:
  LoggingService(const ServiceContext& ctx, MeasurementService& measurement, ChannelStates& states,
                 OutputsService& outputs, RunLinks links)
      : ctx_(ctx),
        measurement_(measurement),
        states_(states),
        outputs_(outputs),
        links_(std::move(links)) {}

  void bind(Operations& ops);

  // The text of "set.ok", or why no run started.
  std::string StartLoggingWith(const LoggingOptions& options);
  // With the end-of-run options of the configuration.
  std::string StartLogging(const std::string& hours);
  // Ends the run as cancelled, then asks whether to mail the report and
  // whether to delete the file.
  void StopLogging();
  std::string SendTestEmail();

  // Every cycle that ran during a run: its rows, then the progress (and the
  // end of the run once its time is up).
  void onCycle(const MeasuredCycle& cycle) override;
  bool runActive() const override { return state_ == RunState::Running; }
  // The confirmed close of the window: ends the run as cancelled, asking nothing.
  void stopRun() override { (void)finishLogging(true); }

  // Emits the progress; ends the run when its time is up.
  void updateProgress();
  // Ends the active run; false when none was active (only one caller ends a run).
  bool finishLogging(bool cancelled);
  // Detaches and closes the writer (also at shut-down, without the end sequence).
  void closeLogWriter();
  // Full path of the current or last run's file; empty before the first run.
  std::filesystem::path logFilePath() const;
  RunInfo logInfo() const;
  // The report of the current or last run to the default recipients.
  mail::MailResult sendLogEmail();
  // The live chart buffer: emptied when a run starts, filled with its readings.
  GraphBuffer& graph() { return graph_; }

 private:
  void logReadings(const MeasuredCycle& cycle);
  void shutdownAndLogFinal();
  // Tells the user once when rows stop reaching the file; measuring goes on.
  void noteWrite(const Status& written);
  bool mailWanted(const Config& cfg) const;
  void mailReport();
  bool confirm(std::string_view prefix, std::string message);

  ServiceContext ctx_;
  MeasurementService& measurement_;
  ChannelStates& states_;
  OutputsService& outputs_;
  const RunLinks links_;
  GraphBuffer graph_;

  // Idle → Starting → Running → Ending → Idle; a start is refused in all
  // but Idle, and only one caller moves a run from Running to Ending.
  enum class RunState { Idle, Starting, Running, Ending };
  std::atomic<RunState> state_{RunState::Idle};
  std::atomic<bool> logOutputsOff_{true};
  std::atomic<bool> logSendMail_{true};
  std::atomic<bool> timerCancelled_{false};
  std::atomic<bool> emailSent_{false};
  std::atomic<bool> writeFailing_{false};

  mutable std::mutex logMu_;
  std::shared_ptr<LogWriter> logWriter_;  // guarded by logMu_; none between runs
  std::filesystem::path logFilename_;     // guarded by logMu_; kept after the run

  mutable std::shared_mutex logStateMu_;
  TimePoint logStartTime_, logEndTime_;  // guarded by logStateMu_
  double timerHours_ = 0;                // guarded by logStateMu_
  bool started_ = false;                 // guarded by logStateMu_; a run was ever started
};

}  // namespace korvel
