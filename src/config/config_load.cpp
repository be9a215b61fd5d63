/*
 * Turns the text of config.yaml into a completed Config. LoadConfig reads the bytes and hands them
 * to ParseConfig, which parses them to a tree, decodes the tree into a fresh record and fills in
 * the defaults last. The decoder of a section pairs its keys with the fields they fill, and the
 * decoder of the root ties the sections together. An error at any stage ends the work, and no
 * partly filled Config is returned.
 */
#include "config/config_load.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "base/yaml_decode.hpp"
#include "platform/read_file.hpp"

namespace korvel {

// Decoders of the records; yaml::field finds them by their argument types.

// An integer setting read to 64 bits and brought into the range of its field:
// a value beyond 32 bits then meets the rules every out-of-range value meets
// (defaults, the channel range of labels, the plausibility check) instead of
// making the whole file invalid.
static Status decodeInteger(const YAML::Node& node, const std::string& path, int& out) {
  // Starts from the field's present value, so a decode that succeeds without writing anything
  // leaves the field as it was.
  std::int64_t value = out;
  if (auto decoded = yaml::decode(node, path, value); !decoded) return decoded;
  // Without the clamp, 4294967297 would be cast to 1 and pass for a valid channel number; with it
  // the result is 2147483647, which stays recognisably out of range.
  out = static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
  return ok();
}

// The field holds a reference to out, so it must not outlive the record that out belongs to. The
// decoders below build it and use it within one decodeRecord call.
static yaml::Field integer(std::string_view key, int& out) {
  return {key, [&out](const YAML::Node& value, const std::string& path) {
            return decodeInteger(value, path, out);
          }};
}

// Stop bits are written as a number (1, 1.5) or a text ("1.50", "two"). A
// number is kept in its shortest plain decimal form, so 1.50 and "1.5" agree.
static Status decode(const YAML::Node& node, const std::string& path, StopBits& out) {
  // Null leaves the value alone; in a fresh record it stays empty, which String() reports as "1".
  if (node.IsNull()) return ok();
  std::string written;
  if (auto decoded = yaml::decode(node, path, written); !decoded)
    return fail(Error::prefixed("stopbits", decoded.error()));
  const std::string_view trimmed = text::trim(written);
  // The trimmed text is stored first, so that "two", which is no number, survives as written.
  out.value = trimmed;
  // "1.50" parses to 1.5 and is stored as "1.5"; "2.0" becomes "2".
  if (auto number = yaml::parseReal(trimmed)) {
    char buffer[400];  // room for the longest fixed form of a double
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::fixed);
    if (ec == std::errc()) out.value.assign(buffer, end);
  }
  return ok();
}

// No port range is enforced at this step: 70000 fits an int and is stored as it is.
static Status decode(const YAML::Node& node, const std::string& path, EthernetConfig& e) {
  using yaml::field;
  return yaml::decodeRecord(node, path, {field("ip", e.IP), integer("port", e.Port)});
}

static Status decode(const YAML::Node& node, const std::string& path, COMConfig& s) {
  using yaml::field;
  return yaml::decodeRecord(
      node, path,
      {field("port", s.Port), integer("baudrate", s.BaudRate), integer("databits", s.DataBits),
       field("stopbits", s.StopBits), field("parity", s.Parity)});
}

static Status decode(const YAML::Node& node, const std::string& path, USBConfig& u) {
  using yaml::field;
  return yaml::decodeRecord(node, path,
                            {field("vid", u.VID), field("pid", u.PID), field("serial", u.Serial),
                             field("port", u.Port), integer("baudrate", u.BaudRate)});
}

// The password is taken over exactly as stored, possibly still protected; ResolvePassword turns it
// into clear text when it is needed.
static Status decode(const YAML::Node& node, const std::string& path, SMTPConfig& m) {
  using yaml::field;
  return yaml::decodeRecord(
      node, path,
      {field("server", m.Server), integer("port", m.Port), field("sender", m.Sender),
       field("password", m.Password), field("password_env", m.PasswordEnv),
       field("recipients", m.Recipients)});
}

