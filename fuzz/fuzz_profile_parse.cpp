// Any bytes given to the profile reader give a profile or an error value,
// never a crash, a hang or undefined behaviour; a profile that reads can be
// validated, expanded and used for formatting whatever it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/scpi_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> unknown;
  auto parsed = korvel::ParseSCPIConfig(text, "fuzz", &unknown);
  if (!parsed) return 0;
  const korvel::SCPIConfig& c = *parsed;
  (void)c.Validate();
  (void)c.MatchesIDN("HAMEG,HMP4040,103781,HW50020001/SW2.51");
  const int channels = c.EffectiveChannels(0).count;
  const korvel::SCPIConfig expanded = c.Expanded(channels > 8 ? 8 : channels);
  for (int ch = 0; ch <= 3; ++ch) {
    (void)expanded.FormatCommand(c.SetVoltage, ch, 3, 12.5);
    (void)expanded.FormatSelectChannel(ch);
    (void)expanded.Limits(ch);
    (void)expanded.NeedsSelect({c.ReadVoltage, c.ReadCurrent});
    if (c.RegulationMode)
      (void)c.RegulationMode->Mode("0x0034", ch, c.StatusFormat(c.RegulationMode->Format));
  }
  (void)c.NormalizeBool("ON");
  return 0;
}
