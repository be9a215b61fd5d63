#pragma once
// A four-channel device to check setups against: 32.05 V / 10.01 A, channel 4
// limited to 6 V, with an OVP command; and an English translator.
#include <string>
#include <string_view>

#include "i18n/translator.hpp"
#include "profile/scpi_config.hpp"
#include "setup/setup_check.hpp"

namespace korvel::test {

inline SCPIConfig fourChannelProfile() {
  SCPIConfig p;
  p.Device.Name = "HAMEG HMP4040";
  p.Device.Channels = 4;
  p.Device.MaxVoltage = 32.05;
  p.Device.MaxCurrent = 10.01;
  p.Device.ChannelMaxVoltage = {0, 0, 0, 6};
  p.SetOVP = "VOLT:PROT {value}";
  return p;
}

struct SetupBench {
  SCPIConfig profile = fourChannelProfile();
  Translator tr = NewTranslator("en");
  std::string idn = "HAMEG,HMP4040,103781,HW50020001/SW2.51";

  SetupEnv env(int channels = 4) const { return {profile, channels, idn, tr}; }
  SetupCompilation compile(std::string_view text, std::string_view file = "board.yaml",
                           int channels = 4) const {
    return parseSetup(text, file, env(channels));
  }
};

}  // namespace korvel::test
