/*
 * Moves settings between the configuration and the flat form, and decides whether the result may
 * be saved. settingsFromConfig fills the form; applyTo writes it back over a copy of a
 * configuration, trimming texts and folding case; validateConfig judges that configuration, not
 * the raw form. The order matters because the checks compare exactly: " com " is no valid
 * interface until applyTo has made it "COM". The functions share no state, and validateConfig
 * reports field names, not messages.
 */
#include "settings/settings_form.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "config/label_block.hpp"
#include "config/unicode_text.hpp"
#include "profile/profile_files.hpp"
#include "setup/labels.hpp"

namespace korvel {
namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

bool inRange(long long value, long long low, long long high) {
  return value >= low && value <= high;
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::ranges::find(choices, value) != choices.end();
}

// Covers the ASCII controls, DEL (0x7F) and the C1 controls 0x80 to 0x9F.
bool isControl(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F);
}

// Characters no profile file name may hold (they are not allowed in file
// names on every system, or make the setting ambiguous).
bool validProfileSetting(std::string_view setting) {
  if (isAutoProfile(setting)) return true;
  if (!isProfileFile(setting)) return false;
  while (!setting.empty()) {
    const text::Rune rune = text::decodeRune(setting);
    if (!rune.valid || isControl(rune.value)) return false;
    // The ASCII test must come before the cast, which keeps only the low byte: U+013C would turn
    // into 0x3C, "<", and be refused by mistake.
    if (rune.value < 0x80 &&
        std::string_view("<>\"|?*").find(static_cast<char>(rune.value)) != std::string_view::npos)
      return false;
    setting.remove_prefix(rune.size);
  }
  return true;
}

bool isIPLiteral(const std::string& text) {
  // Sixteen bytes hold an IPv6 address; the IPv4 form needs just four of them.
  std::array<unsigned char, 16> buf{};
  return ::inet_pton(AF_INET, text.c_str(), buf.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buf.data()) == 1;
}

// A host name or a dotted address is taken as it is; a value that could only
// be an address literal (it holds a blank, "/", ":", "," or ";") must be one.
bool validHost(const std::string& ip) {
  if (ip.empty()) return false;
  // "lab" passes here, while "lab:5025" holds a colon, is no address literal and fails below, so a
  // port cannot slip into the host field.
  if (ip.find_first_of(" /:,;") == std::string::npos) return true;
  return isIPLiteral(ip);
}

