#pragma once
// The mail of a warning that became active: its text, the replies of the
// warning's action commands, and the delivery, which happens only when the
// mail account is configured.
#include <functional>
#include <string_view>

#include "config/config.hpp"
#include "core/context.hpp"
#include "mail/reports.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

// Hands a composed warning to the mail server; tests put a recorder here.
using WarningMailer = std::function<mail::MailResult(const Translator*, const SMTPConfig&,
                                                     const mail::WarningMail&)>;

// The mailer of the program: SMTP as configured.
WarningMailer smtpWarningMailer();

// Without a complete mail configuration nothing happens (no commands, no
// mail). Otherwise the action commands run in one transaction on the
// warning's channel, each with its reply (for queries) added to the mail,
// and the mail is sent; the outcome goes to the debug trail only.
// profile is the one the warning belongs to.
void sendWarningEmail(const ServiceContext& ctx, const WarningMailer& mailer,
                      const SCPIConfig& profile, const WarningDef& def, std::string_view value);

}  // namespace korvel
