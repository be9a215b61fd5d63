/*
 * Runs the action commands of a warning that became active and mails the outcome. sendWarningEmail
 * checks the mail account first, fills the mail from the warning and the value passed in, lets
 * runActions send the commands and collect their log, and calls the mailer last, so that the mail
 * can carry the replies.
 */
#include "warnings/warning_mail.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "i18n/translator.hpp"
#include "profile/channel_tx.hpp"

namespace korvel {

WarningMailer smtpWarningMailer() {
  return [](const Translator* tr, const SMTPConfig& smtp, const mail::WarningMail& warning) {
    return mail::sendWarningMail(tr, smtp, warning);
  };
}

namespace {

// "\n<command>" per command sent, "\n<command> -> <reply>" per query.
std::string runActions(Instrument& instrument, const SCPIConfig& profile, const WarningDef& def) {
  std::string log;
  instrument.onChannel(profile, def.Channel, [&](chTx& tx) {
    for (const std::string& command : def.Action) {
      if (text::trim(command).empty()) continue;
      const std::string shown = profile.FormatChannelCmd(command, def.Channel);
      // A question mark anywhere makes it a query, whose reply is read and logged; other commands
      // leave only their own text.
      if (command.find('?') == std::string::npos) {
        tx.Command(command);
        log += "\n" + shown;
      } else {
        log += fmt::format("\n{} -> {}", shown, text::trim(tx.Query(command)));
      }
    }
  });
  return log;
}

}  // namespace

void sendWarningEmail(const ServiceContext& ctx, const WarningMailer& mailer,
                      const SCPIConfig& profile, const WarningDef& def, std::string_view value) {
  // One configuration serves the whole call, so the account checked is also the one mailed with.
  const auto cfg = ctx.config.get();
  if (!cfg->SMTP.Configured()) return;
  const auto tr = ctx.texts.tr();
  mail::WarningMail warning{.label = def.Label,
                            .deviceId = ctx.instrument.idn(),
                            .value = std::string(value),
                            .condition = def.Condition,
                            .message = def.Message,
                            .demo = cfg->Demo,
                            .now = ctx.clock.now()};
  if (warning.deviceId.empty()) warning.deviceId = tr->Tr("label.unknown");
  if (!def.Action.empty())
    warning.actionLog = runActions(ctx.instrument, profile, def);
  // A failed delivery is only logged; the caller is not told and nothing is retried here.
  const mail::MailResult sent = mailer(tr.get(), cfg->SMTP, warning);
  ctx.trail.debug("INFO", fmt::format("warning mail \"{}\": {}", def.Label, sent.text));
}

}  // namespace korvel
