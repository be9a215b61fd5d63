/*
 * Builds the log report, the test mail and the warning mail, and sends them. Each send function
 * checks the configuration first, has its build function fill a MailBody, turns that into one
 * message with composeMailTo and passes it to sendRawMailTo. The build functions do no network
 * work, so a body can be made without a server. Charts and text must agree on channel numbers,
 * because the HTML refers to an image by its channel.
 */
#include "mail/reports.hpp"

#include <fmt/format.h>
#include <time.h>

#include <cmath>

#include "base/text.hpp"
#include "i18n/translator.hpp"
#include "mail/zip_log.hpp"
#include "record/timestamp.hpp"
#include "setup/labels.hpp"

namespace korvel::mail {

namespace {

// localtime_r fills the caller's own struct, whereas localtime would share one static buffer
// between threads.
std::tm localTm(TimePoint at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string isoDate(TimePoint at) {
  const std::tm tm = localTm(at);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Only opens the page: the inner text passed in has to bring the closing body and html tags
// itself.
std::string htmlPage(std::string_view inner) {
  return "<html><body>" + std::string(inner);
}

}  // namespace

std::string hoursText(double hours) {
  // Infinity equals its own truncation, so the finite test keeps it out of the whole-number form.
  // Only exact whole values lose their decimals: 1.999 gives "2.00", not "2".
  if (std::isfinite(hours) && hours == std::trunc(hours)) return fmt::format("{:.0f}", hours);
  return fmt::format("{:.2f}", hours);
}

std::string dottedTime(TimePoint at) {
  const std::tm tm = localTm(at);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1,
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::vector<std::string> logRecipients(const std::vector<std::string>& configured,
                                       const std::vector<std::string>& setupExtra) {
  std::vector<std::string> out = configured;
  for (const auto& extra : setupExtra) {
    const std::string_view address = text::trim(extra);
    if (address.empty()) continue;
    bool listed = false;
    // The comparison runs over the growing list, so an address repeated among the extras is added
    // once. Duplicates within the configured list stay.
    for (const auto& have : out) listed = listed || text::equalFold(have, address);
    if (!listed) out.emplace_back(address);
  }
  return out;
}

// Charts, plain text and HTML are all made from the one list charted, which keeps the images and
// the references to them in step. It holds pointers into report.channels and to fallback, so both
// must stay in place until the end.
std::variant<MailBody, std::string> buildLogReport(const Translator* tr, const LogReport& report) {
  MailBody body;
  std::vector<const ReportChannel*> charted;
  for (const auto& ch : report.channels)
    if (!ch.points.empty()) charted.push_back(&ch);
  const ReportChannel fallback{1, "1", {}};
  // With no measured points the mail still gets one empty chart: channel 1 under its own title if
  // the report has it, else the stand-alone fallback titled "1".
  if (charted.empty()) {
    const ReportChannel* first = &fallback;
    for (const auto& ch : report.channels)
      if (ch.channel == 1) first = &ch;
    charted.push_back(first);
  }
  for (const auto* ch : charted)
    body.charts.push_back({ch->channel, renderChannelGraph(tr, ch->channel, ch->points)});

  auto zipped = zipLogFile(report.logFile);
  if (!zipped) return TrF(tr, "error.zip", zipped.error().text());
  body.attachment = std::move(*zipped);

  const std::string hours = hoursText(report.hours);
  const std::string start = dottedTime(report.start);
  const std::string end = dottedTime(report.end);
  std::string cancel;
  if (report.cancelled) {
    // Seconds to hours: a run cancelled after 5400 s gives 1.5, shown as "1.50".
    const double elapsed = std::chrono::duration<double>(report.now - report.start).count() / 3600;
    cancel = TrF(tr, "email.cancelmsg", hoursText(elapsed));
  }
  body.plain = TrF(tr, "email.body.log", hours, start, end, cancel);
  body.html = TrF(tr, "email.body.html", hours, start, end, cancel);
  // The title is escaped for the HTML only. The page is closed after this loop, so that the
  // channel fragments land inside the body.
  for (const auto* ch : charted) {
    body.plain += TrF(tr, "email.body.chref", ch->title);
    body.html += TrF(tr, "email.body.chhtml", htmlEscape(ch->title), ch->channel);
  }
  body.html += "</body></html>";

  body.subject = TrF(tr, "email.subject.log", isoDate(report.start), report.deviceId);
  if (report.demo) body.subject = "[DEMO] " + body.subject;
  // Put on last, so the setup's tag stands in front of the demo mark: "[tag] [DEMO] subject".
  if (report.setupTag) body.subject = "[" + *report.setupTag + "] " + body.subject;
  return body;
}

MailResult sendLogReport(const Translator* tr, const SMTPConfig& smtp,
                         const std::vector<std::string>& recipients, const LogReport& report,
                         const SmtpTimeouts& timeouts) {
  // Checked before the build, which spares drawing charts and packing the log when nothing could
  // be sent anyway.
  if (!configuredFor(smtp, recipients)) return {false, Tr(tr, "error.emailconfig")};
  auto built = buildLogReport(tr, report);
  if (auto* error = std::get_if<std::string>(&built)) return {false, *error};
  const std::string message =
      composeMailTo(smtp.Sender, recipients, std::get<MailBody>(built), report.now);
  return sendRawMailTo(tr, smtp, recipients, message, timeouts);
}

MailBody buildTestMail(const Translator* tr, std::string_view deviceId, TimePoint now) {
  MailBody body;
  body.subject = Tr(tr, "email.subject.test");
  const std::string device = Tr(tr, "label.device");
  const std::string working = Tr(tr, "email.test.smtpworking");
  body.plain = fmt::format("{}\r\n{} {}\r\n{} {}\r\n\r\n{}", body.subject, device, deviceId,
                           Tr(tr, "label.time"), localTimestamp(now), working);
  // The image reference cid:ch1 needs the chart pushed below with channel 1, which is drawn from
  // an empty point list.
  body.html = htmlPage(fmt::format(
      "<p><b>{}</b></p><p>{} {}</p><p>{}</p><p><img src=\"cid:ch1\" "
      "style=\"max-width:100%\"></p></body></html>",
      htmlEscape(body.subject), htmlEscape(device), htmlEscape(deviceId), htmlEscape(working)));
  body.charts.push_back({1, renderChannelGraph(tr, 1, {})});
  return body;
}

MailResult sendTestMail(const Translator* tr, const SMTPConfig& smtp, std::string_view deviceId,
                        TimePoint now, const SmtpTimeouts& timeouts) {
  if (!smtp.Configured()) return {false, Tr(tr, "error.emailconfig")};
  const std::string message =
      composeMailTo(smtp.Sender, smtp.Recipients, buildTestMail(tr, deviceId, now), now);
  return sendRawMailTo(tr, smtp, smtp.Recipients, message, timeouts);
}

MailBody buildWarningMail(const Translator* tr, const WarningMail& warning) {
  MailBody body;
  body.subject = TrF(tr, "email.warning.subject", warning.label);
  if (warning.demo) body.subject = "[DEMO] " + body.subject;
  body.plain = TrF(tr, "email.warning.body", warning.label, warning.deviceId, warning.value,
                   warning.condition, warning.message, dottedTime(warning.now)) +
               warning.actionLog;
  // The HTML part is the finished plain text, action log included, escaped and set in a pre
  // element so that its line breaks survive.
  body.html = htmlPage("<pre>" + htmlEscape(body.plain) + "</pre></body></html>");
  return body;
}

MailResult sendWarningMail(const Translator* tr, const SMTPConfig& smtp, const WarningMail& warning,
                           const SmtpTimeouts& timeouts) {
  if (!smtp.Configured()) return {false, Tr(tr, "error.emailconfig")};
  const std::string message =
      composeMailTo(smtp.Sender, smtp.Recipients, buildWarningMail(tr, warning), warning.now);
  return sendRawMailTo(tr, smtp, smtp.Recipients, message, timeouts);
}

}  // namespace korvel::mail
