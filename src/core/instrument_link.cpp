/*
 * Puts a device profile in force and gives callers channel-wise access to the instrument.
 * applyProfile() publishes the new snapshot, then the channel count, then the command delay, and
 * calls the listeners last, so that they find the new state through the getters. Foreground work
 * is counted by tokens, and afterForeground() blocks until none is left.
 */
#include "core/instrument_link.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/text.hpp"
#include "profile/channel_tx.hpp"

namespace korvel {

InstrumentLink::InstrumentLink(Notices& notices, const ConfigStore& config, DebugTrail& trail,
                               session::PortLister listPorts, session::NameResolver& resolver)
    : notices_(notices), config_(config), trail_(trail), supply_(std::move(listPorts), resolver) {
  supply_.SetReadTimeout(2000);
  // Gives profile() a snapshot to return before the first applyProfile().
  profile_.store(std::make_shared<const SCPIConfig>(DefaultSCPIConfig()));
}

std::string InstrumentLink::idn() const {
  std::lock_guard lock(idnMu_);
  return idn_;
}

void InstrumentLink::setIdn(std::string idn) {
  std::lock_guard lock(idnMu_);
  idn_ = std::move(idn);
}

// Without a connection fn is not run and the caller is not told, so results need a preset value,
// as in queryOn().
void InstrumentLink::onChannel(const SCPIConfig& profile, int ch,
                               const std::function<void(chTx&)>& fn) {
  if (!supply_.Connected()) return;
  supply_.Do([&](session::Bus& b) {
    chTx tx{b, profile, ch};
    fn(tx);
  });
}

std::string InstrumentLink::queryOn(const SCPIConfig& profile, int ch, std::string_view tmpl) {
  std::string reply = "ERR";
  onChannel(profile, ch, [&](chTx& tx) { reply = tx.Query(tmpl); });
  return reply;
}

std::shared_ptr<void> InstrumentLink::foreground() {
  {
    std::lock_guard lock(foregroundMu_);
    ++foreground_;
  }
  // A shared_ptr runs its deleter even for a null pointer, so the count drops when the last copy
  // goes. The token itself tests as false and must not outlive this link.
  return {nullptr, [this](void*) {
            {
              std::lock_guard lock(foregroundMu_);
              --foreground_;
            }
            foregroundEnded_.notify_all();
          }};
}

void InstrumentLink::afterForeground() {
  std::unique_lock lock(foregroundMu_);
  // With two tokens out, releasing one leaves the count at 1 and the waiter sleeps on.
  foregroundEnded_.wait(lock, [this] { return foreground_ == 0; });
}

void InstrumentLink::applyProfile(const SCPIConfig& profile) {
  for (const std::string& problem : profile.Validate()) {
    std::printf("profile: %s\n", problem.c_str());
    notices_.notify(NoticeLevel::Warn, "profile", problem);
  }
  const ChannelCount channels = profile.EffectiveChannels(config_.get()->Channels);
  if (!channels.message.empty()) {
    std::printf("config: %s\n", channels.message.c_str());
    notices_.notify(NoticeLevel::Warn, "config", channels.message);
  }
  // Readers holding the previous snapshot keep it unchanged, since a new object is stored instead
  // of editing the old one.
  auto expanded = std::make_shared<const SCPIConfig>(profile.Expanded(channels.count));
  std::printf("profile: %s (%d channels, mode %s)\n", expanded->DisplayName().c_str(),
              channels.count, text::quoted(expanded->ChannelMode()).c_str());
  std::fflush(stdout);
  profile_.store(expanded);
  channels_ = channels.count;
  supply_.SetCommandDelay(expanded->CommandDelayMs().count());
  trail_.debug("PROFILE", fmt::format("profile activated: {} ({} channels, mode {}, source {})",
                                      expanded->DisplayName(), channels.count,
                                      text::quoted(expanded->ChannelMode()), expanded->Source));
  for (ProfileAppliedListener* listener : listeners_) listener->profileApplied(*expanded);
}

}  // namespace korvel
