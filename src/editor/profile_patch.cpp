/*
 * Writes an edited profile form into the YAML text of a profile by editing single lines and blocks
 * instead of emitting the document anew. applyForm parses the source, compares its form with the
 * wanted one and hands both to patch, which drives a Patcher one key at a time. Each step parses
 * the Patcher's current lines afresh, finds its key by the parser's marks, and then edits the
 * lines or stops with a refusal or an internal error. The text is returned only after it has been
 * read back and its form found equal to the wanted one.
 */
#include "editor/profile_patch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

#include "base/text.hpp"
#include "base/yaml_decode.hpp"
#include "config/config_render.hpp"
#include "editor/yaml_lines.hpp"

namespace korvel::editor {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A step that could not be done: a refusal, or an internal error.
using Stop = std::variant<Refusal, std::string>;
using Step = std::optional<Stop>;

// Key and value nodes are kept together because the key's mark tells which line to edit, while the
// value's mark reveals an alias. The marks fit the lines only until the next edit, so an entry
// must not outlive its step.
struct Entry {
  YAML::Node key;
  YAML::Node value;
};

// Walks the map instead of indexing it, since indexing would give the value without the key node
// and its mark. Keys that are not scalars are passed over, and the first match wins. A null root,
// as an empty document has, counts as "not found", which lets the setters go on to insert.
std::optional<Entry> find(const YAML::Node& map, std::string_view key) {
  if (!map.IsMap()) return std::nullopt;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->first.IsScalar() && it->first.Scalar() == key) return Entry{it->first, it->second};
  return std::nullopt;
}

