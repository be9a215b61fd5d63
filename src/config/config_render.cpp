/*
 * Builds the whole text of config.yaml from a Config, line by line, and lets renderLabelsYAML add
 * the final block. Free text goes through yq, which quotes and escapes it; word-like settings go
 * through bare, which falls back to yq when the plain form could be misread. Fractional hours go
 * through shortestDecimal. The output has to be readable by ParseConfig, so keys and quoting must
 * stay in step with the decoders there.
 */
#include "config/config_render.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "config/label_block.hpp"
#include "config/unicode_text.hpp"

namespace korvel {
namespace {

// Gives the YAML escape of one code point: the short form where one exists, otherwise the
// narrowest hexadecimal form that holds it. yq calls it for characters that are not printable.
std::string escapeRune(char32_t rune) {
  switch (rune) {
    case '\0': return "\\0";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case 0x1B: return "\\e";
    default: break;
  }
  if (rune < 0x100) return fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
  if (rune < 0x10000) return fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
  return fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
}

// Values the template writes without quotes (interface, language, parity,
// the variable name). Anything a YAML reader would not give back as the same
// text (blanks, colons, "null", …) is quoted instead, so a rewrite never
// turns a readable file into an unreadable one.
std::string bare(std::string_view value) {
  // The first character must be a letter or underscore, which sends texts such as "12", "-x" and
  // "~" to yq, as well as the empty text. The cast is needed because std::isalpha is undefined for
  // negative char values.
  const bool plain =
      !value.empty() &&
      (std::isalpha(static_cast<unsigned char>(value.front())) || value.front() == '_') &&
      value.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
          std::string_view::npos &&
      text::toLower(value) != "null";
  return plain ? std::string(value) : yq(value);
}

std::string boolText(bool value) {
  return value ? "true" : "false";
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    // Testing out for emptiness is enough to place the commas, since even an empty item adds its
    // two quotes. Without items the result is empty and the caller's brackets read [].
    if (!out.empty()) out += ", ";
    out += yq(item);
  }
  return out;
}

}  // namespace

// Consumes the text one code point at a time, so a multi-byte character is copied or escaped as a
// whole. D:\lab comes out as "D:\\lab", quotes included.
std::string yq(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const text::Rune rune = text::decodeRune(text);
    const std::string_view bytes = text.substr(0, rune.size);
    text.remove_prefix(rune.size);
    if (!rune.valid) {
      // A byte that is no UTF-8 has no escape that reads back as the same
      // byte; the reader passes it through as it stands.
      out += bytes;
    } else if (rune.value == '"' || rune.value == '\\') {
      out += '\\';
      out += bytes;
    } else if (text::isPrintable(rune.value)) {
      out += bytes;
    } else {
      out += escapeRune(rune.value);
    }
  }
  return out + "\"";
}

