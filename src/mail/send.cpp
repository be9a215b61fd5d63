/*
 * Wraps the SMTP delivery for callers that need a result to show: it checks the settings, resolves
 * the password and translates each failure key into text.
 */
#include "mail/send.hpp"

#include "i18n/translator.hpp"

namespace korvel::mail {

bool configuredFor(const SMTPConfig& smtp, const std::vector<std::string>& recipients) {
  // Works on a copy with the recipients swapped in, so Configured() judges the actual list and
  // smtp stays unchanged.
  SMTPConfig with = smtp;
  with.Recipients = recipients;
  return with.Configured();
}

MailResult sendRawMailTo(const Translator* tr, const SMTPConfig& smtp,
                         const std::vector<std::string>& recipients, std::string_view message,
                         const SmtpTimeouts& timeouts) {
  if (!configuredFor(smtp, recipients)) return {false, Tr(tr, "error.emailconfig")};
  // A stored password that does not open here (another user or machine).
  auto password = smtp.ResolvePassword();
  if (!password) return {false, TrF(tr, "error.smtpauth", password.error().text())};
  const SmtpJob job{smtp.Server, smtp.Port, smtp.Sender, std::move(*password), recipients};
  const auto failure = deliver(job, message, timeouts);
  if (!failure) return {true, Tr(tr, "status.mailsent")};
  // This key's text also takes the refused address, ahead of the detail.
  if (failure->key == "error.smtprcpt")
    return {false, TrF(tr, failure->key, failure->address, failure->detail)};
  return {false, TrF(tr, failure->key, failure->detail)};
}

}  // namespace korvel::mail
