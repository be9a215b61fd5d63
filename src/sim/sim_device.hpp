#pragma once
// A simulated multi-channel power supply that speaks the dialect of whatever
// device profile is active: the profile's command templates become matching
// rules, plus a few common SCPI commands and the DEMO commands. Each channel
// feeds a resistive load with noise, drift, ripple and a periodic load step.
//
// One device lives for the whole program run; connections come and go.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/scpi_config.hpp"
#include "sim/sim_rules.hpp"
#include "sim/sim_supply.hpp"

namespace korvel::sim {

class SimDevice {
 public:
  using Profile = std::shared_ptr<const SCPIConfig>;
  using ProfileSource = std::function<Profile()>;  // never returns null
  using CountSource = std::function<int()>;        // the configured channel count, 0 = none
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

  // now drives the time-dependent load effects; the generator is seeded
  // from the wall clock.
  SimDevice(
      ProfileSource profile, CountSource want,
      TimeSource now = [] { return std::chrono::steady_clock::now(); });
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // The reply to one command line; empty when the line gets no reply.
  std::string handle(std::string_view line);
  // Follows the active profile and channel count; returns the profile in use.
  Profile sync();

 private:
  struct Addressed;

  Profile syncLocked();
  std::string handleLocked(std::string_view line);
  std::string runRule(const SimRule& rule, const Addressed& target, std::string_view line);
  bool genericGrammar(std::string_view line, std::string& reply);
  std::string statusValue(std::string_view line, int a);
  bool matches(const std::string& tmpl, std::string_view line);
  int channelByName(std::string_view name) const;
  std::string idn() const;
  bool exists(int n) const { return supply_.exists(n); }
  SimChannel& channel(int n) { return supply_.channel(n); }
  const SCPIConfig& cur() const { return *supply_.profile(); }
  bool isCC(int n);

  std::mutex mu_;  // held for the whole handling of one line
  ProfileSource profile_;
  CountSource want_;
  SimSupply supply_;
  std::vector<SimRule> rules_;
  std::map<std::string, std::unique_ptr<re2::RE2>> patterns_;  // by template, per profile
  std::deque<std::string> errs_;
};

// On for 1/ON/TRUE, off for 0/OFF/FALSE (any case), nothing for anything else.
std::optional<bool> simOnOff(std::string_view word);

}  // namespace korvel::sim
