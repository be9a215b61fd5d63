/*
 * Converts the same settings between a parsed SCPIConfig, the flat form the page edits, and JSON.
 * A form comes from a config through formFromConfig or from the page through from_json, and has to
 * pass through normalized before it is validated or compared: that step unifies the spelling,
 * completes the command keys and empties regulation fields the chosen kind does not use. validate
 * builds on this and returns names of bad fields, and formDiff returns names of differing ones.
 * The JSON readers instead throw BadArgument on a wrong type and leave a missing field at the
 * value it had.
 */
#include "editor/profile_form.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/bridge.hpp"
#include "profile/reply_decode.hpp"

namespace korvel::editor {

namespace {

using text::trim;

// Ties each command key to the config member that holds its template. The count has to match the
// rows: a count set too high would add an empty key with a null member pointer, which
// commandFields would then follow.
constexpr std::array<std::pair<std::string_view, std::string SCPIConfig::*>, 16> kCommandMembers = {
    {{"read_idn", &SCPIConfig::ReadIDN},
     {"select_channel", &SCPIConfig::SelectChannel},
     {"read_voltage", &SCPIConfig::ReadVoltage},
     {"read_current", &SCPIConfig::ReadCurrent},
     {"set_voltage", &SCPIConfig::SetVoltage},
     {"set_current", &SCPIConfig::SetCurrent},
     {"query_voltage", &SCPIConfig::QueryVoltage},
     {"query_current", &SCPIConfig::QueryCurrent},
     {"output_on", &SCPIConfig::OutputOn},
     {"output_off", &SCPIConfig::OutputOff},
     {"query_output_state", &SCPIConfig::QueryOutputState},
     {"set_ovp", &SCPIConfig::SetOVP},
     {"read_ovp", &SCPIConfig::ReadOVP},
     {"set_ocp_level", &SCPIConfig::SetOCPLevel},
     {"read_ocp_level", &SCPIConfig::ReadOCPLevel},
     {"set_ocp_enable", &SCPIConfig::SetOCPEnable}}};

// Highest bit number the form accepts, for the CC and CV bits and for the channel list alike: 62
// passes, 63 is refused.
constexpr int kMaxBit = 62;

std::string trimmed(std::string_view s) {
  return std::string(trim(s));
}

// Blank entries vanish and later ones move up: " A ", "" and "C" become "A" and "C".
std::vector<std::string> trimmedEntries(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& entry : list)
    if (std::string t = trimmed(entry); !t.empty()) out.push_back(std::move(t));
  return out;
}

// NaN is unequal even to itself, so with a plain comparison a form holding one would differ from
// its own copy in formDiff.
bool sameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameNumbers(const std::vector<double>& a, const std::vector<double>& b) {
  return std::ranges::equal(a, b, sameNumber);
}

bool knownFormat(std::string_view format) {
  return normalizeStatusFormat(format).recognised;
}

// An absent bit passes. Whether one is required is decided separately in validate.
bool bitInRange(const std::optional<int>& bit) {
  return !bit || (*bit >= 0 && *bit <= kMaxBit);
}

// Digits as a non-negative int; nothing for an empty or too long text.
std::optional<int> digitsValue(std::string_view digits) {
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports a number too large for int through ec, so "99999999999" gives nothing
  // instead of a wrapped value. The test of end refuses text after the digits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return {};
  return value;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// One "channel:bit" piece.
std::optional<std::pair<int, int>> channelBit(std::string_view piece) {
  piece = trim(piece);
  // Reads digits, then ":" or "=", then digits, with blanks allowed around each part. "2 : 5" and
  // "2=5" both give channel 2, bit 5; ":5" and "2:" give nothing.
  std::size_t i = 0;
  while (i < piece.size() && isDigit(piece[i])) ++i;
  const auto channel = digitsValue(piece.substr(0, i));
  std::string_view rest = trim(piece.substr(i));
  if (!channel || rest.empty() || (rest.front() != ':' && rest.front() != '=')) return {};
  rest = trim(rest.substr(1));
  // Checked here because from_chars accepts a minus sign for an int: "2:-1" would otherwise yield
  // bit -1.
  if (rest.empty() || !std::ranges::all_of(rest, isDigit)) return {};
  const auto bit = digitsValue(rest);
  if (!bit) return {};
  return std::pair{*channel, *bit};
}

// --- JSON reading: strict types, named in the error ---

[[noreturn]] void badField(std::string_view name, std::string_view problem) {
  throw BadArgument(std::string(name) + ": " + std::string(problem));
}

// The pointer leads into j and is good only while j lives. Null means the field is missing; a
// field holding JSON null gives a pointer to that null.
const nlohmann::json* member(const nlohmann::json& j, std::string_view name) {
  const auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

void readText(const nlohmann::json& j, std::string_view name, std::string& out) {
  if (const auto* v = member(j, name)) {
    if (!v->is_string()) badField(name, "expected a text");
    out = v->get<std::string>();
  }
}

// A number written as 3.0 is a floating-point value to the JSON library and is refused. Unsigned
// values are compared as unsigned, because a very large one would turn negative when read as
// int64: 2147483647 passes, 2147483648 is out of range.
int integerValue(const nlohmann::json& v, std::string_view name) {
  if (!v.is_number_integer()) badField(name, "expected an integer");
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      badField(name, "out of range");
  } else if (v.get<std::int64_t>() < std::numeric_limits<int>::min() ||
             v.get<std::int64_t>() > std::numeric_limits<int>::max()) {
    badField(name, "out of range");
  }
  return v.get<int>();
}

void readInt(const nlohmann::json& j, std::string_view name, int& out) {
  if (const auto* v = member(j, name)) out = integerValue(*v, name);
}

void readOptionalInt(const nlohmann::json& j, std::string_view name, std::optional<int>& out) {
  // Null counts as missing, so the page may send it for an empty bit field. readInt, in contrast,
  // throws on null.
  if (const auto* v = member(j, name); v && !v->is_null()) out = integerValue(*v, name);
}

void readNumber(const nlohmann::json& j, std::string_view name, double& out) {
  if (const auto* v = member(j, name)) {
    // Whole numbers are accepted too, so 30 and 30.0 read alike.
    if (!v->is_number()) badField(name, "expected a number");
    out = v->get<double>();
  }
}

void readTexts(const nlohmann::json& j, std::string_view name, std::vector<std::string>& out) {
  const auto* v = member(j, name);
  if (!v) return;
  if (!v->is_array()) badField(name, "expected a list of texts");
  // A list that is sent replaces the old one completely; an empty list therefore empties the
  // field, while a missing one keeps it.
  out.clear();
  for (const auto& item : *v) {
    if (!item.is_string()) badField(name, "expected a list of texts");
    out.push_back(item.get<std::string>());
  }
}

void readNumbers(const nlohmann::json& j, std::string_view name, std::vector<double>& out) {
  const auto* v = member(j, name);
  if (!v) return;
  if (!v->is_array()) badField(name, "expected a list of numbers");
  out.clear();
  for (const auto& item : *v) {
    // Zero keeps the place in the list, since these limits go by position: 5, null, 3 becomes 5,
    // 0, 3. Dropping the null would move the 3 to the second place.
    if (item.is_null()) {
      out.push_back(0);  // the page sends what does not read as a number without a value
      continue;
    }
    if (!item.is_number()) badField(name, "expected a list of numbers");
    out.push_back(item.get<double>());
  }
}

}  // namespace

// Unset commands are included with an empty text, so the map has the same keys for any profile.
std::map<std::string, std::string> commandFields(const SCPIConfig& profile) {
  std::map<std::string, std::string> out;
  for (const auto& [key, templ] : kCommandMembers) out.emplace(key, profile.*templ);
  return out;
}

RegulationForm regulationForm(const std::optional<RegulationDef>& regulation) {
  RegulationForm form;
  if (!regulation) {
    form.kind = "none";
    return form;
  }
  // The order of the tests decides which kind is shown when a definition holds several: set-points
  // win over channel bits, and these over the single bits. What belongs to a kind tested later is
  // not copied.
  if (regulation->FromSetpoints) {
    form.kind = "setpoints";
    return form;
  }
  form.command = regulation->Command;
  form.format = regulation->Format;
  if (!regulation->ChannelCCBits.empty()) {
    form.kind = "channel_bits";
    form.channelCcBits = formatChannelBits(regulation->ChannelCCBits);
    return form;
  }
  form.ccBit = regulation->CCBit;
  form.cvBit = regulation->CVBit;
  // One of the two bits is enough for "bits". With neither, the reply is taken as text.
  form.kind = form.ccBit || form.cvBit ? "bits" : "text";
  return form;
}

// The map is sorted, so the channels come out in ascending order whatever order they were entered
// in.
std::string formatChannelBits(const std::map<int, int>& bits) {
  std::string out;
  for (const auto& [channel, bit] : bits) {
    if (!out.empty()) out += ", ";
    out += std::to_string(channel) + ":" + std::to_string(bit);
  }
  return out;
}

std::optional<std::map<int, int>> parseChannelBits(std::string_view text) {
  std::map<int, int> bits;
  std::size_t start = 0;
  // The "<=" lets the last piece through. For "1:0, 2:1", 8 characters long, the comma at 3 ends
  // the first piece and start becomes 4; the next search finds nothing, end is capped at 8, and
  // start becomes 9, which ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(",;\r\n", start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    // A trailing comma or an empty line between entries does no harm.
    if (trim(piece).empty()) continue;
    const auto entry = channelBit(piece);
    // One bad piece rejects the whole text, so a typing error is not silently dropped from the
    // list. Channels count from 1.
    if (!entry || entry->first < 1 || entry->second > kMaxBit) return std::nullopt;
    // The last entry for a channel wins: "1:0; 1:3" gives bit 3 for channel 1.
    bits[entry->first] = entry->second;
  }
  // A text with separators only, or none at all, counts as invalid, not as an empty list.
  if (bits.empty()) return std::nullopt;
  return bits;
}

