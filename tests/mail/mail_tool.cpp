// mail-tool: sends one of the program's mails as the job on standard input
// describes, and prints {"ok": …, "text": …}. For the system tests that run
// it against a real SMTP server.
//
// Job (JSON): {"kind": "report" | "test" | "warning", "lang": "en",
//   "timeoutMs": 5000, "smtp": {"server", "port", "sender", "recipients",
//   "password_env"}, "extraRecipients": [...], "deviceId": "...",
//   "now": unix-ms, "report": {"demo", "setupTag", "start", "hours",
//   "cancelled", "logFile", "channels": [{"channel", "title",
//   "points": [[volts, amperes, unix-ms], ...]}]},
//   "warning": {"label", "value", "condition", "message", "actionLog"}}
// The password comes from the environment variable that password_env names.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "i18n/translator.hpp"
#include "mail/reports.hpp"

using namespace korvel;
using json = nlohmann::json;

namespace {

mail::TimePoint fromMs(std::int64_t ms) {
  return mail::TimePoint(std::chrono::milliseconds(ms));
}

mail::LogReport reportOf(const json& job) {
  const json& r = job.at("report");
  mail::LogReport report;
  report.deviceId = job.value("deviceId", "Unknown");
  report.demo = r.value("demo", false);
  if (r.contains("setupTag")) report.setupTag = r.at("setupTag").get<std::string>();
  report.start = fromMs(r.at("start").get<std::int64_t>());
  report.hours = r.at("hours").get<double>();
  report.end = report.start + std::chrono::duration_cast<mail::TimePoint::duration>(
                                  std::chrono::duration<double>(report.hours * 3600));
  report.cancelled = r.value("cancelled", false);
  report.now = fromMs(job.at("now").get<std::int64_t>());
  report.logFile = r.value("logFile", "");
  for (const json& ch : r.at("channels")) {
    mail::ReportChannel channel{ch.at("channel").get<int>(), ch.at("title").get<std::string>(), {}};
    for (const json& p : ch.at("points"))
      channel.points.push_back(
          {p.at(0).get<double>(), p.at(1).get<double>(), fromMs(p.at(2).get<std::int64_t>())});
    report.channels.push_back(std::move(channel));
  }
  return report;
}

}  // namespace

int main() {
  const json job = json::parse(std::cin);
  const Translator tr = NewTranslator(job.value("lang", "en"));
  const json& s = job.at("smtp");
  SMTPConfig smtp;
  smtp.Server = s.at("server").get<std::string>();
  smtp.Port = s.at("port").get<int>();
  smtp.Sender = s.at("sender").get<std::string>();
  smtp.Recipients = s.at("recipients").get<std::vector<std::string>>();
  smtp.PasswordEnv = s.value("password_env", "");
  mail::SmtpTimeouts timeouts;
  if (job.contains("timeoutMs"))
    timeouts.connect = timeouts.reply = std::chrono::milliseconds(job.at("timeoutMs").get<int>());
  const auto now = fromMs(job.at("now").get<std::int64_t>());
  const std::string deviceId = job.value("deviceId", "Unknown");

  mail::MailResult result;
  const std::string kind = job.at("kind").get<std::string>();
  if (kind == "report") {
    const auto recipients = mail::logRecipients(
        smtp.Recipients, job.value("extraRecipients", std::vector<std::string>{}));
    result = mail::sendLogReport(&tr, smtp, recipients, reportOf(job), timeouts);
  } else if (kind == "test") {
    result = mail::sendTestMail(&tr, smtp, deviceId, now, timeouts);
  } else if (kind == "warning") {
    const json& w = job.at("warning");
    result = mail::sendWarningMail(
        &tr, smtp,
        {w.at("label").get<std::string>(), deviceId, w.at("value").get<std::string>(),
         w.at("condition").get<std::string>(), w.at("message").get<std::string>(),
         w.value("actionLog", ""), job.value("demo", false), now},
        timeouts);
  } else {
    std::cerr << "unknown kind " << kind << "\n";
    return 2;
  }
  std::cout << json{{"ok", result.ok}, {"text", result.text}}.dump() << std::endl;
  return 0;
}
