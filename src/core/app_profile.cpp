// Choosing and applying the active device profile.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "profile/profile_detect.hpp"
#include "profile/profile_files.hpp"

namespace korvel {
namespace {

// The text in double quotes with quotes and backslashes escaped.
std::string goQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only these two characters are escaped; a line break would pass through unchanged. The text
    // a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string App::effectiveProfileSetting() const {
  const Config cfg = config();
  // Demo mode replaces only an automatic setting; a profile named explicitly is kept even in demo
  // mode.
  if (cfg.Demo && isAutoProfile(cfg.SCPIConfigFile)) return std::string(kDemoProfile);
  return cfg.SCPIConfigFile;
}

Status App::loadSCPIConfigFor(std::string_view setting, std::string_view idnReply) {
  // Held across resolving and applying, so two loads cannot interleave their profile, channel
  // count and command delay.
  std::lock_guard lock(profileMu_);
  ResolvedProfile resolved = resolveProfile(setting, idnReply);
  // Warnings go out before the result is checked, so they are seen even when no profile could be
  // resolved.
  for (const std::string& warning : resolved.warnings) {
    std::printf("profile: %s\n", warning.c_str());
    notify("warn", "profile", warning);
  }
  std::fflush(stdout);
  // Leaving here keeps the previous profile, channel count and profilePending untouched.
  if (!resolved.profile) return fail(resolved.profile.error());
  applyProfile(*resolved.profile);
  const bool automatic = isAutoProfile(setting);
  // An automatic choice stays pending until a reply matches. With an empty reply there was nothing
  // to match, so the status message below is left out.
  profilePending = automatic && !resolved.matched;
  if (automatic && !resolved.matched && !idnReply.empty())
    emitStatus(tr()->Tr("status.profilenomatch"));
  return ok();
}

void App::applyProfile(const SCPIConfig& profile) {
  // Problems are reported but do not stop the profile from being applied.
  for (const std::string& problem : profile.Validate()) {
    std::printf("profile: %s\n", problem.c_str());
    notify("warn", "profile", problem);
  }
  const ChannelCount channels = profile.EffectiveChannels(config().Channels);
  if (!channels.message.empty()) {
    std::printf("config: %s\n", channels.message.c_str());
    notify("warn", "config", channels.message);
  }
  // A new constant object is built and then swapped in, so a reader holding the old pointer keeps
  // a complete profile.
  auto expanded = std::make_shared<const SCPIConfig>(profile.Expanded(channels.count));
  std::printf("profile: %s (%d channels, mode %s)\n", expanded->DisplayName().c_str(),
              channels.count, goQuoted(expanded->ChannelMode()).c_str());
  std::fflush(stdout);
  scpiPtr_.store(expanded);
  channelsN = channels.count;
  supply_.SetCommandDelay(expanded->CommandDelayMs().count());
}

void App::reprofile(std::string_view idnReply, bool emitAlways) {
  // Taken before loading, as the comparison below needs the old name; the shared pointer keeps the
  // old profile alive after the swap.
  const auto before = scpi();
  const int channelsBefore = numChannels();
  if (auto loaded = loadSCPIConfigFor(effectiveProfileSetting(), idnReply); !loaded) {
    notify("error", "profile", tr()->TrF("status.configerror", loaded.error().text()));
    return;
  }
  // A change that leaves both channel count and display name alike is emitted only with
  // emitAlways.
  if (emitAlways || channelsBefore != numChannels() ||
      before->DisplayName() != scpi()->DisplayName())
    emitProfile();
}

}  // namespace korvel