// The two switches are optional, so an absent key stays distinct from an explicit false; the
// accessors of LoggingConfig read an unset switch as true.
static Status decode(const YAML::Node& node, const std::string& path, LoggingConfig& l) {
  using yaml::field;
  return yaml::decodeRecord(
      node, path,
      {field("default_hours", l.DefaultHours), field("email_at_end", l.EmailAtEnd),
       field("outputs_off_at_end", l.OutputsOffAtEnd)});
}

static Status decode(const YAML::Node& node, const std::string& path, MetricsConfig& m) {
  using yaml::field;
  return yaml::decodeRecord(node, path, {field("listen", m.Listen)});
}

// Channel number -> label; a key that is not an integer is a type error.
[[nodiscard]] static Status decodeChannelLabels(const YAML::Node& node, const std::string& path,
                                                std::map<int, std::string>& out) {
  return yaml::forEachEntry(node, path, [&](const YAML::Node& key, const YAML::Node& value) {
    int channel = 0;
    if (auto decoded = decodeInteger(key, path, channel); !decoded) return decoded;
    std::string label;
    // The key's own text goes into the path, so an error in a label names the entry it belongs to.
    if (auto decoded = yaml::decode(value, yaml::childPath(path, key.Scalar()), label); !decoded)
      return decoded;
    // Different keys can clamp to the same number, such as 3000000000 and 4000000000; the entry
    // visited last then stays.
    out[channel] = std::move(label);
    return ok();
  });
}

// The keys must match those that renderConfigYAML and renderLabelsYAML write, or a setting would
// be lost between a save and the next load. Note that active_profile fills ActiveSetup.
static Status decode(const YAML::Node& root, Config& c) {
  using yaml::field;
  return yaml::decodeRecord(root, "",
                            {field("demo", c.Demo),
                             field("interface", c.Interface),
                             field("scpi_config_file", c.SCPIConfigFile),
                             integer("channels", c.Channels),
                             integer("timeout_ms", c.TimeoutMs),
                             integer("update_interval_sec", c.UpdateIntervalSec),
                             field("language", c.Language),
                             field("nickname", c.Nickname),
                             integer("db_retention_months", c.DBRetentionMonths),
                             field("ethernet", c.Ethernet),
                             field("com", c.COM),
                             field("usb", c.USB),
                             field("smtp", c.SMTP),
                             field("logging", c.Logging),
                             field("metrics", c.Metrics),
                             field("rail_labels", c.RailLabels),
                             {"channel_labels",
                              [&](const YAML::Node& value, const std::string& path) {
                                // The keys of this mapping are channel numbers rather than fixed
                                // names, so it needs its own decoder instead of a list of fields.
                                return decodeChannelLabels(value, path, c.ChannelLabels);
                              }},
                             field("active_profile", c.ActiveSetup)});
}

Result<Config> ParseConfig(std::string_view bytes, std::string_view source) {
  auto root = yaml::parse(bytes);
  if (!root) return fail(Error::prefixed(source, root.error()));
  Config config;
  if (auto decoded = decode(*root, config); !decoded)
    return fail(Error::prefixed(source, decoded.error()));
  // Runs after decoding, so that it sees the values from the file and can normalise them as well
  // as fill the gaps.
  config.ApplyDefaults();
  return config;
}

Result<Config> LoadConfig(const std::filesystem::path& path) {
  auto bytes = readFile(path, yaml::Limits{}.maxBytes);
  // Passed on without a prefix and with its kind intact: loadStartupConfig tests for NotFound to
  // tell a missing file from an unusable one.
  if (!bytes) return fail(bytes.error());
  return ParseConfig(*bytes, path.string());
}

}  // namespace korvel