// Text order of two marks: line first, column only on the same line.
bool before(const YAML::Mark& a, const YAML::Mark& b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// The node properties at the start of a value: a tag, then an anchor or an alias.
char propertyMark(std::string_view value) {
  value = text::trimLeft(value);
  // A tag may stand in front of the anchor, so it is skipped up to the next blank: "!!map &dev"
  // leaves "&dev" and gives '&'. A tag with nothing behind it leaves an empty value and gives
  // '\0'.
  if (value.starts_with('!')) {
    const std::size_t end = value.find_first_of(" \t");
    value = end == std::string_view::npos ? std::string_view() : text::trimLeft(value.substr(end));
  }
  return !value.empty() && (value.front() == '&' || value.front() == '*') ? value.front() : '\0';
}

// Holds the text as lines and changes it step by step. Each setter parses, checks the root,
// locates its entry and checks for obstacles before it touches a line, so a step that is refused
// leaves the lines as they were.
class Patcher {
 public:
  explicit Patcher(std::string_view text)
      : lines_(splitLines(text)), loneReturn_(text.find('\r') != std::string_view::npos) {}

  std::string text() const { return joinLines(lines_); }

  // Sets a key of the device block; inserts it (and the block) when missing,
  // unless onlyIfPresent.
  Step setDevice(std::string_view field, std::string_view key, const std::string& rendered,
                 bool onlyIfPresent) {
    const std::string where = "device." + std::string(key);
    auto root = parse();
    if (!root) return internal(root.error());
    if (auto stop = checkRoot(*root, field, where)) return stop;
    const auto device = find(*root, "device");
    // The new block goes before the first top-level key and is followed by a blank line. Only the
    // first missing field takes this path; the next step parses again, finds the block and appends
    // to it.
    if (!device) {
      if (onlyIfPresent) return {};
      insert(firstTopLevel(*root), {"device:", "  " + std::string(key) + ": " + rendered, ""});
      return {};
    }
    auto deviceLine = keyLine(*device, 0);
    if (!deviceLine) return refuse(field, where, Obstacle::Layout);
    if (auto why = blockObstacle(*device, *deviceLine)) return refuse(field, where, *why);
    if (const auto entry = find(device->value, key)) {
      // The key has to sit at the indentation of the block's children; one found at another column
      // is refused as a layout that cannot be edited by lines.
      const std::size_t column = childIndent(lines_, *deviceLine);
      auto line = keyLine(*entry, column);
      if (!line) return refuse(field, where, Obstacle::Layout);
      if (auto why = replaceObstacle(*entry, *line)) return refuse(field, where, *why);
      setValue(lines_, *line, rendered);
      return {};
    }
    if (onlyIfPresent) return {};
    const std::string indent(childIndent(lines_, *deviceLine), ' ');
    insert(blockEnd(lines_, *deviceLine), {indent + std::string(key) + ": " + rendered});
    return {};
  }

  // Sets a top-level key; inserts it after the last command key when missing,
  // unless onlyIfPresent.
  Step setTop(std::string_view field, std::string_view key, const std::string& rendered,
              bool onlyIfPresent) {
    auto root = parse();
    if (!root) return internal(root.error());
    if (auto stop = checkRoot(*root, field, key)) return stop;
    if (const auto entry = find(*root, key)) {
      auto line = keyLine(*entry, 0);
      if (!line) return refuse(field, key, Obstacle::Layout);
      if (auto why = replaceObstacle(*entry, *line)) return refuse(field, key, *why);
      setValue(lines_, *line, rendered);
      return {};
    }
    if (onlyIfPresent) return {};
    std::optional<std::size_t> at;
    for (std::string_view command : kCommandKeys) {
      const auto entry = find(*root, command);
      if (!entry) continue;
      auto line = keyLine(*entry, 0);
      if (!line) return refuse(field, key, Obstacle::Layout);
      at = std::max(at.value_or(0), blockEnd(lines_, *line));
    }
    // With no command key to follow, the new key goes right before status_commands, or, when that
    // is absent too, before the blank lines at the end of the text.
    if (!at) {
      auto status = statusCommandsLine(*root);
      if (!status) return refuse(field, key, Obstacle::Layout);
      at = *status;
    }
    insert(at.value_or(endBeforeTrailingBlanks()), {std::string(key) + ": " + rendered});
    return {};
  }

  // Replaces the regulation_mode block by the new one (none: removes it).
  Step setRegulation(const RegulationForm& regulation) {
    constexpr std::string_view field = "reg.kind", key = "regulation_mode";
    auto root = parse();
    if (!root) return internal(root.error());
    if (auto stop = checkRoot(*root, field, key)) return stop;
    std::vector<std::string> block;
    if (regulation.kind != "none") block = regulationLines(regulation);
    if (const auto entry = find(*root, key)) {
      auto line = keyLine(*entry, 0);
      if (!line) return refuse(field, key, Obstacle::Layout);
      if (auto why = replaceObstacle(*entry, *line)) return refuse(field, key, *why);
      // The position stays valid after the removal because the block began there, so the new lines
      // take its place. For kind "none" the list is empty and the insertion adds nothing.
      removeBlock(lines_, *line);
      insert(line->index, block);
      return {};
    }
    if (block.empty()) return {};
    // A blank line closes a newly added block, to set it off from status_commands when it is
    // placed before that key. A replaced block gets no such line.
    block.emplace_back();
    auto status = statusCommandsLine(*root);
    if (!status) return refuse(field, key, Obstacle::Layout);
    insert(status->value_or(lines_.size()), block);
    return {};
  }

 private:
  // Parses the lines as they stand now. Every insertion or removal shifts the lines below it, so
  // marks from an earlier parse would point at the wrong places.
  Result<YAML::Node> parse() const { return yaml::parse(text()); }

  static Step internal(const Error& err) {
    return Stop(fmt::format("internal: patched profile does not parse: {}", err.text()));
  }
  static Step refuse(std::string_view field, std::string_view key, Obstacle why) {
    return Stop(Refusal{std::string(field), std::string(key), why});
  }

  // The document must be a block mapping at the left margin (or empty), its
  // lines ended by line feeds only: a carriage return left after "\r\n" was
  // read as "\n" would end a line for the parser but not for the line rules.
  Step checkRoot(const YAML::Node& root, std::string_view field, std::string_view key) const {
    if (loneReturn_) return refuse(field, key, Obstacle::Layout);
    // An empty document is accepted: lookups in it find nothing, and the setters insert.
    if (root.IsNull()) return {};
    if (!root.IsMap()) return refuse(field, key, Obstacle::Layout);
    if (root.Style() == YAML::EmitterStyle::Flow) return refuse(field, key, Obstacle::Flow);
    if (root.size() > 0 && root.begin()->first.Mark().column != 0)
      return refuse(field, key, Obstacle::Layout);
    return {};
  }

  // The key line of an entry when its key is written plainly at the start of
  // its line at the given indentation ("key:" then the end, a blank or a tab).
  std::optional<KeyLine> keyLine(const Entry& entry, std::size_t column) const {
    // The parser gives a key's content without its quotes, so the raw line is compared with it. A
    // quoted key fails there, as does one that follows other text on its line. For "  max_voltage:
    // 5" at column 2 the key has 11 characters, so the colon is expected at index 13.
    const YAML::Mark mark = entry.key.Mark();
    if (mark.is_null() || mark.line < 0 || static_cast<std::size_t>(mark.line) >= lines_.size() ||
        static_cast<std::size_t>(mark.column) != column)
      return std::nullopt;
    const std::string& line = lines_[static_cast<std::size_t>(mark.line)];
    const std::string& key = entry.key.Scalar();
    const std::size_t colon = column + key.size();
    if (indentation(line) != column || line.compare(column, key.size(), key) != 0 ||
        colon >= line.size() || line[colon] != ':' ||
        (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t'))
      return std::nullopt;
    return KeyLine{static_cast<std::size_t>(mark.line), colon};
  }

  // What is written after the colon on the key's own line, without a trailing comment. It is empty
  // when the value starts on a line below.
  std::string valueText(KeyLine line) const {
    return splitComment(std::string_view(lines_[line.index]).substr(line.colon + 1)).value;
  }

  // Why the lines of this entry's block cannot be rewritten: its value, or
  // anything inside it, is an alias of something elsewhere or an anchor that
  // something else may use.
  std::optional<Obstacle> replaceObstacle(const Entry& entry, KeyLine line) const {
    switch (propertyMark(valueText(line))) {
      case '*': return Obstacle::Alias;
      case '&': return Obstacle::Anchor;
      default: break;
    }
    // An alias node carries the mark of the node it refers to, and an anchor must come before its
    // alias. A value marked before its own key therefore belongs to another place in the text,
    // even if no '*' shows on the key line.
    if (!entry.value.IsNull() && before(entry.value.Mark(), entry.key.Mark()))
      return Obstacle::Alias;
    const std::size_t end = blockEnd(lines_, line);
    std::optional<Obstacle> found;
    // Visits nested nodes depth first and stops at the first obstacle. It is a std::function
    // because the lambda has to call itself.
    const std::function<void(const YAML::Node&)> walk = [&](const YAML::Node& node) {
      if (found || node.IsNull()) return;
      const YAML::Mark mark = node.Mark();
      if (mark.line < static_cast<int>(line.index) || mark.line >= static_cast<int>(end)) {
        found = Obstacle::Alias;
        return;
      }
      // The range check above allows the line to be indexed. The parser's node does not tell that
      // it was anchored, so the source text at its mark is examined for '&'; rewriting such a node
      // could leave an alias elsewhere without its anchor.
      const std::string& text = lines_[static_cast<std::size_t>(mark.line)];
      if (static_cast<std::size_t>(mark.column) < text.size() &&
          propertyMark(std::string_view(text).substr(static_cast<std::size_t>(mark.column))) ==
              '&') {
        found = Obstacle::Anchor;
        return;
      }
      if (node.IsMap()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
          walk(it->first);
          walk(it->second);
        }
      } else if (node.IsSequence()) {
        for (auto it = node.begin(); it != node.end(); ++it) walk(*it);
      }
    };
    // The value itself was judged above by its key line and its mark, so the walk starts with its
    // children. A scalar has none and passes.
    if (entry.value.IsMap() || entry.value.IsSequence()) {
      for (auto it = entry.value.begin(); it != entry.value.end(); ++it) {
        if (entry.value.IsMap()) {
          walk(it->first);
          walk(it->second);
        } else {
          walk(*it);
        }
      }
    }
    return found;
  }

  // Why keys cannot be set or added inside this block (the device block):
  // it must be written as indented lines below its key.
  std::optional<Obstacle> blockObstacle(const Entry& entry, KeyLine line) const {
    const std::string value = valueText(line);
    // Anything on the key's own line rules out adding indented lines below it: a flow map, an
    // alias, an anchor, or a scalar.
    if (!value.empty()) {
      switch (propertyMark(value)) {
        case '*': return Obstacle::Alias;
        case '&': return Obstacle::Anchor;
        default: break;
      }
      return value.front() == '{' ? Obstacle::Flow : Obstacle::Layout;
    }
    // "device:" with nothing below it can still take children. This comes before the map check,
    // which a null value would fail.
    if (entry.value.IsNull()) return std::nullopt;
    if (before(entry.value.Mark(), entry.key.Mark())) return Obstacle::Alias;
    if (!entry.value.IsMap()) return Obstacle::Layout;
    if (entry.value.Style() == YAML::EmitterStyle::Flow) return Obstacle::Flow;
    return std::nullopt;
  }

  // The line of status_commands, nothing when it is absent; an error when it
  // is written so that its line cannot be told.
  std::optional<std::optional<std::size_t>> statusCommandsLine(const YAML::Node& root) const {
    const auto entry = find(root, "status_commands");
    if (!entry) return std::optional<std::size_t>();
    const auto line = keyLine(*entry, 0);
    if (!line) return std::nullopt;
    return std::optional<std::size_t>(line->index);
  }

  // The line of the first top-level key; the end when there is none.
  std::size_t firstTopLevel(const YAML::Node& root) const {
    // Starting from the line count makes an empty document yield the end of the text. Comments
    // above the first key stay above whatever is inserted here.
    std::size_t first = lines_.size();
    if (root.IsMap())
      for (auto it = root.begin(); it != root.end(); ++it)
        first = std::min(first, static_cast<std::size_t>(it->first.Mark().line));
    return first;
  }

  // The end of the text, before the blank lines that end it.
  std::size_t endBeforeTrailingBlanks() const {
    std::size_t at = lines_.size();
    while (at > 0 && text::trim(lines_[at - 1]).empty()) --at;
    return at;
  }

  // Puts the lines before index at, which may equal the line count to append. An empty list
  // changes nothing.
  void insert(std::size_t at, const std::vector<std::string>& lines) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
  }

  // The only state the steps change; text() joins it again at the end.
  Lines lines_;
  // Determined once from the source and tested by checkRoot in every step, so a stray carriage
  // return refuses the first change of any kind.
  bool loneReturn_;
};

// For words written without quotes. An empty one needs explicit quotes, since nothing after the
// colon would read as null.
std::string plain(std::string_view word) {
  return word.empty() ? std::string("\"\"") : std::string(word);
}

// Runs the steps of the patch in order; the first that stops ends it.
Step patch(Patcher& p, const ProfileForm& was, const ProfileForm& want) {
  const std::vector<std::string> differing = formDiff(was, want);
  const auto changed = [&](std::string_view name) {
    return std::ranges::find(differing, name) != differing.end();
  };
  // Ties the name formDiff reports to the form's field name used in refusals and to the YAML key.
  // The flag empty is passed on as onlyIfPresent: clearing channels turns an existing key into
  // "channels: 0" but adds no such line to a file without it.
  struct DeviceField {
    std::string_view declared, field, key;
    std::string rendered;
    bool empty;
  };
  // The order of the rows is also the order in which missing keys are added to the device block.
  const DeviceField device[] = {
      {"Name", "name", "name", yamlString(want.name), want.name.empty()},
      {"IDNMatch", "idnMatch", "idn_match", yamlString(want.idnMatch), want.idnMatch.empty()},
      {"Channels", "channels", "channels", std::to_string(want.channels), want.channels == 0},
      {"ChannelMode", "channelMode", "channel_mode", plain(want.channelMode),
       want.channelMode.empty()},
      {"ChannelNames", "channelNames", "channel_names", yamlStringList(want.channelNames),
       want.channelNames.empty()},
      {"CommandDelayMs", "commandDelayMs", "command_delay_ms", std::to_string(want.commandDelayMs),
       want.commandDelayMs == 0},
      {"SelectDelayMs", "selectDelayMs", "select_delay_ms", std::to_string(want.selectDelayMs),
       want.selectDelayMs == 0},
      {"StatusFormat", "statusFormat", "status_format", plain(want.statusFormat),
       want.statusFormat.empty()},
      {"MaxVoltage", "maxVoltage", "max_voltage", yamlFloat(want.maxVoltage), want.maxVoltage == 0},
      {"MaxCurrent", "maxCurrent", "max_current", yamlFloat(want.maxCurrent), want.maxCurrent == 0},
      {"ChannelMaxVoltage", "channelMaxVoltage", "channel_max_voltage",
       yamlFloatList(want.channelMaxVoltage), want.channelMaxVoltage.empty()},
      {"ChannelMaxCurrent", "channelMaxCurrent", "channel_max_current",
       yamlFloatList(want.channelMaxCurrent), want.channelMaxCurrent.empty()},
      {"InitCommands", "initCommands", "init_commands", yamlStringList(want.initCommands),
       want.initCommands.empty()},
  };
  for (const DeviceField& f : device) {
    if (!changed(f.declared)) continue;
    if (auto stop = p.setDevice(f.field, f.key, f.rendered, f.empty)) return stop;
  }
  for (std::string_view key : kCommandKeys) {
    // at() throws on a missing key, so both forms must be normalised, which guarantees all 16
    // command keys.
    const std::string& after = want.commands.at(std::string(key));
    if (was.commands.at(std::string(key)) == after) continue;
    if (auto stop = p.setTop("cmd." + std::string(key), key, yamlString(after), after.empty()))
      return stop;
  }
  if (changed("Regulation")) return p.setRegulation(want.regulation);
  return {};
}

}  // namespace

