/*
 * Fills gaps in the settings, reports what is still unusable and finds the mail password.
 * ApplyDefaults() changes the Config in place and should run before SanityCheck(), which compares
 * Interface with upper-case names and changes nothing itself. Problems are gathered in a list
 * instead of ending at the first, so they can be shown together.
 */
#include "config/config.hpp"

#include <fmt/core.h>

#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "config/label_block.hpp"
#include "config/listen_address.hpp"
#include "config/stored_password.hpp"

namespace korvel {
namespace {

// Blanks count as missing, but a value that is kept is returned untrimmed; callers that want it
// trimmed pass it in trimmed.
std::string orDefault(std::string_view value, std::string_view fallback) {
  return std::string(text::trim(value).empty() ? fallback : value);
}

}  // namespace

const std::vector<std::string>& defaultRailLabels() {
  static const std::vector<std::string> labels = {"VDD1", "VDD2", "VDDQ", "VREF"};
  return labels;
}

std::string StopBits::String() const {
  return orDefault(text::trim(value), "1");
}

bool SMTPConfig::Configured() const {
  return !text::trim(Server).empty() && !text::trim(Sender).empty() && !Recipients.empty();
}

std::string SMTPConfig::PasswordEnvName() const {
  return orDefault(text::trim(PasswordEnv), kDefaultPasswordEnv);
}

Result<std::string> SMTPConfig::ResolvePassword() const {
  const std::string name = PasswordEnvName();
  // A variable that is set but empty counts as unset, so the stored password is used.
  if (const char* fromEnv = std::getenv(name.c_str()); fromEnv && *fromEnv)
    return std::string(fromEnv);
  return revealStoredPassword(Password);
}

void Config::ApplyDefaults() {
  Interface = orDefault(text::toUpper(text::trim(Interface)), "ETHERNET");
  SCPIConfigFile = orDefault(SCPIConfigFile, "auto");
  if (Channels < 0) Channels = 0;
  // Too short a time-out becomes 500, not the lower bound: 99 gives 500, while 100 stays. Too long
  // a one is left for SanityCheck() to report.
  if (TimeoutMs < 100) TimeoutMs = 500;
  if (UpdateIntervalSec <= 0) UpdateIntervalSec = 5;
  Language = orDefault(text::toLower(text::trim(Language)), "en");
  if (DBRetentionMonths <= 0) DBRetentionMonths = 6;
  // Only an absent list gets the defaults; this must come before the next line, which dereferences
  // the optional.
  if (!RailLabels) RailLabels = defaultRailLabels();
  normalizeLabels(*RailLabels);
  normalizeChannelLabels(ChannelLabels);

  if (Ethernet.Port == 0) Ethernet.Port = 5025;
  COM.Port = orDefault(COM.Port, "COM3");
  if (COM.BaudRate <= 0) COM.BaudRate = 9600;
  if (COM.DataBits <= 0) COM.DataBits = 8;
  if (COM.StopBits.value.empty()) COM.StopBits.value = "1";
  COM.Parity = orDefault(COM.Parity, "none");
  if (USB.BaudRate <= 0) USB.BaudRate = 9600;
  if (SMTP.Port == 0) SMTP.Port = 587;
  // Not-a-number or infinite hours would make the length of a logging run
  // meaningless, so they are replaced like a missing value.
  if (!(Logging.DefaultHours > 0) || !std::isfinite(Logging.DefaultHours))
    Logging.DefaultHours = 96;
}

std::vector<std::string> Config::SanityCheck() const {
  std::vector<std::string> problems;
  // Demo overrides the interface, so connection settings are not checked in that mode.
  const std::string mode = Demo ? "DEMO" : Interface;
  if (mode == "COM") {
    if (text::trim(COM.Port).empty()) problems.emplace_back("com.port is empty");
  } else if (mode == "USB") {
    if (USB.VID.empty() && USB.PID.empty() && USB.Port.empty())
      problems.emplace_back("usb.vid/pid/port are all empty");
  } else if (mode == "ETHERNET") {
    if (text::trim(Ethernet.IP).empty()) problems.emplace_back("ethernet.ip is empty");
  } else if (mode != "DEMO") {
    problems.push_back("unknown interface " + Interface);
  }
  // Without a server, sender and recipient no mail can go out, so a missing password is no problem
  // then.
  if (SMTP.Configured()) {
    const auto password = SMTP.ResolvePassword();
    if (!password)
      problems.push_back(password.error().text() + " (enter it again in the settings or set " +
                         SMTP.PasswordEnvName() + ")");
    else if (password->empty())
      problems.emplace_back("smtp password is empty (set SCPI_SMTP_PASSWORD)");
  }
  // A hung instrument would hold every exchange for this long.
  if (TimeoutMs > kMaxTimeoutMs)
    problems.push_back(fmt::format("timeout_ms {} is above {}", TimeoutMs, kMaxTimeoutMs));
  // An empty listen address is accepted without parsing.
  if (!Metrics.Listen.empty())
    if (auto address = parseListenAddress(Metrics.Listen); !address)
      problems.push_back(address.error().text());
  return problems;
}

// A channel without a label gives an empty text, and the lookup adds no entry to the map.
std::string channelLabel(const Config& config, int ch) {
  const auto found = config.ChannelLabels.find(ch);
  return found == config.ChannelLabels.end() ? std::string() : found->second;
}

}  // namespace korvel
