#pragma once
// The three mails of the program, built from plain inputs so that the
// services sending them only gather those inputs: the log report at the end
// of a logging run, the test mail, and the warning mail.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "mail/chart.hpp"
#include "mail/mime.hpp"
#include "mail/send.hpp"

namespace korvel {
class Translator;
}

namespace korvel::mail {

using TimePoint = std::chrono::system_clock::time_point;

struct ReportChannel {
  int channel = 0;
  std::string title;  // "2 (VDDQ)", or "2" without a label
  std::vector<ChartPoint> points;
};

struct LogReport {
  std::string deviceId;  // trimmed *IDN? reply, or "Unknown"
  bool demo = false;
  std::optional<std::string> setupTag;  // the active setup's mail subject or name
  TimePoint start, end;                 // of the run (end = planned end)
  double hours = 0;                     // planned duration
  bool cancelled = false;               // ended by the user
  TimePoint now;                        // for the elapsed time of a cancelled run
  std::vector<ReportChannel> channels;  // every channel 1..N, ascending
  std::filesystem::path logFile;        // the run's CSV; may be gone
};

// The report's body, or the text of "error.zip" when the log file exists but
// cannot be packed.
std::variant<MailBody, std::string> buildLogReport(const Translator* tr, const LogReport& report);

// Checks the configuration against recipients, builds, composes and sends.
MailResult sendLogReport(const Translator* tr, const SMTPConfig& smtp,
                         const std::vector<std::string>& recipients, const LogReport& report,
                         const SmtpTimeouts& timeouts = {});

// The configured recipients, then each extra one of the active setup,
// trimmed, unless empty or already listed (without regard to case).
std::vector<std::string> logRecipients(const std::vector<std::string>& configured,
                                       const std::vector<std::string>& setupExtra);

MailBody buildTestMail(const Translator* tr, std::string_view deviceId, TimePoint now);
// To the configured recipients.
MailResult sendTestMail(const Translator* tr, const SMTPConfig& smtp, std::string_view deviceId,
                        TimePoint now, const SmtpTimeouts& timeouts = {});

struct WarningMail {
  std::string label;
  std::string deviceId;
  std::string value;  // the current value as text
  std::string condition;
  std::string message;
  std::string actionLog;  // "\n<command>" or "\n<command> -> <reply>" per action
  bool demo = false;
  TimePoint now;
};
MailBody buildWarningMail(const Translator* tr, const WarningMail& warning);
// To the configured recipients; nothing is sent unless configured.
MailResult sendWarningMail(const Translator* tr, const SMTPConfig& smtp, const WarningMail& warning,
                           const SmtpTimeouts& timeouts = {});

// "%.2f", or "%.0f" for a whole number: 1.50, 2.
std::string hoursText(double hours);
// Local time as DD.MM.YYYY hh:mm:ss.
std::string dottedTime(TimePoint at);

}  // namespace korvel::mail