std::string yamlString(std::string_view text) {
  return yq(text);
}

// YAML has its own spellings for values that are not finite. NaN and infinity are handled first,
// so only finite numbers reach the decimal conversion.
std::string yamlFloat(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  return shortestDecimal(value);
}

std::string yamlStringList(const std::vector<std::string>& list) {
  std::string out = "[";
  // The separator precedes each element except the first, so an empty list gives "[]".
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + yamlString(list[i]);
  return out + "]";
}

std::string yamlFloatList(const std::vector<double>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + yamlFloat(list[i]);
  return out + "]";
}

// Builds the block for every kind but "none", which setRegulation handles without calling this.
// Kind "text" matches neither branch below and gets only the command and, if set, the format.
std::vector<std::string> regulationLines(const RegulationForm& r) {
  std::vector<std::string> lines{"regulation_mode:"};
  if (r.kind == "setpoints") {
    lines.emplace_back("  from_setpoints: true");
    return lines;
  }
  lines.push_back("  command: " + yamlString(r.command));
  if (!r.format.empty()) lines.push_back("  format: " + r.format);
  if (r.kind == "bits") {
    if (r.ccBit) lines.push_back(fmt::format("  cc_bit: {}", *r.ccBit));
    if (r.cvBit) lines.push_back(fmt::format("  cv_bit: {}", *r.cvBit));
  } else if (r.kind == "channel_bits") {
    lines.emplace_back("  channel_cc_bits:");
    // "1:0, 2:1" becomes the lines "1: 0" and "2: 1", indented by four, in ascending channel
    // order. Text that does not parse adds no entries. value_or returns the map by value, so it
    // lives as long as the loop.
    for (const auto& [channel, bit] :
         parseChannelBits(r.channelCcBits).value_or(std::map<int, int>{}))
      lines.push_back(fmt::format("    {}: {}", channel, bit));
  }
  return lines;
}

