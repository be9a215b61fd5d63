#include "warnings/warnings_service.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "config/startup_config.hpp"
#include "base/text.hpp"
#include "i18n/translator.hpp"
#include "profile/reply_decode.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"
#include "warnings/condition.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 5s;

std::chrono::seconds interval(const WarningDef& def) {
  return def.IntervalSec < 1 ? 60s : std::chrono::seconds(def.IntervalSec);
}

struct Value {
  std::string text;
  std::string error;
};

// What the condition is tested against: the reply, one bit of it as 1/0,
// or ON/OFF by the profile's words when the condition compares with one.
Value evalWarningValue(Instrument& instrument, const SCPIConfig& profile, const WarningDef& def) {
  std::string reply(text::trim(instrument.queryOn(profile, def.Channel, def.Command)));
  if (!answered(reply)) return {std::move(reply), "query_error"};
  if (def.Bit) {
    const auto value = parseRegister(reply, profile.StatusFormat(def.Format));
    if (!value) return {std::move(reply), "parse_error"};
    return {registerBit(*value, *def.Bit) ? "1" : "0", {}};
  }
  if (!boolWord(conditionOperand(def.Condition)).empty()) {
    if (std::string word = profile.NormalizeBool(reply); !word.empty()) return {word, {}};
  }
  return {std::move(reply), {}};
}

}  // namespace

void WarningsService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetWarnings", [this](const json&) { return json(GetWarnings()); });
  ops.bind("ForceRefreshWarnings", [this](const json&) { return json(ForceRefreshWarnings()); });
  ops.bind("ClearWarningCache", [this](const json&) {
    ClearWarningCache();
    return json();
  });
}

void WarningsService::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (!ctx_.tasks.wait(kTick)) return;
    checkWarnings();
  }
}

WarningResult WarningsService::evaluate(const SCPIConfig& profile, const WarningDef& def) {
  Value value = evalWarningValue(ctx_.instrument, profile, def);
  WarningResult result{.label = def.Label,
                       .command = profile.FormatChannelCmd(def.Command, def.Channel),
                       .value = std::move(value.text),
                       .condition = def.Condition,
                       .message = def.Message,
                       .error = std::move(value.error),
                       .email = def.Email};
  result.triggered = result.error.empty() && checkCondition(result.value, def.Condition);
  return result;
}

void WarningsService::adoptLocked(const std::shared_ptr<const SCPIConfig>& profile) {
  if (owner_ == profile) return;
  owner_ = profile;
  ++cleared_;
  cache_.clear();
  lastCheck_.clear();
  mailed_.clear();
  reported_.clear();
}

void WarningsService::reportConditions(const SCPIConfig& profile) {
  std::vector<const WarningDef*> unreadable;
  {
    std::unique_lock lock(mu_);
    for (const WarningDef& def : profile.Warnings)
      if (!parseCondition(def.Condition) && reported_.insert(def.Condition).second)
        unreadable.push_back(&def);
  }
  for (const WarningDef* def : unreadable)
    ctx_.notices.notify(NoticeLevel::Warn, "warning_condition",
                        ctx_.texts.tr()->TrF("warnings.badcondition", def->Label, def->Condition));
}

void WarningsService::checkWarnings() {
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected() || !instrument.identified()) return;
  const auto profile = instrument.profile();
  const std::vector<WarningDef>& defs = profile->Warnings;
  if (defs.empty()) return;
  const std::size_t n = defs.size();

  // Which warnings are due, judged from a copy; the I/O runs without the lock.
  std::vector<WarningResult> before;
  std::vector<TimePoint> checkedBefore;
  std::uint64_t cleared = 0;
  {
    std::shared_lock lock(mu_);
    cleared = cleared_;
    if (owner_ == profile && cache_.size() == n) {
      before = cache_;
      checkedBefore = lastCheck_;
    }
  }
  const TimePoint now = ctx_.clock.now();
  std::vector<std::optional<WarningResult>> fresh(n);
  bool complete = true;  // every warning evaluated now
  for (std::size_t j = 0; j < n; ++j) {
    if (!before.empty() && now - checkedBefore[j] < interval(defs[j])) {
      complete = false;
      continue;
    }
    // A measurement cycle goes first; between two warnings it finds the
    // instrument free.
    instrument.afterForeground();
    fresh[j] = evaluate(*profile, defs[j]);
  }
  reportConditions(*profile);

  // Without a mail account no mail is counted as sent: the page would say
  // "e-mail sent" for one that never left.
  const bool canMail = ctx_.config.get()->SMTP.Configured();
  // The edges are judged against the results stored now, not the copy, so
  // that two checks running at once mail an activation only once.
  std::vector<Mail> mails;
  int count = 0;
  {
    std::unique_lock lock(mu_);
    if (instrument.profile() != profile) return;
    // Emptied meanwhile: results kept from before would undo that (a forced
    // refresh would find them fresh); the next check evaluates everything.
    if ((cleared_ != cleared || cache_.size() != n) && !complete) return;
    adoptLocked(profile);
    const bool stored = cache_.size() == n;
    std::vector<WarningResult> results(n);
    std::vector<TimePoint> checked(n);
    for (std::size_t j = 0; j < n; ++j) {
      if (!fresh[j]) {
        // Not due: the stored result stays (the cache is complete, as it
        // was when this check looked and nothing emptied it since).
        results[j] = cache_[j];
        checked[j] = lastCheck_[j];
      } else {
        WarningResult& r = *fresh[j];
        const bool wasTriggered = stored && cache_[j].triggered;
        if (!r.triggered) {
          // Whatever came before, no activation is running now: the next
          // one mails again (also when the cache was cleared in between).
          mailed_.erase(j);
        } else if (!wasTriggered && r.email && canMail && !mailed_.contains(j) && startupDone_) {
          mailed_[j] = true;
          mails.push_back({&defs[j], r.value});
        }
        results[j] = std::move(r);
        checked[j] = now;
      }
      const auto sent = mailed_.find(j);
      results[j].emailSent = sent != mailed_.end() && sent->second;
      if (results[j].triggered) ++count;
    }
    cache_ = std::move(results);
    lastCheck_ = std::move(checked);
  }

  ctx_.events.emit("warnings-count", count);
  for (const Mail& mail : mails) sendWarningEmail(ctx_, mailer_, *profile, *mail.def, mail.value);
}

