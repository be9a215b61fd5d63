#pragma once
// The summary of what the page is talking to: the active profile and what it
// can do, the configured defaults, the labels and per channel its name, label
// and upper limits. Sent as the answer of GetDeviceInfo and with "profile".
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/listeners.hpp"
#include "profile/scpi_config.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

struct ChannelInfo {
  int Channel = 0;
  std::string Name;
  std::string Label;
  double MaxVoltage = 0;
  double MaxCurrent = 0;
  bool VoltageFromSetup = false;
  bool CurrentFromSetup = false;
};
void to_json(nlohmann::json& j, const ChannelInfo& info);

struct DeviceInfo {
  std::string Profile;
  std::string IDN;
  std::string Nickname;
  std::string Version;
  std::string Language;
  std::vector<ChannelInfo> Channels;
  double MaxVoltage = 0;
  double MaxCurrent = 0;
  bool CanSet = false;
  bool CanSwitch = false;
  bool CanReadOutput = false;
  bool CanReadMode = false;
  std::int64_t IntervalMs = 0;
  bool SMTP = false;
  bool Demo = false;
  double LogDefaultHours = 0;
  bool LogEmailAtEnd = true;
  bool LogOutputsOff = true;
  std::vector<std::string> RailLabels;
  std::string SetupFile;
  std::string SetupName;
  bool SetupOnSeq = false;
  std::vector<int> SetupOnOrder;
  bool SetupOffSeq = false;
};
void to_json(nlohmann::json& j, const DeviceInfo& info);

// What the summary is built from, as it is at the moment of the call.
struct DeviceInfoSources {
  const SCPIConfig& profile;  // the active profile, expanded for the channel count
  const Config& config;
  int channels = 0;  // the channel count in use
  std::string idn;   // the cached *IDN? reply
  std::string language;
  std::function<std::string(int)> label;  // channel → its label
  const activeSetup* setup = nullptr;      // the active setup; null for none
};

DeviceInfo buildDeviceInfo(const DeviceInfoSources& sources);

class Operations;

// The summary as the page asks for it, and as the "profile" event whenever
// it changed.
class DeviceInfoService : public ProfileListener {
 public:
  DeviceInfoService(const ServiceContext& ctx, const SetupSource& setups)
      : ctx_(ctx), setups_(setups) {}

  void bind(Operations& ops);
  DeviceInfo GetDeviceInfo() const;
  void profileChanged() override;

 private:
  ServiceContext ctx_;
  const SetupSource& setups_;
};

}  // namespace korvel
