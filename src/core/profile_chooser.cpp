/*
 * Resolves the configured setting and the device's reply to a profile and hands it to the link.
 * choose() wraps load() with error reporting and a before-and-after comparison that decides
 * whether the listeners hear of it.
 */
#include "core/profile_chooser.hpp"

#include <cstdio>

#include "i18n/translator.hpp"
#include "profile/profile_detect.hpp"
#include "profile/profile_files.hpp"

namespace korvel {

std::string ProfileChooser::effectiveSetting() const {
  const auto cfg = ctx_.config.get();
  if (cfg->Demo && isAutoProfile(cfg->SCPIConfigFile)) return std::string(kDemoProfile);
  return cfg->SCPIConfigFile;
}

Status ProfileChooser::load(std::string_view idnReply) {
  std::lock_guard lock(loadMu_);
  const std::string setting = effectiveSetting();
  ResolvedProfile resolved = resolveProfile(setting, idnReply);
  for (const std::string& warning : resolved.warnings) {
    std::printf("profile: %s\n", warning.c_str());
    ctx_.notices.notify(NoticeLevel::Warn, "profile", warning);
  }
  std::fflush(stdout);
  // On failure the link keeps its former profile and pending_ its former value.
  if (!resolved.profile) return fail(resolved.profile.error());
  link_.applyProfile(*resolved.profile);
  const bool automatic = isAutoProfile(setting);
  pending_ = automatic && !resolved.matched;
  // An empty reply cannot match yet, so the missing match is reported only once a device has
  // answered; pending_ is set in both cases.
  if (automatic && !resolved.matched && !idnReply.empty())
    ctx_.notices.status(ctx_.texts.tr()->Tr("status.profilenomatch"));
  return ok();
}

void ProfileChooser::choose(std::string_view idnReply, bool announceAlways) {
  // Holding the old snapshot keeps it alive for the comparison below after load() has replaced it.
  const auto before = link_.profile();
  const int channelsBefore = link_.channels();
  if (auto loaded = load(idnReply); !loaded) {
    ctx_.notices.notify(NoticeLevel::Error, "profile",
                        ctx_.texts.tr()->TrF("status.configerror", loaded.error().text()));
    return;
  }
  if (announceAlways || channelsBefore != link_.channels() ||
      before->DisplayName() != link_.profile()->DisplayName())
    announce();
}

void ProfileChooser::announce() {
  for (ProfileListener* listener : listeners_) listener->profileChanged();
}

}  // namespace korvel
