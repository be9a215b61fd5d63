/*
 * Builds the device summary and turns it into JSON for the page. The service collects the current
 * profile, configuration, setup and instrument data, and a free function combines them without
 * touching the instrument. The same summary answers a page request and goes out as an event when
 * the profile changes. Limits come from the profile first and are then tightened per channel by
 * the active setup.
 */
#include "measure/device_info.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/bridge.hpp"
#include "core/version.hpp"
#include "i18n/translator.hpp"
#include "setup/labels.hpp"
#include "setup/setup_report.hpp"

namespace korvel {

// Found by the JSON library through argument-dependent lookup, which also lets the "channels" list
// of DeviceInfo convert itself. The key strings are what the page reads, so renaming one changes
// the interface.
void to_json(nlohmann::json& j, const ChannelInfo& info) {
  j = nlohmann::json{{"channel", info.Channel},
                     {"name", info.Name},
                     {"label", info.Label},
                     {"maxVoltage", info.MaxVoltage},
                     {"maxCurrent", info.MaxCurrent},
                     {"voltageFromSetup", info.VoltageFromSetup},
                     {"currentFromSetup", info.CurrentFromSetup}};
}

void to_json(nlohmann::json& j, const DeviceInfo& info) {
  j = nlohmann::json{{"profile", info.Profile},
                     {"idn", info.IDN},
                     {"nickname", info.Nickname},
                     {"version", info.Version},
                     {"language", info.Language},
                     {"channels", info.Channels},
                     {"maxVoltage", info.MaxVoltage},
                     {"maxCurrent", info.MaxCurrent},
                     {"canSet", info.CanSet},
                     {"canSwitch", info.CanSwitch},
                     {"canReadOutput", info.CanReadOutput},
                     {"canReadMode", info.CanReadMode},
                     {"intervalMs", info.IntervalMs},
                     {"smtp", info.SMTP},
                     {"demo", info.Demo},
                     {"logDefaultHours", info.LogDefaultHours},
                     {"logEmailAtEnd", info.LogEmailAtEnd},
                     {"logOutputsOff", info.LogOutputsOff},
                     {"railLabels", info.RailLabels},
                     {"setupFile", info.SetupFile},
                     {"setupName", info.SetupName},
                     {"setupOnSeq", info.SetupOnSeq},
                     {"setupOnOrder", info.SetupOnOrder},
                     {"setupOffSeq", info.SetupOffSeq}};
}

// Depends only on its sources, whose references need to stay valid just for the call, since
// everything is copied into the result.
DeviceInfo buildDeviceInfo(const DeviceInfoSources& s) {
  const SCPIConfig& p = s.profile;
  const Config& c = s.config;
  DeviceInfo info;
  const std::string_view name = text::trim(p.Device.Name);
  // A blank name falls back to the file name with its extension: "profiles/psu.json" shows as
  // "psu.json".
  info.Profile =
      name.empty() ? std::filesystem::path(p.Source).filename().string() : std::string(name);
  info.IDN = s.idn;
  info.Nickname = c.Nickname;
  info.Version = std::string(kAppVersion);
  info.Language = s.language.empty() ? "en" : s.language;
  info.MaxVoltage = p.Device.MaxVoltage;
  info.MaxCurrent = p.Device.MaxCurrent;
  // One settable quantity is enough for CanSet, while CanSwitch needs both commands, since an
  // output that can only go one way cannot be switched.
  info.CanSet = HasCommand(p.SetVoltage) || HasCommand(p.SetCurrent);
  info.CanSwitch = HasCommand(p.OutputOn) && HasCommand(p.OutputOff);
  info.CanReadOutput = p.CanReadOutputState();
  info.CanReadMode = p.CanReadMode();
  // Widened before multiplying, so that a large number of seconds does not overflow int; 5 s gives
  // 5000.
  info.IntervalMs = static_cast<std::int64_t>(c.UpdateIntervalSec) * 1000;
  info.SMTP = c.SMTP.Configured();
  info.Demo = c.Demo;
  info.LogDefaultHours = logDefaultHours(c, s.setup);
  info.LogEmailAtEnd = c.Logging.SendsEmailAtEnd();
  info.LogOutputsOff = c.Logging.SwitchesOutputsOff();
  info.RailLabels = c.RailLabels ? *c.RailLabels : defaultRailLabels();
  // Without an active setup these fields keep their defaults: empty names, no sequences and an
  // empty order.
  if (const activeSetup* setup = s.setup) {
    info.SetupFile = setup->File;
    info.SetupName = setup->Name;
    info.SetupOnSeq = !setup->Def.PowerOn.empty();
    info.SetupOffSeq = !setup->Def.PowerOff.empty();
    // The steps are flattened in order: channels {1, 2} followed by {3} give 1, 2, 3, so the page
    // no longer sees which ones switch together.
    if (info.SetupOnSeq)
      for (const seqStep& step : setup->On)
        info.SetupOnOrder.insert(info.SetupOnOrder.end(), step.Channels.begin(),
                                 step.Channels.end());
  }

  // Decided once for the whole profile: without any channel names, channels are called CH1, CH2
  // and so on.
  const bool named = !p.Device.ChannelNames.empty();
  for (int ch = 1; ch <= s.channels; ++ch) {
    const ChannelLimits limits = p.Limits(ch);
    ChannelInfo channel;
    channel.Channel = ch;
    channel.Name = named ? p.ChannelName(ch) : "CH" + std::to_string(ch);
    channel.Label = s.label ? s.label(ch) : std::string();
    channel.MaxVoltage = limits.maxVoltage;
    channel.MaxCurrent = limits.maxCurrent;
    // A setup limit shows where it is the tighter bound.
    if (s.setup)
      if (const auto found = s.setup->Limits.find(ch); found != s.setup->Limits.end()) {
        const chLimit& limit = found->second;
        // Zero or less means no limit on either side. With 30 V from the profile, a setup limit of
        // 12 V is shown and flagged, while 40 V or an equal 30 V changes nothing. A profile
        // without a limit takes the setup's value. Voltage and current are decided separately.
        if (limit.V > 0 && (channel.MaxVoltage <= 0 || channel.MaxVoltage > limit.V)) {
          channel.MaxVoltage = limit.V;
          channel.VoltageFromSetup = true;
        }
        if (limit.A > 0 && (channel.MaxCurrent <= 0 || channel.MaxCurrent > limit.A)) {
          channel.MaxCurrent = limit.A;
          channel.CurrentFromSetup = true;
        }
      }
    info.Channels.push_back(std::move(channel));
  }
  return info;
}

// The handler holds a bare this, so the service must outlive any call through ops.
void DeviceInfoService::bind(Operations& ops) {
  ops.bind("GetDeviceInfo",
           [this](const nlohmann::json&) { return nlohmann::json(GetDeviceInfo()); });
}

DeviceInfo DeviceInfoService::GetDeviceInfo() const {
  // The locals below keep the profile, configuration and setup in place while buildDeviceInfo
  // works with references and a plain pointer to them. The label function also refers to these
  // locals and must not be kept beyond the call.
  const Instrument& instrument = ctx_.instrument;
  const auto profile = instrument.profile();
  const auto cfg = ctx_.config.get();
  const auto setup = setups_.active();
  return buildDeviceInfo({.profile = *profile,
                          .config = *cfg,
                          .channels = instrument.channels(),
                          .idn = instrument.idn(),
                          .language = ctx_.texts.tr()->lang(),
                          .label = [&](int ch) { return channelLabel(setup.get(), *cfg, ch); },
                          .setup = setup.get()});
}

void DeviceInfoService::profileChanged() {
  ctx_.events.emit("profile", GetDeviceInfo());
}

}  // namespace korvel
