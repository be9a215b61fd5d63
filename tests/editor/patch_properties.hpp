#pragma once
// The three promises of the form patcher, checked from outside: for a form
// applied to a profile text,
//   1. the patched text reads back as exactly the (normalised) form,
//   2. every line outside the blocks of the changed fields is kept byte for
//      byte, and every new line is a line of a changed field,
//   3. applying the same form to the patched text changes nothing.
// Where lines belong is worked out from the parser's marks of the original
// text (from one key to the next), not with the patcher's own line rules.
// Header-only and free of GoogleTest: the fuzz target uses it too.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/yaml_decode.hpp"
#include "editor/profile_patch.hpp"
#include "editor/yaml_lines.hpp"

namespace korvel::test {

namespace patch_detail {

inline std::string unixText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

// For each line of a and of b: whether a longest common subsequence keeps it.
inline void commonLines(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        std::vector<bool>& keptA, std::vector<bool>& keptB) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> len(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      len[i][j] = a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
  keptA.assign(n, false);
  keptB.assign(m, false);
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (a[i] == b[j]) {
      keptA[i++] = keptB[j++] = true;
    } else if (len[i + 1][j] >= len[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
}

// The YAML keys of the changed fields: "name" for a device field, the
// command key, and "regulation_mode"; the device block itself is "device".
struct Changed {
  std::set<std::string> deviceKeys;
  std::set<std::string> topKeys;
  bool regulation = false;
};

inline Changed changedKeys(const editor::ProfileForm& was, const editor::ProfileForm& want) {
  static const std::vector<std::pair<std::string, std::string>> kDevice = {
      {"Name", "name"},
      {"IDNMatch", "idn_match"},
      {"Channels", "channels"},
      {"ChannelMode", "channel_mode"},
      {"ChannelNames", "channel_names"},
      {"CommandDelayMs", "command_delay_ms"},
      {"SelectDelayMs", "select_delay_ms"},
      {"StatusFormat", "status_format"},
      {"MaxVoltage", "max_voltage"},
      {"MaxCurrent", "max_current"},
      {"ChannelMaxVoltage", "channel_max_voltage"},
      {"ChannelMaxCurrent", "channel_max_current"},
      {"InitCommands", "init_commands"}};
  Changed c;
  const auto differing = editor::formDiff(was, want);
  for (const auto& [declared, key] : kDevice)
    if (std::ranges::find(differing, declared) != differing.end()) c.deviceKeys.insert(key);
  for (std::string_view key : editor::kCommandKeys)
    if (was.commands.at(std::string(key)) != want.commands.at(std::string(key)))
      c.topKeys.emplace(key);
  c.regulation = !(was.regulation == want.regulation);
  return c;
}

// The lines that the entries of the changed fields own in the original
// text: from the key's line up to the line before the next key of the top
// level or of the device block, without the comments and blank lines that
// end that stretch (they belong to what follows).
inline std::vector<bool> ownedLines(const YAML::Node& root, const Changed& changed,
                                    const std::vector<std::string>& lines) {
  const std::size_t lineCount = lines.size();
  const auto filler = [](std::string_view line) {
    const std::string_view t = text::trim(line);
    return t.empty() || t.front() == '#';
  };
  std::vector<bool> owned(lineCount, false);
  if (!root.IsMap()) return owned;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> changedStarts;
  const auto note = [&](const YAML::Node& key, bool isChanged) {
    const auto line = static_cast<std::size_t>(std::max(0, key.Mark().line));
    starts.push_back(line);
    if (isChanged) changedStarts.push_back(line);
  };
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string key = it->first.IsScalar() ? it->first.Scalar() : std::string();
    note(it->first,
         changed.topKeys.contains(key) || (changed.regulation && key == "regulation_mode"));
    if (key == "device" && it->second.IsMap())
      for (auto d = it->second.begin(); d != it->second.end(); ++d)
        note(d->first, d->first.IsScalar() && changed.deviceKeys.contains(d->first.Scalar()));
  }
  std::ranges::sort(starts);
  for (std::size_t start : changedStarts) {
    const auto next = std::ranges::upper_bound(starts, start);
    std::size_t end = next == starts.end() ? lineCount : std::min(*next, lineCount);
    while (end > start + 1 && filler(lines[end - 1])) --end;
    for (std::size_t i = start; i < end; ++i) owned[i] = true;
  }
  return owned;
}

// Whether a line the patch added can be a line of a changed field.
inline bool newLineOfChange(std::string_view line, const Changed& changed) {
  const std::string_view t = text::trim(line);
  if (t.empty() || t == "device:") return true;
  const auto keyed = [&](const std::set<std::string>& keys) {
    return std::ranges::any_of(keys, [&](const std::string& k) { return t.starts_with(k + ":"); });
  };
  if (keyed(changed.deviceKeys) || keyed(changed.topKeys)) return true;
  if (!changed.regulation) return false;
  static const std::set<std::string> kRegulation = {"regulation_mode", "command", "format",
                                                    "cc_bit",          "cv_bit",  "channel_cc_bits",
                                                    "from_setpoints"};
  if (keyed(kRegulation)) return true;
  return !t.empty() && std::isdigit(static_cast<unsigned char>(t.front())) &&
         t.find(": ") != std::string_view::npos;  // "    1: 0" of channel_cc_bits
}

}  // namespace patch_detail

// Empty when the promises hold for this text and form (or when the patcher
// refused or failed: that is its safety net, checked elsewhere); else what
// broke.
inline std::string patchViolation(std::string_view text, const editor::ProfileForm& form) {
  using namespace patch_detail;
  const editor::FormPatch patched = editor::applyForm(text, form);
  if (!patched.ok()) return {};
  const std::string before = unixText(text);
  const std::string after = unixText(patched.text);

  // 1. Reads back as the form.
  auto reread = ParseSCPIConfig(after, "profile");
  if (!reread) return "patched text does not parse: " + reread.error().text();
  const editor::ProfileForm want = editor::normalized(form);
  const auto differing = editor::formDiff(editor::formFromConfig(*reread), want);
  if (!differing.empty()) return "patched text reads back differently in " + differing.front();

  // 2. Untouched lines kept, new lines belong to changed fields.
  auto original = ParseSCPIConfig(before, "profile");
  auto root = yaml::parse(before);
  if (!original || !root) return "the patcher accepted a text that does not parse";
  const Changed changed = changedKeys(editor::formFromConfig(*original), want);
  const auto a = editor::splitLines(before);
  const auto b = editor::splitLines(after);
  std::vector<bool> keptA, keptB;
  commonLines(a, b, keptA, keptB);
  const auto owned = ownedLines(*root, changed, a);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!keptA[i] && !owned[i])
      return "line " + std::to_string(i + 1) + " changed outside the changed fields: " + a[i];
  for (std::size_t j = 0; j < b.size(); ++j)
    if (!keptB[j] && !newLineOfChange(b[j], changed))
      return "new line " + std::to_string(j + 1) + " is no line of a changed field: " + b[j];

  // 3. Applying the form again changes nothing.
  const editor::FormPatch again = editor::applyForm(patched.text, form);
  if (!again.ok()) return "second application failed: " + again.error;
  if (again.text != patched.text) return "second application changed the text";
  return {};
}

}  // namespace korvel::test
