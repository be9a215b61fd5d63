#pragma once
// The warnings of the active profile: each evaluated at its own interval by
// the "warnings" loop (and on demand), counted for the page, and mailed once
// per activation, once the start-up check after the first connection has
// run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/listeners.hpp"
#include "warnings/status_decode.hpp"
#include "warnings/warning_mail.hpp"

namespace korvel {

class Operations;

class WarningsService : public ConnectionListener, public ProfileAppliedListener {
 public:
  explicit WarningsService(const ServiceContext& ctx, WarningMailer mailer = smtpWarningMailer())
      : ctx_(ctx), mailer_(std::move(mailer)) {}

  void bind(Operations& ops);

  // Checks the warnings every 5 s until stop.
  void loop(std::stop_token stop);
  // Evaluates every warning whose interval has passed (60 s when below 1 s),
  // stores the results, emits "warnings-count" and sends the mails of the
  // warnings that became active. Nothing without an identified device or
  // without warnings; a check whose profile was replaced meanwhile is dropped.
  void checkWarnings();
  // The last results; empty when there are none for the active profile.
  std::vector<WarningResult> GetWarnings() const;
  // Forgets the results and check times (not which mails went out), so the
  // next check evaluates every warning.
  void ClearWarningCache();
  // ClearWarningCache, checkWarnings, GetWarnings.
  std::vector<WarningResult> ForceRefreshWarnings();
  // The start-up check: checkWarnings, then from now on mails go out; the
  // warnings already active that want a mail are offered in one question
  // (when there is a mail account).
  void startupWarmCache();

  // The first connection of the program's run starts the start-up check.
  void connected() override;
  // Another profile: results, times and mails of the old one are forgotten,
  // and the page's count goes to 0.
  void profileApplied(const SCPIConfig& profile) override;

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  struct Mail {
    const WarningDef* def;
    std::string value;
  };

  WarningResult evaluate(const SCPIConfig& profile, const WarningDef& def);
  // Makes the state the one of profile (emptied when it belonged to another).
  void adoptLocked(const std::shared_ptr<const SCPIConfig>& profile);
  // Tells the user once about each condition that cannot be read.
  void reportConditions(const SCPIConfig& profile);

  ServiceContext ctx_;
  const WarningMailer mailer_;
  std::atomic<bool> startupStarted_{false};

  mutable std::shared_mutex mu_;
  std::shared_ptr<const SCPIConfig> owner_;  // the profile the state belongs to
  std::vector<WarningResult> cache_;         // by warning index; empty or complete
  std::vector<TimePoint> lastCheck_;         // by index; epoch = never
  // Index → mail sent for the current activation; false: the activation was
  // declined at start-up and gets no mail.
  std::map<std::size_t, bool> mailed_;
  std::set<std::string> reported_;  // conditions already reported as unreadable
  std::uint64_t cleared_ = 0;       // counts the times the cache was emptied
  bool startupDone_ = false;        // set once per run, never cleared
};

}  // namespace korvel
