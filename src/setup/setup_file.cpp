/*
 * Turns the text of a setup file into a SetupFile and a list of the keys it does not know.
 * decodeSetupFile parses the YAML and hands the root to decodeSetup, which ties top-level keys to
 * members; channels, mail and logging go on to decoders of their own through block. One list of
 * unknown keys is passed by reference through all of them, so nested blocks add to the same list.
 * The first failure ends the decoding and is returned instead of a partial result.
 */
#include "setup/setup_file.hpp"

#include <algorithm>

#include "config/config_render.hpp"
#include "base/yaml_decode.hpp"
#include "profile/yaml_fields.hpp"

namespace korvel {

namespace {

using Unknown = std::vector<std::string>;

Status decodeNumber(const YAML::Node& node, const std::string& path, std::optional<double>& out) {
  // A key with nothing after it, such as "voltage:", leaves out as it was and so reads like an
  // absent key.
  if (node.IsNull()) return ok();
  double value = 0;
  if (auto st = yaml::decode(node, path, value); !st) return st;
  out = value;
  return ok();
}

// The field keeps a reference to out, so it must not outlive it. The decoders here pass their
// fields straight to decodeFields as temporaries.
yaml::Field number(std::string_view key, std::optional<double>& out) {
  return {key, [&out](const YAML::Node& value, const std::string& path) {
            return decodeNumber(value, path, out);
          }};
}

// A sequence entry as text. A plain number is written in its plain form, so
// that "02" and "2.0" name channel 2 like "2" does.
Status decodeEntries(const YAML::Node& node, const std::string& path,
                     std::vector<std::string>& out) {
  if (node.IsNull()) return ok();
  if (!node.IsSequence()) return fail(profile::notAList(node, path));
  // Gathered apart from out, so a bad entry halfway leaves out unchanged.
  std::vector<std::string> entries;
  std::size_t index = 0;
  for (const YAML::Node& item : node) {
    // Counts from 0: an error in the third entry of power_on names power_on[2].
    const std::string itemPath = path + "[" + std::to_string(index++) + "]";
    std::string entry;
    if (auto st = yaml::decode(item, itemPath, entry); !st) return st;
    // yaml-cpp tags an unquoted scalar "?". A quoted "02" therefore stays the text 02, while a
    // plain 02 becomes 2.
    if (item.IsScalar() && item.Tag() == "?")
      if (auto value = yaml::parseReal(entry)) entry = shortestDecimal(*value);
    entries.push_back(std::move(entry));
  }
  out = std::move(entries);
  return ok();
}

yaml::Field entries(std::string_view key, std::vector<std::string>& out) {
  return {key, [&out](const YAML::Node& value, const std::string& path) {
            return decodeEntries(value, path, out);
          }};
}

Status decodeChannel(const YAML::Node& node, const std::string& path, SetupChannel& out,
                     Unknown& unknown) {
  return profile::decodeFields(
      node, path,
      {yaml::field("label", out.Label), number("voltage", out.Voltage),
       number("current", out.Current), number("ovp", out.OVP), number("ocp", out.OCP),
       number("max_voltage", out.MaxVoltage), number("max_current", out.MaxCurrent)},
      &unknown);
}

// Channel numbers are integer keys; "1" and "01" are the same channel.
Status decodeChannels(const YAML::Node& node, const std::string& path,
                      std::map<int, SetupChannel>& out, Unknown& unknown) {
  std::map<int, SetupChannel> channels;
  auto st = yaml::forEachEntry(node, path, [&](const YAML::Node& k, const YAML::Node& v) -> Status {
    if (!k.IsScalar()) return fail(yaml::errorAt(k, path, "expected a channel number as key"));
    const std::string channelPath = yaml::childPath(path, k.Scalar());
    int channel = 0;
    if (auto decoded = yaml::decode(k, channelPath, channel); !decoded) return decoded;
    // Compares the decoded numbers, not the key texts, so 1 and 01 collide here. The error path
    // still shows the key as it was written.
    if (channels.contains(channel))
      return fail(yaml::errorAt(k, channelPath, "channel is written more than once"));
    SetupChannel entry;
    if (auto decoded = decodeChannel(v, channelPath, entry, unknown); !decoded) return decoded;
    channels.emplace(channel, std::move(entry));
    return ok();
  });
  if (!st) return st;
  out = std::move(channels);
  return ok();
}

Status decodeMail(const YAML::Node& node, const std::string& path, SetupMail& out,
                  Unknown& unknown) {
  return profile::decodeFields(
      node, path, {yaml::field("recipients", out.Recipients), yaml::field("subject", out.Subject)},
      &unknown);
}

Status decodeLogging(const YAML::Node& node, const std::string& path, SetupLogging& out,
                     Unknown& unknown) {
  return profile::decodeFields(node, path, {yaml::field("hours", out.Hours)}, &unknown);
}

// A block of the file decoded by its own function, which also lists the keys
// it does not know.
template <class T>
yaml::Field block(std::string_view key, T& out, Unknown& unknown,
                  Status (*decodeBlock)(const YAML::Node&, const std::string&, T&, Unknown&)) {
  // Holds out and unknown by reference and the decoder as a plain function pointer; both objects
  // must live until the fields have been decoded.
  return {key, [&out, &unknown, decodeBlock](const YAML::Node& value, const std::string& path) {
            return decodeBlock(value, path, out, unknown);
          }};
}

// The root has an empty path, so reported paths start with the top-level key.
Status decodeSetup(const YAML::Node& root, SetupFile& out, Unknown& unknown) {
  return profile::decodeFields(
      root, "",
      {yaml::field("name", out.Name), yaml::field("device", out.Device),
       number("ovp_margin", out.OVPMargin),
       block("channels", out.Channels, unknown, decodeChannels), entries("power_on", out.PowerOn),
       entries("power_off", out.PowerOff), block("mail", out.Mail, unknown, decodeMail),
       block("logging", out.Logging, unknown, decodeLogging)},
      &unknown);
}

}  // namespace

Result<DecodedSetup> decodeSetupFile(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return fail(root.error());
  DecodedSetup decoded;
  if (auto st = decodeSetup(*root, decoded.File, decoded.Unknown); !st) return fail(st.error());
  // Keys arrive in decoding order, nested ones among them. The order is by text: channels.10.x
  // comes before channels.2.x.
  std::sort(decoded.Unknown.begin(), decoded.Unknown.end());
  return decoded;
}

}  // namespace korvel
