/*
 * Carries one timed logging run at a time from start to report. The state goes from Idle through
 * Starting, Running and Ending back to Idle, and it leaves Idle and Running by compare-exchange,
 * so a single caller wins each start and each end. During a run onCycle writes the readings and
 * then checks the time; a run ends there or through StopLogging, and both use finishLogging. One
 * mutex guards the writer and file name, another the run's times, and neither is held while rows
 * are written, outputs are switched or a dialog is open.
 */
#include "logging/logging_service.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "config/startup_config.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"
#include "i18n/translator.hpp"
#include "mail/reports.hpp"
#include "platform/paths.hpp"
#include "profile/channel_tx.hpp"
#include "profile/reply_decode.hpp"

namespace korvel {

namespace {

// The folder "logfiles" beside the executable, made when missing.
Result<std::filesystem::path> logFolder() {
  std::filesystem::path dir = resolvePath("logfiles");
  // Creating first and judging the error afterwards leaves no gap between a check and the
  // creation. An existing directory is as good as a new one; anything else of that name is
  // reported as "not a directory", which says more than "exists".
  if (::mkdir(dir.c_str(), 0755) == 0) return dir;
  const int err = errno;
  std::error_code ec;
  if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return dir;
  return fail(systemError("mkdir " + dir.string(), err == EEXIST ? ENOTDIR : err));
}

// The reference points into j and must not outlive it.
const nlohmann::json& field(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) throw BadArgument(std::string(key) + ": missing");
  return *it;
}

}  // namespace

// All three members are required and checked before options is written, so a bad argument leaves
// it unchanged.
void from_json(const nlohmann::json& j, LoggingOptions& options) {
  if (!j.is_object()) throw BadArgument("logging options: expected an object");
  const auto& hours = field(j, "hours");
  const auto& off = field(j, "outputsOff");
  const auto& mail = field(j, "sendMail");
  if (!hours.is_string()) throw BadArgument("hours: expected a text");
  if (!off.is_boolean()) throw BadArgument("outputsOff: expected a boolean");
  if (!mail.is_boolean()) throw BadArgument("sendMail: expected a boolean");
  options = {hours.get<std::string>(), off.get<bool>(), mail.get<bool>()};
}

void LoggingService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("StartLoggingWith", [this](const json& args) {
    return json(StartLoggingWith(arg<LoggingOptions>(args, 0, "options")));
  });
  ops.bind("StartLogging", [this](const json& args) {
    return json(StartLogging(arg<std::string>(args, 0, "hours")));
  });
  ops.bind("StopLogging", [this](const json&) {
    StopLogging();
    return json(nullptr);
  });
  ops.bind("SendTestEmail", [this](const json&) { return json(SendTestEmail()); });
}

// Takes the two choices the caller does not make from the current configuration.
std::string LoggingService::StartLogging(const std::string& hours) {
  const auto cfg = ctx_.config.get();
  return StartLoggingWith(
      {hours, cfg->Logging.SwitchesOutputsOff(), cfg->Logging.SendsEmailAtEnd()});
}