// Returns either the patched text or an error, with the refusal attached when a key's layout stood
// in the way. A failure at any point discards the partly patched lines.
FormPatch applyForm(std::string_view text, const ProfileForm& form) {
  std::string source = text::withUnixBreaks(text);
  const bool bom = source.starts_with(kBom);
  // With the mark left in, the first line would not begin with its key, and keyLine could not
  // match a key there.
  if (bom) source.erase(0, kBom.size());
  const auto withBom = [bom](std::string body) { return bom ? std::string(kBom) + body : body; };

  auto parsed = ParseSCPIConfig(source, "profile");
  if (!parsed) return {.error = parsed.error().text()};
  const ProfileForm was = formFromConfig(*parsed);
  // The source's form is already normalised, so the wanted one must be as well; otherwise mere
  // differences in blanks or letter case would count as changes.
  const ProfileForm want = normalized(form);

  Patcher patcher(source);
  if (auto stop = patch(patcher, was, want)) {
    if (auto* refusal = std::get_if<Refusal>(&*stop))
      return {.error = fmt::format("{} ({}) cannot be changed safely in this file", refusal->field,
                                   refusal->key),
              .refusal = *refusal};
    return {.error = std::get<std::string>(*stop)};
  }
  std::string patched = patcher.text();
  // The line edits are checked by their effect: the patched text must parse and give the wanted
  // form in every field compared by formDiff. This also runs when nothing had to be changed.
  auto reread = ParseSCPIConfig(patched, "profile");
  if (!reread)
    return {.error =
                fmt::format("internal: patched profile does not parse: {}", reread.error().text())};
  const auto differing = formDiff(formFromConfig(*reread), want);
  if (!differing.empty())
    return {.error = fmt::format("internal: patched profile reads back differently ({})",
                                 fmt::join(differing, ", "))};
  return {.text = withBom(std::move(patched))};
}

}  // namespace korvel::editor
