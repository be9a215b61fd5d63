#pragma once
// Checking a setup text against the device in force and compiling it: the
// report the editor shows (file-level error with its line, errors that block
// loading, warnings, unknown keys, a summary per channel) and, for a text
// without errors, the compiled setup.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/translator.hpp"
#include "profile/scpi_config.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

struct SetupSummaryChannel {
  int Channel = 0;
  std::string Label;    // the valid label, or empty
  std::string Voltage;  // "1.8 V", empty when absent
  std::string Current;
  std::string OVP;  // "1.4 V (auto)" when programmed automatically
  std::string OCP;
  std::string MaxV;        // the effective voltage bound, "1.4 V"; empty when none
  double VoltageNum = -1;  // -1 when absent
  double CurrentNum = -1;
};
void to_json(nlohmann::json& j, const SetupSummaryChannel& channel);

struct SetupSummary {
  std::vector<SetupSummaryChannel> Channels;
  std::string PowerOn;  // preview; empty for an empty list
  std::string PowerOff;
  std::vector<std::string> Recipients;  // as written
  double Hours = 0;
  std::string Device;
};
void to_json(nlohmann::json& j, const SetupSummary& summary);

struct SetupCheck {
  bool OK = false;
  std::string Error;                  // file-level: YAML syntax or type error, or an empty file
  int Line = 0;                       // of Error; 0 when unknown
  std::vector<std::string> Errors;    // block loading
  std::vector<std::string> Warnings;  // informative
  std::vector<std::string> Unknown;   // dotted key paths, sorted
  std::string Name;
  std::string Description;
  SetupSummary Summary;

  // The file-level error, else the first error; empty for a valid setup.
  std::string firstError() const;
};
void to_json(nlohmann::json& j, const SetupCheck& check);

// What a setup is checked against, as it is at the moment of the check.
struct SetupEnv {
  const SCPIConfig& profile;  // the device profile in force
  int channels = 0;           // the channel count in use
  std::string idn;            // the cached *IDN? reply
  const Translator& tr;       // the report's language
};

struct SetupCompilation {
  SetupCheck Check;                  // always filled
  std::optional<activeSetup> Setup;  // only for a text without errors
};

// fileName names the setup when it has no name (empty: it stays unnamed).
SetupCompilation parseSetup(std::string_view text, std::string_view fileName, const SetupEnv& env);

// The file name's last path element without its extension: what a setup
// without a name is called.
std::string setupBaseName(std::string_view fileName);

inline constexpr double kDefaultOVPMargin = 10;

// The OVP for a nominal voltage: margin percent above it, at least 0.1 V
// above, rounded up to a multiple of 0.1 V.
double autoOVP(double volts, double marginPercent);

// "1.8 V" (number in its shortest exact form, then the unit), or empty.
std::string fmtOpt(const std::optional<double>& value, std::string_view unit);

}  // namespace korvel