std::string LoggingService::StartLoggingWith(const LoggingOptions& options) {
  ctx_.trail.action("StartLogging", fmt::format("hours={} outputsOff={} sendMail={}", options.Hours,
                                                options.OutputsOff, options.SendMail));
  const auto tr = ctx_.texts.tr();
  RunState idle = RunState::Idle;
  // Claims the run before any work is done: of two simultaneous calls one gets past this line. It
  // also refuses while the previous run is still Ending. From here on, each early return must go
  // through refuse, or the state would stay at Starting and block later runs.
  if (!state_.compare_exchange_strong(idle, RunState::Starting))
    return tr->Tr("error.alreadylogging");
  // Nothing of the run is set before its file exists.
  const auto refuse = [&](std::string text) {
    state_ = RunState::Idle;
    return text;
  };
  const auto duration = parseRunHours(options.Hours);
  if (!duration) return refuse(tr->Tr("error.invalidtimer"));

  const TimePoint begin = ctx_.clock.now();
  const TimePoint end = begin + std::chrono::duration_cast<TimePoint::duration>(duration->length);
  auto folder = logFolder();
  if (!folder) return refuse(tr->TrF("error.logfilecreate", folder.error().text()));
  const auto cfg = ctx_.config.get();
  const std::filesystem::path path = *folder / logFileName(begin, cfg->Nickname, cfg->Demo);
  auto opened = LogWriter::open(path);
  if (!opened) return refuse(tr->TrF("error.logfilecreate", opened.error().text()));

  {
    std::lock_guard lock(logMu_);
    logWriter_ = std::move(*opened);
    logFilename_ = path;
  }
  {
    std::unique_lock lock(logStateMu_);
    logStartTime_ = begin;
    logEndTime_ = end;
    timerHours_ = duration->hours;
    started_ = true;
  }
  // These still hold the outcome of the previous run. A writeFailing_ left true, for example,
  // would swallow the notice for this run's first write error.
  timerCancelled_ = false;
  emailSent_ = false;
  writeFailing_ = false;
  logOutputsOff_ = options.OutputsOff;
  logSendMail_ = options.SendMail;
  graph_.clear();
  measurement_.setMonitoringQuietly(true);
  // Comes after the writer, times and options are in place, because finishLogging accepts only
  // Running: until now nobody can end a half-prepared run.
  state_ = RunState::Running;

  ctx_.notices.status(tr->TrF("status.logging", path.string()));
  ctx_.events.emit("monitoring-state", true);
  ctx_.events.emit("logging-state", true);
  updateProgress();
  return tr->Tr("set.ok");
}

void LoggingService::onCycle(const MeasuredCycle& cycle) {
  if (!runActive()) return;
  // Readings go first, so the cycle that finds the time used up is still in the file before
  // updateProgress closes it.
  logReadings(cycle);
  updateProgress();
}

void LoggingService::logReadings(const MeasuredCycle& cycle) {
  // The copy keeps the writer object alive even if closeLogWriter empties the member meanwhile,
  // and lets the rows be written without the lock.
  std::shared_ptr<LogWriter> writer;
  {
    std::lock_guard lock(logMu_);
    writer = logWriter_;
  }
  if (!writer) return;
  const std::string device = links_.deviceId();
  const TimePoint now = ctx_.clock.now();
  for (const ChannelReading& r : cycle.readings) {
    // Only a complete pair becomes a graph point. If the voltage was read but the current was not,
    // the row is still written, with both values as texts, and the graph gets nothing. All rows of
    // a cycle share one time stamp.
    if (r.VOK && r.COK) {
      noteWrite(writer->Write(device, now, r.Channel, r.Voltage, r.Current));
      graph_.append(r.Channel, {r.Voltage, r.Current, now});
    } else {
      noteWrite(writer->writeRow(device, now, r.Channel, logValueText(r.VOK, r.Voltage, r.VText),
                                 logValueText(r.COK, r.Current, r.CText)));
    }
  }
}

void LoggingService::noteWrite(const Status& written) {
  if (written) {
    writeFailing_ = false;
    return;
  }
  // exchange returns the old value, so only the first failure of a series is announced. The
  // sequence good, bad, bad, good, bad gives two notices, one for each change from good to bad.
  if (writeFailing_.exchange(true)) return;
  ctx_.notices.notify(NoticeLevel::Error, "logwrite",
                      ctx_.texts.tr()->TrF("error.logwrite", written.error().text()));
}

void LoggingService::updateProgress() {
  TimePoint start, end;
  {
    // The times are copied so that the lock is gone before the end is handled: mailReport locks
    // the same mutex again through logInfo, which a thread must not do while it still holds it.
    std::shared_lock lock(logStateMu_);
    if (!started_) return;
    start = logStartTime_;
    end = logEndTime_;
  }
  if (const auto progress = progressAt(start, end, ctx_.clock.now())) {
    ctx_.events.emit("progress-update", *progress);
    return;
  }
  // StopLogging may have ended the run first. It then does its own reporting, and the end must not
  // be announced or mailed a second time from here.
  if (!finishLogging(false)) return;
  // A run that ends by its time leaves monitoring stopped.
  measurement_.setMonitoringQuietly(false);
  ctx_.events.emit("monitoring-state", false);
  ctx_.events.emit("progress-update", finishedProgress(end));
  ctx_.notices.status(ctx_.texts.tr()->Tr("status.loggingdone"));
  if (mailWanted(*ctx_.config.get())) mailReport();
}