ProfileForm formFromConfig(const SCPIConfig& profile) {
  const DeviceDef& d = profile.Device;
  ProfileForm form;
  form.name = d.Name;
  form.idnMatch = d.IDNMatch;
  form.channels = d.Channels;
  form.channelMode = d.ChannelMode;
  form.channelNames = d.ChannelNames;
  form.commandDelayMs = d.CommandDelayMs;
  form.selectDelayMs = d.SelectDelayMs;
  form.statusFormat = d.StatusFormat;
  form.maxVoltage = d.MaxVoltage;
  form.maxCurrent = d.MaxCurrent;
  form.channelMaxVoltage = d.ChannelMaxVoltage;
  form.channelMaxCurrent = d.ChannelMaxCurrent;
  form.initCommands = d.InitCommands;
  form.commands = commandFields(profile);
  form.regulation = regulationForm(profile.RegulationMode);
  // Puts the form into the same shape as a normalized one from the page, so that formDiff does not
  // report mere differences in blanks or case.
  return normalized(std::move(form));
}

ProfileForm normalized(ProfileForm form) {
  form.name = trimmed(form.name);
  form.idnMatch = trimmed(form.idnMatch);
  form.channelMode = text::toLower(trim(form.channelMode));
  form.statusFormat = text::toLower(trim(form.statusFormat));
  form.channelNames = trimmedEntries(form.channelNames);
  form.initCommands = trimmedEntries(form.initCommands);

  // Rebuilt from kCommandKeys: a key not in that list is dropped, and a missing one gets an empty
  // text. validate depends on the second part.
  std::map<std::string, std::string> commands;
  for (std::string_view key : kCommandKeys) {
    const auto it = form.commands.find(std::string(key));
    commands.emplace(key, it == form.commands.end() ? std::string() : trimmed(it->second));
  }
  // An identity query is always present; clearing the field brings the default back.
  if (commands["read_idn"].empty()) commands["read_idn"] = "*IDN?";
  form.commands = std::move(commands);

  RegulationForm& r = form.regulation;
  r.kind = text::toLower(trim(r.kind));
  if (r.kind.empty()) r.kind = "none";
  r.command = trimmed(r.command);
  r.format = text::toLower(trim(r.format));
  // From here on, values left over from another kind are removed, so that switching the kind in
  // the page does not leave hidden settings that would show up in a comparison.
  if (r.kind == "none" || r.kind == "setpoints") {
    // The new object copies the kind before it replaces r, so this is well defined; everything
    // else returns to its default.
    r = RegulationForm{.kind = r.kind};
  } else if (r.kind == "bits") {
    r.channelCcBits.clear();
  } else if (r.kind == "text") {
    r.ccBit.reset();
    r.cvBit.reset();
    r.channelCcBits.clear();
  } else if (r.kind == "channel_bits") {
    r.ccBit.reset();
    r.cvBit.reset();
    // "2=5; 1:4" becomes "1:4, 2:5". A text that cannot be read stays as typed, for validate to
    // mark.
    if (const auto bits = parseChannelBits(r.channelCcBits))
      r.channelCcBits = formatChannelBits(*bits);
  }
  return form;
}