std::vector<WarningResult> WarningsService::GetWarnings() const {
  const auto profile = ctx_.instrument.profile();
  std::shared_lock lock(mu_);
  if (profile->Warnings.empty() || owner_ != profile || cache_.size() != profile->Warnings.size())
    return {};
  return cache_;
}

void WarningsService::ClearWarningCache() {
  ctx_.trail.action("ClearWarningCache", "");
  std::unique_lock lock(mu_);
  cache_.clear();
  lastCheck_.clear();
  ++cleared_;
}

std::vector<WarningResult> WarningsService::ForceRefreshWarnings() {
  ClearWarningCache();
  checkWarnings();
  return GetWarnings();
}

void WarningsService::startupWarmCache() {
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected() || !instrument.identified()) {
    // Lost again before this ran: nothing to offer, but mails go out from
    // now on (this runs once per program run).
    std::unique_lock lock(mu_);
    startupDone_ = true;
    return;
  }
  checkWarnings();

  const auto profile = instrument.profile();
  // Nothing to offer without a mail account.
  const bool canMail = ctx_.config.get()->SMTP.Configured();
  std::vector<std::size_t> active;
  {
    std::unique_lock lock(mu_);
    startupDone_ = true;
    if (canMail && owner_ == profile && cache_.size() == profile->Warnings.size()) {
      for (std::size_t j = 0; j < cache_.size(); ++j)
        if (cache_[j].triggered && cache_[j].email && !mailed_.contains(j)) active.push_back(j);
    }
  }
  if (active.empty()) return;

  const auto tr = ctx_.texts.tr();
  std::string labels;
  for (std::size_t j : active) labels += (labels.empty() ? "" : "\n") + profile->Warnings[j].Label;
  const std::string yes = tr->Tr("dialog.loggingdone.yes");
  MessageDialog dialog{.kind = DialogKind::Question,
                       .title = tr->Tr("dialog.startupwarning.title"),
                       .message = tr->TrF("dialog.startupwarning.message", labels),
                       .buttons = {yes, tr->Tr("dialog.loggingdone.no")},
                       .defaultButton = yes,
                       .cancelButton = tr->Tr("dialog.loggingdone.no")};
  const auto answer = ctx_.dialogs.ask(dialog);
  const bool send = answer && countsAsYes(*answer, yes);

  // Declined activations are marked too: they stay unmailed until they end.
  std::vector<Mail> mails;
  {
    std::unique_lock lock(mu_);
    if (owner_ != profile) return;
    for (std::size_t j : active) {
      // Ended (or cleared) while the question was open: the next activation
      // mails as usual.
      if (j >= cache_.size() || !cache_[j].triggered || mailed_.contains(j)) continue;
      mailed_[j] = send;
      if (!send) continue;
      cache_[j].emailSent = true;
      mails.push_back({&profile->Warnings[j], cache_[j].value});
    }
  }
  for (const Mail& mail : mails) sendWarningEmail(ctx_, mailer_, *profile, *mail.def, mail.value);
}

void WarningsService::connected() {
  if (startupStarted_.exchange(true)) return;
  ctx_.tasks.background("startup-warnings", [this] { startupWarmCache(); });
}

void WarningsService::profileApplied(const SCPIConfig&) {
  bool hadResults = false;
  {
    std::unique_lock lock(mu_);
    hadResults = !cache_.empty();
    adoptLocked(ctx_.instrument.profile());
  }
  // The page's count would otherwise stay until the next check, and for
  // ever with a profile without warnings.
  if (hadResults) ctx_.events.emit("warnings-count", 0);
}

}  // namespace korvel