// Ends the run for the one caller that moves the state from Running to Ending; any other gets
// false and must leave the follow-up alone. The final rows are written before the writer is
// closed, since shutdownAndLogFinal still needs it.
bool LoggingService::finishLogging(bool cancelled) {
  RunState running = RunState::Running;
  if (!state_.compare_exchange_strong(running, RunState::Ending)) return false;
  timerCancelled_ = cancelled;
  shutdownAndLogFinal();
  closeLogWriter();
  ctx_.events.emit("logging-ended", nullptr);
  ctx_.events.emit("logging-state", false);
  // Only now may the next run start: its file must not get this run's end.
  state_ = RunState::Idle;
  return true;
}

// Writes one last row for each output that may be on. The outputs are picked before anything is
// switched off, because afterwards they could no longer be told apart, and they are measured after
// it, so with outputsOff the rows show the values following the switch-off.
void LoggingService::shutdownAndLogFinal() {
  Instrument& instrument = ctx_.instrument;
  const auto profile = instrument.profile();
  states_.refresh(*profile);
  std::set<int> active;
  const int n = instrument.channels();
  // An unknown state counts as on, so that no output is left out by mistake. With channel 1 on, 2
  // known to be off and 3 unknown, the set is 1 and 3.
  for (int ch = 1; ch <= n; ++ch)
    if (const OutputState state = states_.get(ch); state.on || !state.known) active.insert(ch);

  // Without a command nothing went off, so nothing is marked off either.
  const bool switchOff = logOutputsOff_ && HasCommand(profile->OutputOff);
  // The active setup's power-off order, else each channel in turn.
  if (logOutputsOff_) outputs_.switchOffForRunEnd(active);

  const TimePoint now = ctx_.clock.now();
  std::shared_ptr<LogWriter> writer;
  {
    std::lock_guard lock(logMu_);
    writer = logWriter_;
  }
  const std::string device = links_.deviceId();
  for (const int ch : active) {
    // These texts go into the row if the function given to onChannel is not run.
    std::string voltage = "ERR", current = "ERR";
    instrument.onChannel(*profile, ch, [&](chTx& tx) {
      voltage = tx.Query(profile->ReadVoltage);
      current = tx.Query(profile->ReadCurrent);
    });
    if (writer) noteWrite(writer->writeRow(device, now, ch, voltage, current));
    const auto v = parseReplyFloat(voltage);
    const auto c = parseReplyFloat(current);
    if (v && c) graph_.append(ch, {*v, *c, now});
    if (switchOff) states_.set(ch, {false, true});
  }
  ctx_.events.emit("graph-refresh", nullptr);
  measurement_.emitInstrumentState();
}

// The member is emptied under the lock, so a later logReadings finds no writer and returns, while
// Close itself runs outside the lock. The file name is kept, because the report and the delete
// question need it after the run.
void LoggingService::closeLogWriter() {
  std::shared_ptr<LogWriter> writer;
  {
    std::lock_guard lock(logMu_);
    writer = std::move(logWriter_);
  }
  if (writer) writer->Close();
}

std::filesystem::path LoggingService::logFilePath() const {
  std::lock_guard lock(logMu_);
  return logFilename_;
}

RunInfo LoggingService::logInfo() const {
  std::shared_lock lock(logStateMu_);
  return {logStartTime_, logEndTime_, timerCancelled_.load(), timerHours_};
}

// Builds the recipients exactly as sendLogEmail does; change both together, or a report could be
// judged by other recipients than it is sent to.
bool LoggingService::mailWanted(const Config& cfg) const {
  const auto setup = links_.setup();
  const auto recipients = mail::logRecipients(
      cfg.SMTP.Recipients, setup ? setup->recipients : std::vector<std::string>{});
  return logSendMail_ && mail::configuredFor(cfg.SMTP, recipients);
}