// Expects a normalized form. The names it returns are those of the page's fields, with "cmd." in
// front for commands and "reg." for the regulation section; an empty list means nothing was
// marked.
std::vector<std::string> validate(const ProfileForm& form) {
  std::vector<std::string> invalid;
  const auto mark = [&](bool bad, std::string_view name) {
    if (bad) invalid.emplace_back(name);
  };
  const std::string& mode = form.channelMode;
  const RegulationForm& r = form.regulation;
  // The kinds that ask the instrument with a command of their own. "setpoints" is not among them.
  const bool queried = r.kind == "channel_bits" || r.kind == "bits" || r.kind == "text";
  // at() throws when the key is missing, which is why the form has to be normalized first.
  const auto command = [&](std::string_view key) { return form.commands.at(std::string(key)); };

  // 0 and 16 are both accepted; 17 is marked.
  mark(form.channels < 0 || form.channels > 16, "channels");
  mark(!mode.empty() && mode != "none" && mode != "inline" && mode != "select", "channelMode");
  mark(mode == "select" && command("select_channel").empty(), "cmd.select_channel");
  mark(!knownFormat(form.statusFormat), "statusFormat");
  mark(form.commandDelayMs < 0 || form.commandDelayMs > 10000, "commandDelayMs");
  mark(form.selectDelayMs < 0 || form.selectDelayMs > 10000, "selectDelayMs");
  mark(form.maxVoltage < 0, "maxVoltage");
  mark(form.maxCurrent < 0, "maxCurrent");
  // An empty pattern is allowed. RE2 writes a log message for a pattern it cannot compile unless
  // told otherwise, and here a bad pattern is ordinary input.
  if (!form.idnMatch.empty()) {
    RE2::Options options;
    options.set_log_errors(false);
    mark(!RE2(form.idnMatch, options).ok(), "idnMatch");
  }
  mark(queried && r.command.empty(), "reg.command");
  mark(r.kind == "channel_bits" && !parseChannelBits(r.channelCcBits), "reg.channelCcBits");
  // When both bits are missing, only the CC field is marked. A CV bit alone is enough, and its
  // range is tested on the next line.
  mark(r.kind == "bits" && ((!r.ccBit && !r.cvBit) || !bitInRange(r.ccBit)), "reg.ccBit");
  mark(r.kind == "bits" && !bitInRange(r.cvBit), "reg.cvBit");
  // "setpoints" has no command of its own and needs both set-point queries. The second half marks
  // a kind that none of the known names match.
  mark((r.kind == "setpoints" &&
        (command("query_voltage").empty() || command("query_current").empty())) ||
           (r.kind != "none" && r.kind != "setpoints" && !queried),
       "reg.kind");
  mark(!knownFormat(r.format), "reg.format");
  return invalid;
}

