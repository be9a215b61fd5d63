#pragma once
// Delivery as the user sees it: the configuration check, the password from
// its place, and every outcome as a text in the user's language.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mail/smtp.hpp"

namespace korvel {
class Translator;
}

namespace korvel::mail {

struct MailResult {
  bool ok = false;
  std::string text;  // "Email sent successfully" or the failure's text
};

// Server and sender given and recipients not empty.
bool configuredFor(const SMTPConfig& smtp, const std::vector<std::string>& recipients);

// Sends message to recipients over the configured server, authenticating
// with the resolved password when there is one.
MailResult sendRawMailTo(const Translator* tr, const SMTPConfig& smtp,
                         const std::vector<std::string>& recipients, std::string_view message,
                         const SmtpTimeouts& timeouts = {});

}  // namespace korvel::mail