// Sends the report and says how it went in the status line.
void LoggingService::mailReport() {
  const auto tr = ctx_.texts.tr();
  ctx_.notices.status(tr->Tr("status.sendingemail"));
  const mail::MailResult sent = sendLogEmail();
  if (sent.ok) {
    emailSent_ = true;
    ctx_.notices.status(tr->Tr("status.emailsent"));
  } else {
    ctx_.notices.status("Status: " + sent.text);
  }
}

mail::MailResult LoggingService::sendLogEmail() {
  const auto cfg = ctx_.config.get();
  const auto tr = ctx_.texts.tr();
  const auto setup = links_.setup();
  const auto recipients = mail::logRecipients(
      cfg->SMTP.Recipients, setup ? setup->recipients : std::vector<std::string>{});
  const RunInfo run = logInfo();
  mail::LogReport report;
  report.deviceId = std::string(text::trim(links_.deviceId()));
  report.demo = cfg->Demo;
  if (setup) report.setupTag = setup->subjectTag;
  report.start = run.start;
  report.end = run.end;
  report.hours = run.hours;
  report.cancelled = run.cancelled;
  report.now = ctx_.clock.now();
  report.logFile = logFilePath();
  const auto points = graph_.snapshot();
  for (int ch = 1; ch <= ctx_.instrument.channels(); ++ch) {
    mail::ReportChannel channel{ch, links_.channelTitle(ch), {}};
    // A channel without points is still listed, with an empty series.
    if (const auto it = points.find(ch); it != points.end())
      for (const ChannelData& p : it->second)
        channel.points.push_back({p.Voltage, p.Current, p.Time});
    report.channels.push_back(std::move(channel));
  }
  return mail::sendLogReport(tr.get(), cfg->SMTP, recipients, report);
}

// The texts come from the keys prefix.title, prefix.yes and prefix.no. "No" is both the default
// and the cancel button, and a missing answer counts as no, so a question closed in passing
// neither sends nor deletes anything.
bool LoggingService::confirm(std::string_view prefix, std::string message) {
  const auto tr = ctx_.texts.tr();
  const std::string p(prefix);
  MessageDialog dialog;
  dialog.kind = DialogKind::Question;
  dialog.title = tr->Tr(p + ".title");
  dialog.message = std::move(message);
  const std::string yes = tr->Tr(p + ".yes");
  dialog.buttons = {yes, tr->Tr(p + ".no")};
  dialog.defaultButton = dialog.buttons[1];
  dialog.cancelButton = dialog.buttons[1];
  const auto answer = ctx_.dialogs.ask(dialog);
  return answer && countsAsYes(*answer, yes);
}

// Ends the run before asking anything, so switching off and closing the file do not wait for the
// user. Unlike an end by time, this leaves monitoring on and sends the report only after a yes.
void LoggingService::StopLogging() {
  ctx_.trail.action("StopLogging", "");
  if (!finishLogging(true)) return;
  const auto tr = ctx_.texts.tr();
  if (mailWanted(*ctx_.config.get()) && !emailSent_ &&
      confirm("dialog.loggingdone", tr->Tr("dialog.loggingdone.ask")))
    mailReport();
  // Comes after the report, which refers to this file and so needs it to be there still.
  const std::filesystem::path path = logFilePath();
  std::error_code ec;
  if (!path.empty() && std::filesystem::exists(path, ec) &&
      confirm("dialog.deletelog", tr->TrF("dialog.deletelog.message", path.string())))
    std::filesystem::remove(path, ec);  // a file that stays is no harm
  ctx_.notices.status(tr->Tr("status.loggingstopped"));
}

// Returns the mail result's text on success and failure alike, while the status line shows a
// translated text of its own on success. Recipients of the active setup are not passed on, only
// the mail configuration.
std::string LoggingService::SendTestEmail() {
  ctx_.trail.action("SendTestEmail", "");
  const auto cfg = ctx_.config.get();
  const auto tr = ctx_.texts.tr();
  const mail::MailResult sent =
      mail::sendTestMail(tr.get(), cfg->SMTP, links_.deviceId(), ctx_.clock.now());
  if (!sent.ok) {
    ctx_.notices.status("Status: " + sent.text);
    return sent.text;
  }
  ctx_.notices.status(tr->Tr("status.testemailsent"));
  return sent.text;
}

}  // namespace korvel
