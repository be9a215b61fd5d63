#pragma once
// Choosing the active device profile: the configured file, or with "auto"
// the one whose pattern matches the device's *IDN? reply (the generic
// profile until a reply is known; the demo device's own in demo mode).
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/instrument_link.hpp"
#include "core/listeners.hpp"

namespace korvel {

// The profile of the simulated instrument when the setting is "auto".
inline constexpr std::string_view kDemoProfile = "SCPI_HMP4040.yaml";

class ProfileChooser {
 public:
  ProfileChooser(const ServiceContext& ctx, InstrumentLink& link) : ctx_(ctx), link_(link) {}

  // Told whenever choose() changed the profile or its channel count (set up
  // before the loops start).
  void listen(ProfileListener& listener) { listeners_.push_back(&listener); }

  // Resolves and applies the profile for the configuration in force and the
  // reply (empty: not known yet). Warnings become notices.
  [[nodiscard]] Status load(std::string_view idnReply);
  // load(), then tells the listeners when the profile changed (always when
  // announceAlways); a failure becomes the notice "profile".
  void choose(std::string_view idnReply, bool announceAlways);
  // Tells the listeners that the device summary changed.
  void announce();
  // An automatic choice still waits for the device's reply.
  bool pending() const { return pending_.load(); }

 private:
  std::string effectiveSetting() const;

  ServiceContext ctx_;
  InstrumentLink& link_;
  std::vector<ProfileListener*> listeners_;
  std::mutex loadMu_;  // one choice at a time
  std::atomic<bool> pending_{false};
};

}  // namespace korvel