bool isIdentifier(std::string_view name) {
  // Spelled-out ranges keep the test to ASCII and independent of the locale: "MAIL_1" passes,
  // "1MAIL" and "MAIL-1" do not.
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (name.empty() || !letter(name.front())) return false;
  return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

bool isMailAddress(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  // The search starts behind the first "@", so a second one is refused here along with the blanks
  // and separators.
  if (text.find_first_of("@ \t\r\n\v\f,;[]", at + 1) != std::string_view::npos) return false;
  if (text.substr(0, at).find_first_of(" \t\r\n\v\f,;[]") != std::string_view::npos) return false;
  const std::string_view domain = text.substr(at + 1);
  // One dot with text on both sides is enough. In "b.c" the dot is at 1 and 2 < 3, so it passes;
  // ".b" and "b." fail, but ".b.c" passes by its second dot.
  for (std::size_t dot = domain.find('.'); dot != std::string_view::npos;
       dot = domain.find('.', dot + 1))
    if (dot > 0 && dot + 1 < domain.size()) return true;
  return false;
}

Settings settingsFromConfig(const Config& c) {
  Settings s;
  s.Demo = c.Demo;
  s.Interface = c.Interface;
  s.Profile = c.SCPIConfigFile;
  s.Channels = c.Channels;
  s.TimeoutMs = c.TimeoutMs;
  s.UpdateIntervalSec = c.UpdateIntervalSec;
  s.Language = c.Language;
  s.Nickname = c.Nickname;
  s.DBRetentionMonths = c.DBRetentionMonths;
  s.IP = c.Ethernet.IP;
  s.Port = c.Ethernet.Port;
  s.COMPort = c.COM.Port;
  s.BaudRate = c.COM.BaudRate;
  s.DataBits = c.COM.DataBits;
  s.StopBits = c.COM.StopBits.String();
  s.Parity = c.COM.Parity;
  s.USBVID = c.USB.VID;
  s.USBPID = c.USB.PID;
  s.USBSerial = c.USB.Serial;
  s.USBPort = c.USB.Port;
  s.USBBaudRate = c.USB.BaudRate;
  s.SMTPServer = c.SMTP.Server;
  s.SMTPPort = c.SMTP.Port;
  s.SMTPSender = c.SMTP.Sender;
  s.SMTPRecipients = c.SMTP.Recipients;
  s.SMTPPasswordEnv = c.SMTP.PasswordEnv;
  s.LogDefaultHours = c.Logging.DefaultHours;
  s.LogEmailAtEnd = c.Logging.SendsEmailAtEnd();
  s.LogOutputsOff = c.Logging.SwitchesOutputsOff();
  // An unset list is shown as the defaults. applyTo stores whatever the form holds, so one trip
  // through the form makes the list explicit.
  s.RailLabels = c.RailLabels.value_or(defaultRailLabels());
  return s;
}

Config applyTo(const Settings& s, Config c) {
  c.Demo = s.Demo;
  // Case is folded only where validateConfig compares with fixed words: interface, language and
  // parity. The USB ids are just trimmed and keep their case and any "0x".
  c.Interface = text::toUpper(text::trim(s.Interface));
  c.SCPIConfigFile = trimmed(s.Profile);
  c.Channels = s.Channels;
  c.TimeoutMs = s.TimeoutMs;
  c.UpdateIntervalSec = s.UpdateIntervalSec;
  c.Language = text::toLower(text::trim(s.Language));
  c.Nickname = trimmed(s.Nickname);
  c.DBRetentionMonths = s.DBRetentionMonths;
  c.Ethernet.IP = trimmed(s.IP);
  c.Ethernet.Port = s.Port;
  c.COM.Port = trimmed(s.COMPort);
  c.COM.BaudRate = s.BaudRate;
  c.COM.DataBits = s.DataBits;
  c.COM.StopBits.value = trimmed(s.StopBits);
  // A blank entry means one stop bit; left empty it would not be among the values validateConfig
  // accepts.
  if (c.COM.StopBits.value.empty()) c.COM.StopBits.value = "1";
  c.COM.Parity = text::toLower(text::trim(s.Parity));
  c.USB.VID = trimmed(s.USBVID);
  c.USB.PID = trimmed(s.USBPID);
  c.USB.Serial = trimmed(s.USBSerial);
  c.USB.Port = trimmed(s.USBPort);
  c.USB.BaudRate = s.USBBaudRate;
  c.SMTP.Server = trimmed(s.SMTPServer);
  c.SMTP.Port = s.SMTPPort;
  c.SMTP.Sender = trimmed(s.SMTPSender);
  // c arrives with its old recipients, so without this the form's list would be appended to them.
  // Blank entries are dropped.
  c.SMTP.Recipients.clear();
  for (const std::string& r : s.SMTPRecipients)
    if (!text::trim(r).empty()) c.SMTP.Recipients.push_back(trimmed(r));
  c.SMTP.PasswordEnv = trimmed(s.SMTPPasswordEnv);
  if (s.ClearPassword) c.SMTP.Password.clear();
  c.Logging.DefaultHours = s.LogDefaultHours;
  c.Logging.EmailAtEnd = s.LogEmailAtEnd;
  c.Logging.OutputsOffAtEnd = s.LogOutputsOff;
  // normalizeLabels changes the list in place, and the form is const, hence the copy.
  std::vector<std::string> labels = s.RailLabels;
  normalizeLabels(labels);
  c.RailLabels = std::move(labels);
  return c;
}

std::vector<std::string> validateConfig(const Config& c) {
  std::vector<std::string> bad;
  const auto check = [&](bool valid, const char* field) {
    // The comparison is by text, and the order of the check calls below is the order of the
    // result.
    if (!valid && std::ranges::find(bad, field) == bad.end()) bad.emplace_back(field);
  };
  // It relaxes only the fields a chosen interface cannot do without. Ranges are checked
  // regardless: port 0 is refused even in demo mode or with COM selected.
  const bool live = !c.Demo;  // the interface settings are used
  check(oneOf(c.Interface, {"ETHERNET", "COM", "USB"}), "interface");
  check(validProfileSetting(c.SCPIConfigFile), "profile");
  check(inRange(c.Channels, 0, 16), "channels");
  check(inRange(c.TimeoutMs, 100, 60000), "timeoutMs");
  check(inRange(c.UpdateIntervalSec, 1, 86400), "updateIntervalSec");
  check(oneOf(c.Language, {"en", "de"}), "language");
  check(inRange(c.DBRetentionMonths, 1, 600), "dbRetentionMonths");
  // Reads as "if Ethernet is in use, the host must be valid"; the COM and USB checks below have
  // the same shape.
  check(!(live && c.Interface == "ETHERNET") || validHost(c.Ethernet.IP), "ip");
  check(inRange(c.Ethernet.Port, 1, 65535), "port");
  check(!(live && c.Interface == "COM") || !c.COM.Port.empty(), "comPort");
  check(inRange(c.COM.BaudRate, 50, 4000000), "baudRate");
  check(inRange(c.COM.DataBits, 5, 8), "dataBits");
  check(oneOf(c.COM.StopBits.String(), {"1", "1.5", "2"}), "stopBits");
  check(oneOf(c.COM.Parity, {"none", "odd", "even", "mark", "space"}), "parity");
  // A vendor id, a product id or a port name is enough to look for the device; a serial number
  // alone is not. The failure is reported as "usbPort" whichever is lacking.
  check(!(live && c.Interface == "USB") || !c.USB.VID.empty() || !c.USB.PID.empty() ||
            !c.USB.Port.empty(),
        "usbPort");
  check(inRange(c.USB.BaudRate, 50, 4000000), "usbBaudRate");
  check(inRange(c.SMTP.Port, 1, 65535), "smtpPort");
  check(c.SMTP.Sender.empty() || isMailAddress(c.SMTP.Sender), "smtpSender");
  check(
      std::ranges::all_of(c.SMTP.Recipients, [](const std::string& r) { return isMailAddress(r); }),
      "smtpRecipients");
  // The hours are a double: 0.5 is accepted, 0 is not, and NaN fails both comparisons.
  check(c.Logging.DefaultHours > 0 && c.Logging.DefaultHours <= 100000, "logDefaultHours");
  check(c.SMTP.PasswordEnv.empty() || isIdentifier(c.SMTP.PasswordEnv), "smtpPasswordEnv");
  // An unset list counts as empty and passes.
  check(std::ranges::all_of(c.RailLabels.value_or(std::vector<std::string>{}),
                            [](const std::string& l) { return validLabel(l); }),
        "railLabels");
  return bad;
}

bool isConnectionField(std::string_view field) {
  // These names must match the ones validateConfig reports. The USB ids are absent because it
  // never names them.
  return oneOf(field, {"interface", "ip", "port", "comPort", "baudRate", "dataBits", "stopBits",
                       "parity", "usbPort", "usbBaudRate"});
}

bool connectionDiffers(const Config& a, const Config& b) {
  if (a.Demo != b.Demo) return true;
  // Two demo configurations count as equal even if, say, their Ethernet hosts differ, since
  // neither uses them.
  if (a.Demo) return false;
  return a.Interface != b.Interface || a.Ethernet != b.Ethernet || a.COM != b.COM || a.USB != b.USB;
}

}  // namespace korvel
