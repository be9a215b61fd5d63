/*
 * Keeps the channels in step with the active profile and evaluates them on demand. follow must run
 * before measure or reset, since it sets the profile and makes the first channels.
 */
#include "sim/sim_supply.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"

namespace korvel::sim {

std::string simDisplayName(const SCPIConfig& cfg) {
  const std::string_view name = text::trim(cfg.Device.Name);
  if (!name.empty()) return std::string(name);
  return std::filesystem::path(cfg.Source).filename().string();
}

// start_ is read through now_, so now_ must stay declared before it.
SimSupply::SimSupply(TimeSource now, std::uint64_t seed)
    : now_(std::move(now)), start_(now_()), rnd_(seed) {}

bool SimSupply::follow(Profile profile, int want) {
  if (!profile) throw std::logic_error("simulated supply: no profile");
  const bool changed = profile != cur_;
  if (changed) {
    // A reloaded profile with the same display name keeps its channels and their settings.
    if (cur_ && simDisplayName(*cur_) != simDisplayName(*profile)) ch_.clear();
    cur_ = std::move(profile);
  }
  count_ = std::max({want, cur_->Device.Channels, 1});
  while (made() < count_) {
    const int n = made() + 1;
    ch_.push_back(defaultChannel(n, cur_->Limits(n)));
  }
  // Clearing the channels can leave the selection pointing past the last one.
  if (!exists(sel_)) sel_ = 1;
  return changed;
}

Reading SimSupply::measure(int n) {
  const double t = std::chrono::duration<double>(now_() - start_).count();
  return sim::measure(channel(n), n, t, rnd_);
}

void SimSupply::reset() {
  for (int n = 1; n <= made(); ++n) {
    channel(n) = defaultChannel(n, cur_->Limits(n));
    channel(n).on = false;
  }
}

bool SimSupply::anyOn() const {
  return std::ranges::any_of(ch_, &SimChannel::on);
}

void SimSupply::allOff() {
  for (auto& c : ch_) c.on = false;
}

}  // namespace korvel::sim