// Takes the shortest digits that read back exactly from std::to_chars in scientific form, then
// places the decimal point by hand to avoid an exponent.
std::string shortestDecimal(double value) {
  if (!std::isfinite(value)) return "0";  // reads back as "not set"
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  // "-d.ddde±xx": sign, significant digits and the decimal exponent.
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // The copy into a string gives std::atoi the terminating zero that a string_view lacks; a
  // leading plus sign is accepted.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string sign;
  // The sign is set aside so that only digits are counted when the point is placed.
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // 12.5 arrives as "1.25e+01": the digits are 125 and the exponent is 1, so two digits stand
  // before the point.
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  // 0.000001 arrives as "1e-06", so point is -5 and five zeros go between "0." and the digit 1.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 arrives as "1.5e+03": the digits 15 are filled up with two zeros to reach four places.
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::string renderConfigYAML(const Config& c, PasswordShown password) {
  std::string storedPassword = c.SMTP.Password;
  // An empty password stays empty, so a masked text still shows whether one is stored. Masked text
  // must not be saved as config.yaml, because "***" would then replace the stored password.
  if (password == PasswordShown::Masked && !storedPassword.empty()) storedPassword = "***";
  // The default name is written out when none is set, so the file shows which variable is read.
  const std::string passwordEnv =
      c.SMTP.PasswordEnv.empty() ? std::string(kDefaultPasswordEnv) : c.SMTP.PasswordEnv;

  std::string out;
  const auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("# KORVEL configuration – written by the settings tab.");
  line("# A wrong indentation or bracket makes the whole file unreadable; the program");
  line("# then starts with defaults and shows the reason.");
  line("");
  line(
      fmt::format("demo: {}                  # true = built-in simulated device, no hardware "
                  "needed",
                  boolText(c.Demo)));
  line(fmt::format("interface: {}              # ETHERNET, COM, USB", bare(c.Interface)));
  line("# auto = detect the device via *IDN? among the profiles in the folder \"devices\";");
  line("# or a file in that folder (SCPI_HMP4040.yaml); or a path, relative to the");
  line(
      R"(# program folder or absolute ("D:\\lab\\my_psu.yaml" – in double quotes every \ is doubled).)");
  line(fmt::format("scpi_config_file: {}", yq(c.SCPIConfigFile)));
  line(fmt::format("channels: {}                # 0 = from the device profile", c.Channels));
  line(fmt::format("timeout_ms: {}", c.TimeoutMs));
  line(fmt::format("update_interval_sec: {}", c.UpdateIntervalSec));
  line(fmt::format("language: {}               # en | de", bare(c.Language)));
  line(fmt::format("nickname: {}", yq(c.Nickname)));
  line(fmt::format("db_retention_months: {}", c.DBRetentionMonths));
  line("");
  line("ethernet:");
  line(fmt::format("  ip: {}", yq(c.Ethernet.IP)));
  line(fmt::format("  port: {}", c.Ethernet.Port));
  line("");
  line("com:");
  line(fmt::format("  port: {}", yq(c.COM.Port)));
  line(fmt::format("  baudrate: {}", c.COM.BaudRate));
  line(fmt::format("  databits: {}", c.COM.DataBits));
  // Quoted so that the value is written as text; String() supplies "1" when nothing is set.
  line(fmt::format("  stopbits: {}             # 1, 1.5 or 2", yq(c.COM.StopBits.String())));
  line(
      fmt::format("  parity: {}               # none, odd, even, mark, space", bare(c.COM.Parity)));
  line("");
  line("usb:");
  line(fmt::format("  vid: {}", yq(c.USB.VID)));
  line(fmt::format("  pid: {}", yq(c.USB.PID)));
  line(fmt::format("  serial: {}", yq(c.USB.Serial)));
  line(fmt::format("  port: {}", yq(c.USB.Port)));
  line(fmt::format("  baudrate: {}", c.USB.BaudRate));
  line("");
  line("smtp:");
  line(fmt::format("  server: {}", yq(c.SMTP.Server)));
  line(fmt::format("  port: {}                 # 587 = STARTTLS, 465 = direct TLS", c.SMTP.Port));
  line(fmt::format("  sender: {}", yq(c.SMTP.Sender)));
  line("  # The password is taken from the environment variable named here; the");
  line("  # \"password\" entry below is only used when that variable is empty.");
  line(fmt::format("  password_env: {}", bare(passwordEnv)));
  line(fmt::format("  password: {}", yq(storedPassword)));
  line(fmt::format("  recipients: [{}]         # one list: [lab@example.com, team@example.com]",
                   quotedList(c.SMTP.Recipients)));
  line("");
  line("# Defaults offered in the logging view; each run can deviate from them.");
  line("logging:");
  line(fmt::format("  default_hours: {}", shortestDecimal(c.Logging.DefaultHours)));
  // An unset switch is written as true, so it is an explicit value once the file has been
  // rewritten.
  line(fmt::format("  email_at_end: {}          # send the result by e-mail when a run ends",
                   boolText(c.Logging.SendsEmailAtEnd())));
  line(fmt::format("  outputs_off_at_end: {}    # switch the outputs off when a run ends",
                   boolText(c.Logging.SwitchesOutputsOff())));
  // The section is left out while the listener is off; on the next load the absent key leaves
  // Listen empty again.
  if (!c.Metrics.Listen.empty()) {
    line("");
    line("# Prometheus metrics (GET /metrics); an address outside 127.0.0.0/8 opens them");
    line("# to the network.");
    line("metrics:");
    line(fmt::format("  listen: {}", yq(c.Metrics.Listen)));
  }
  return out + renderLabelsYAML(c);
}

}  // namespace korvel
