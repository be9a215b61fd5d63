#pragma once
// The simulated supply itself: its channels with their loads, the selected
// channel and the electrical model, following one device profile. The
// command front ends (the demo device's profile rules, the strict SCPI
// instrument) act on it; they serialise access themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "profile/scpi_config.hpp"
#include "sim/sim_channel.hpp"

namespace korvel::sim {

class SimSupply {
 public:
  using Profile = std::shared_ptr<const SCPIConfig>;
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

  // now drives the time-dependent load effects; seed the noise.
  SimSupply(TimeSource now, std::uint64_t seed);

  // Follows a profile (never null) and a wanted channel count: a profile of
  // another display name starts from fresh channels, missing channels are
  // made with their defaults, none is removed. True when the profile changed.
  bool follow(Profile profile, int want);

  const Profile& profile() const { return cur_; }
  // Channels in use: the wanted count or the profile's, at least 1.
  int count() const { return count_; }
  // Channels made so far (never fewer than in use).
  int made() const { return static_cast<int>(ch_.size()); }
  bool exists(int n) const { return n >= 1 && n <= made(); }
  SimChannel& channel(int n) { return ch_[static_cast<std::size_t>(n - 1)]; }
  // Evaluates channel n now (advances its load drift).
  Reading measure(int n);
  // Every channel back to its defaults, switched off.
  void reset();
  bool anyOn() const;
  void allOff();

  int selected() const { return sel_; }
  void select(int n) { sel_ = n; }

 private:
  TimeSource now_;
  std::chrono::steady_clock::time_point start_;
  Noise rnd_;
  Profile cur_;
  std::vector<SimChannel> ch_;  // element 0 is channel 1
  int count_ = 1;
  int sel_ = 1;
};

// The display name of a profile: its trimmed device name, else its file name.
std::string simDisplayName(const SCPIConfig& cfg);

}  // namespace korvel::sim