// Commands and regulation are each compared as a whole, so one changed command gives the single
// name "Commands". Both forms should be normalized, or a stray blank counts as a difference.
std::vector<std::string> formDiff(const ProfileForm& a, const ProfileForm& b) {
  std::vector<std::string> names;
  const auto differ = [&](bool same, std::string_view name) {
    if (!same) names.emplace_back(name);
  };
  differ(a.name == b.name, "Name");
  differ(a.idnMatch == b.idnMatch, "IDNMatch");
  differ(a.channels == b.channels, "Channels");
  differ(a.channelMode == b.channelMode, "ChannelMode");
  differ(a.channelNames == b.channelNames, "ChannelNames");
  differ(a.commandDelayMs == b.commandDelayMs, "CommandDelayMs");
  differ(a.selectDelayMs == b.selectDelayMs, "SelectDelayMs");
  differ(a.statusFormat == b.statusFormat, "StatusFormat");
  differ(sameNumber(a.maxVoltage, b.maxVoltage), "MaxVoltage");
  differ(sameNumber(a.maxCurrent, b.maxCurrent), "MaxCurrent");
  differ(sameNumbers(a.channelMaxVoltage, b.channelMaxVoltage), "ChannelMaxVoltage");
  differ(sameNumbers(a.channelMaxCurrent, b.channelMaxCurrent), "ChannelMaxCurrent");
  differ(a.initCommands == b.initCommands, "InitCommands");
  differ(a.commands == b.commands, "Commands");
  differ(a.regulation == b.regulation, "Regulation");
  return names;
}

