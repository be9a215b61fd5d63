#pragma once
// The configuration in memory: config.yaml as records, completed with
// defaults, with the plausibility check and the SMTP password lookup.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel {

// The environment variable that holds the SMTP password when the file names none.
inline constexpr std::string_view kDefaultPasswordEnv = "SCPI_SMTP_PASSWORD";

// The longest reply time-out that is plausible; the settings accept no more.
inline constexpr int kMaxTimeoutMs = 60000;

// The channel-label vocabulary when the file has no rail_labels.
const std::vector<std::string>& defaultRailLabels();

// Stop bits of a serial line as written in the file ("1", "1.5", "2", or any
// other text, kept for the serial code to judge).
struct StopBits {
  std::string value;

  // The value trimmed, "1" when empty.
  std::string String() const;
  bool operator==(const StopBits&) const = default;
};

struct EthernetConfig {
  std::string IP;
  int Port = 0;
  bool operator==(const EthernetConfig&) const = default;
};

struct COMConfig {
  std::string Port;
  int BaudRate = 0;
  int DataBits = 0;
  ::korvel::StopBits StopBits;
  std::string Parity;
  bool operator==(const COMConfig&) const = default;
};

struct USBConfig {
  std::string VID;
  std::string PID;
  std::string Serial;
  std::string Port;  // fallback COM port when no USB device matches
  int BaudRate = 0;
  bool operator==(const USBConfig&) const = default;
};

struct SMTPConfig {
  std::string Server;
  int Port = 0;
  std::string Sender;
  // As stored in the file; see ResolvePassword. Never log or show it.
  std::string Password;
  std::string PasswordEnv;
  std::vector<std::string> Recipients;

  // Server and sender given and at least one recipient; the password is not
  // part of this test.
  bool Configured() const;
  // The name of the environment variable to read: password_env trimmed, the
  // default name when empty.
  std::string PasswordEnvName() const;
  // The password in clear: the environment variable's value when not empty,
  // else the stored password turned back into clear text. A stored password
  // that cannot be turned back (protected by another user or on another
  // machine, damaged) is an error: it must stop a mail rather than let it go
  // out without a password. Hand it only to the mail sender and the
  // plausibility check.
  [[nodiscard]] Result<std::string> ResolvePassword() const;
  bool operator==(const SMTPConfig&) const = default;
};

struct LoggingConfig {
  double DefaultHours = 0;
  std::optional<bool> EmailAtEnd;       // missing = true
  std::optional<bool> OutputsOffAtEnd;  // missing = true

  bool SendsEmailAtEnd() const { return EmailAtEnd.value_or(true); }
  bool SwitchesOutputsOff() const { return OutputsOffAtEnd.value_or(true); }
  bool operator==(const LoggingConfig&) const = default;
};

// The Prometheus metrics listener; off while Listen is empty.
struct MetricsConfig {
  std::string Listen;  // "127.0.0.1:9464"
  bool operator==(const MetricsConfig&) const = default;
};

struct Config {
  bool Demo = false;
  std::string Interface;       // "ETHERNET", "COM" or "USB"
  std::string SCPIConfigFile;  // "auto" or a device profile file
  int Channels = 0;            // 0 = from the device profile
  int TimeoutMs = 0;
  int UpdateIntervalSec = 0;
  std::string Language;
  std::string Nickname;
  int DBRetentionMonths = 0;
  EthernetConfig Ethernet;
  COMConfig COM;
  USBConfig USB;
  SMTPConfig SMTP;
  LoggingConfig Logging;
  MetricsConfig Metrics;
  // Missing (or null) in the file is told apart from an explicit empty list.
  std::optional<std::vector<std::string>> RailLabels;
  std::map<int, std::string> ChannelLabels;  // channel number (1..64) -> label
  std::string ActiveSetup;                   // file name of the last active setup

  // Fills in defaults and normalises the values in place.
  void ApplyDefaults();
  // Plausibility problems, as texts for notices; the values are used anyway.
  std::vector<std::string> SanityCheck() const;
  bool operator==(const Config&) const = default;
};

// The channel's label, or empty.
std::string channelLabel(const Config& config, int ch);

}  // namespace korvel
