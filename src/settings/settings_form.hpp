#pragma once
// The settings tab's form: config.yaml as one flat record, written back into
// a configuration with the form's normalisation, and checked field by field.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace korvel {

struct Settings {
  bool Demo = false;
  std::string Interface;
  std::string Profile;
  int Channels = 0;
  int TimeoutMs = 0;
  int UpdateIntervalSec = 0;
  std::string Language;
  std::string Nickname;
  int DBRetentionMonths = 0;
  std::string IP;
  int Port = 0;
  std::string COMPort;
  int BaudRate = 0;
  int DataBits = 0;
  std::string StopBits;
  std::string Parity;
  std::string USBVID;
  std::string USBPID;
  std::string USBSerial;
  std::string USBPort;
  int USBBaudRate = 0;
  std::string SMTPServer;
  int SMTPPort = 0;
  std::string SMTPSender;
  std::vector<std::string> SMTPRecipients;
  std::string SMTPPasswordEnv;
  double LogDefaultHours = 0;
  bool LogEmailAtEnd = true;
  bool LogOutputsOff = true;
  std::vector<std::string> RailLabels;
  // Never filled from the configuration: the stored password stays there.
  std::string NewPassword;
  bool ClearPassword = false;
  bool operator==(const Settings&) const = default;
};

// The form of a configuration; newPassword empty, clearPassword false.
Settings settingsFromConfig(const Config& config);

// config with every field of the form written in, normalised. What the form
// does not carry (channel labels, the active setup) stays; the stored
// password is removed by clearPassword and otherwise left alone: a new one
// must be protected first (see protectPassword), which may fail.
Config applyTo(const Settings& form, Config config);

// The names of the invalid fields in the form's order, each at most once;
// empty when the configuration may be saved.
std::vector<std::string> validateConfig(const Config& config);

// The fields that say how to reach the instrument; the connection test stops
// only for these.
bool isConnectionField(std::string_view field);

// The demo flag differs, or (both without demo) the interface or any
// Ethernet, COM or USB setting does.
bool connectionDiffers(const Config& a, const Config& b);

// Exactly one "@" between a non-empty local part and a domain with a "."
// that has characters on both sides; no blanks, ",", ";", "[" or "]".
bool isMailAddress(std::string_view text);

}  // namespace korvel