void to_json(nlohmann::json& j, const RegulationForm& form) {
  j = {{"kind", form.kind},
       {"command", form.command},
       {"format", form.format},
       {"channelCcBits", form.channelCcBits}};
  // An unset bit is left out, which from_json reads back as unset in a fresh form.
  if (form.ccBit) j["ccBit"] = *form.ccBit;
  if (form.cvBit) j["cvBit"] = *form.cvBit;
}

void from_json(const nlohmann::json& j, RegulationForm& form) {
  if (!j.is_object()) badField("regulation", "expected an object");
  readText(j, "kind", form.kind);
  readText(j, "command", form.command);
  readText(j, "format", form.format);
  readOptionalInt(j, "ccBit", form.ccBit);
  readOptionalInt(j, "cvBit", form.cvBit);
  readText(j, "channelCcBits", form.channelCcBits);
}

void to_json(nlohmann::json& j, const ProfileForm& form) {
  j = {{"name", form.name},
       {"idnMatch", form.idnMatch},
       {"channels", form.channels},
       {"channelMode", form.channelMode},
       {"channelNames", form.channelNames},
       {"commandDelayMs", form.commandDelayMs},
       {"selectDelayMs", form.selectDelayMs},
       {"statusFormat", form.statusFormat},
       {"maxVoltage", form.maxVoltage},
       {"maxCurrent", form.maxCurrent},
       {"channelMaxVoltage", form.channelMaxVoltage},
       {"channelMaxCurrent", form.channelMaxCurrent},
       {"initCommands", form.initCommands},
       {"commands", form.commands},
       {"regulation", form.regulation}};
}

void from_json(const nlohmann::json& j, ProfileForm& form) {
  if (!j.is_object()) badField("form", "expected an object");
  readText(j, "name", form.name);
  readText(j, "idnMatch", form.idnMatch);
  readInt(j, "channels", form.channels);
  readText(j, "channelMode", form.channelMode);
  readTexts(j, "channelNames", form.channelNames);
  readInt(j, "commandDelayMs", form.commandDelayMs);
  readInt(j, "selectDelayMs", form.selectDelayMs);
  readText(j, "statusFormat", form.statusFormat);
  readNumber(j, "maxVoltage", form.maxVoltage);
  readNumber(j, "maxCurrent", form.maxCurrent);
  readNumbers(j, "channelMaxVoltage", form.channelMaxVoltage);
  readNumbers(j, "channelMaxCurrent", form.channelMaxCurrent);
  readTexts(j, "initCommands", form.initCommands);
  if (const auto* commands = member(j, "commands")) {
    if (!commands->is_object()) badField("commands", "expected an object of texts");
    // The commands sent replace the whole map. Unknown keys are accepted here and disappear in
    // normalized.
    form.commands.clear();
    for (const auto& [key, value] : commands->items()) {
      if (!value.is_string()) badField("commands." + key, "expected a text");
      form.commands[key] = value.get<std::string>();
    }
  }
  // Read into a fresh RegulationForm, so a field missing inside "regulation" gets its default and
  // not the value form held before.
  if (const auto* regulation = member(j, "regulation"))
    form.regulation = regulation->get<RegulationForm>();
}

}  // namespace korvel::editor
