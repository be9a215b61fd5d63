#pragma once
// A device-under-test setup file as written: what is connected to the supply,
// its protection limits, switching order, extra mail recipients and logging
// duration. Every key is optional.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel {

// One channel's entry (volts and amperes).
struct SetupChannel {
  std::string Label;
  std::optional<double> Voltage;     // nominal setpoint
  std::optional<double> Current;     // current limit setpoint
  std::optional<double> OVP;         // over-voltage protection level to program
  std::optional<double> OCP;         // over-current protection level to program
  std::optional<double> MaxVoltage;  // bound for every voltage setpoint
  std::optional<double> MaxCurrent;  // bound for every current setpoint
  bool operator==(const SetupChannel&) const = default;
};

struct SetupMail {
  std::vector<std::string> Recipients;  // added to the configured ones, as written
  std::string Subject;                  // put in brackets before the report's subject
  bool operator==(const SetupMail&) const = default;
};

struct SetupLogging {
  double Hours = 0;  // 0 = the settings' duration
  bool operator==(const SetupLogging&) const = default;
};

struct SetupFile {
  std::string Name;
  std::string Device;               // expected in the *IDN? reply or the profile's name
  std::optional<double> OVPMargin;  // percent; absent = 10
  std::map<int, SetupChannel> Channels;
  std::vector<std::string> PowerOn;  // sequence entries as text, numbers in plain form
  std::vector<std::string> PowerOff;
  SetupMail Mail;
  SetupLogging Logging;
  bool operator==(const SetupFile&) const = default;
};

struct DecodedSetup {
  SetupFile File;
  // Keys the format does not have, as dotted paths ("channels.2.lable"), sorted.
  std::vector<std::string> Unknown;
};

// Decodes a setup text strictly: a syntax error or a value of the wrong type
// fails with "line N: …" (kind Invalid). The one place setup YAML is parsed.
Result<DecodedSetup> decodeSetupFile(std::string_view text);

}  // namespace korvel
