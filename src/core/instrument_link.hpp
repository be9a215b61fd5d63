#pragma once
// The Instrument of the services: the transport, the active profile as one
// immutable snapshot expanded to the channel count in use, and the identity
// of the connected device.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/listeners.hpp"
#include "profile/scpi_config.hpp"
#include "session/power_supply.hpp"

namespace korvel {

class InstrumentLink : public Instrument {
 public:
  // Problems of an applied profile go to notices; its channel count follows
  // the configured one.
  InstrumentLink(Notices& notices, const ConfigStore& config, DebugTrail& trail,
                 session::PortLister listPorts, session::NameResolver& resolver);

  session::PowerSupply& supply() override { return supply_; }
  std::shared_ptr<const SCPIConfig> profile() const override { return profile_.load(); }
  int channels() const override { return channels_.load(); }
  bool connected() const override { return supply_.Connected(); }
  bool identified() const override { return identified_.load(); }
  std::string idn() const override;
  void onChannel(const SCPIConfig& profile, int ch, const std::function<void(chTx&)>& fn) override;
  std::string queryOn(const SCPIConfig& profile, int ch, std::string_view tmpl) override;
  std::shared_ptr<void> foreground() override;
  void afterForeground() override;

  void setIdentified(bool identified) { identified_ = identified; }
  void setIdn(std::string idn);
  // Checks the profile (problems become notices), expands it to the
  // effective channel count and puts it in force with its command delay,
  // then tells the listeners.
  void applyProfile(const SCPIConfig& profile);
  // Set up before the loops start.
  void listen(ProfileAppliedListener& listener) { listeners_.push_back(&listener); }

 private:
  Notices& notices_;
  const ConfigStore& config_;
  DebugTrail& trail_;
  session::PowerSupply supply_;
  std::atomic<std::shared_ptr<const SCPIConfig>> profile_;
  std::atomic<int> channels_{3};
  std::atomic<bool> identified_{false};
  mutable std::mutex idnMu_;
  std::string idn_;  // guarded by idnMu_
  std::vector<ProfileAppliedListener*> listeners_;
  std::mutex foregroundMu_;
  std::condition_variable foregroundEnded_;
  int foreground_ = 0;  // cycles in progress; guarded by foregroundMu_
};

}  // namespace korvel
