// The generic profile: built in for the time before any profile is applied,
// and shipped as config_scpi.yaml, the template for new profiles.
#include "platform/atomic_file.hpp"
#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

SCPIConfig DefaultSCPIConfig() {
  SCPIConfig c;
  c.Device.Name = "Generic SCPI";
  c.Device.ChannelMode = "select";
  c.Device.StatusFormat = "dec";
  c.SelectChannel = "INSTrument:NSELect {ch}";
  c.SetVoltage = "VOLTage {value}";
  c.SetCurrent = "CURRent {value}";
  c.OutputOn = "OUTPut:STATe ON";
  c.OutputOff = "OUTPut:STATe OFF";
  c.QueryOutputState = "OUTPut:STATe?";
  c.ReadIDN = "*IDN?";
  c.ReadVoltage = "MEASure:VOLTage?";
  c.ReadCurrent = "MEASure:CURRent?";
  c.QueryVoltage = "VOLTage?";
  c.QueryCurrent = "CURRent?";
  c.Source = "built-in default";
  return c;
}

Status writeDefaultSCPIConfig(const std::filesystem::path& path) {
  auto bytes = embedded::find("devices/config_scpi.yaml");
  if (!bytes) return fail(ErrorKind::NotFound, "devices/config_scpi.yaml is not built in");
  return writeFileAtomic(path, *bytes, 0644);
}

}  // namespace korvel
