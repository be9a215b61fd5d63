/*
 * Reads YAML text into typed values and refuses what does not fit. parse() bounds the text, loads
 * it and has its nodes counted before handing the tree on. decodeRecord() then walks a mapping
 * through forEachEntry() and gives each known key's value to its Field, which calls a decode()
 * overload with the path extended by that key. The first failure ends the walk, and fields decoded
 * before it keep their new values.
 */
#include "base/yaml_decode.hpp"

#include <fmt/core.h>
#include <yaml-cpp/depthguard.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace korvel::yaml {
namespace {

// yaml-cpp gives this tag to plain scalars without a tag of their own; quoted ones get "!", which
// is how the two are told apart.
constexpr std::string_view kPlainTag = "?";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";

// A value as an error message shows it: scalars quoted and cut short.
std::string describe(const YAML::Node& node) {
  if (node.IsMap()) return "a mapping";
  if (node.IsSequence()) return "a list";
  std::string value = node.Scalar();
  constexpr size_t kShown = 40;
  if (value.size() > kShown) value = value.substr(0, kShown) + "…";
  return fmt::format("\"{}\"", value);
}

Error wrongType(const YAML::Node& node, std::string_view path, std::string_view type) {
  return errorAt(node, path, fmt::format("cannot decode {} as {}", describe(node), type));
}

// Numbers and booleans are only read from unquoted scalars or ones tagged with
// their type: a quoted "5" is a text.
bool isUntypedOr(const YAML::Node& node, std::string_view tag) {
  return node.IsScalar() && (node.Tag() == kPlainTag || node.Tag() == tag);
}

// Only these spellings count: "tRUE" or "1" gives nothing.
std::optional<bool> parseBool(std::string_view s) {
  static constexpr std::array<std::string_view, 11> kTrue = {
      "y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {
      "n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (auto t : kTrue)
    if (s == t) return true;
  for (auto f : kFalse)
    if (s == f) return false;
  return std::nullopt;
}

// Decimal, or hexadecimal with "0x" / octal with "0o", with an optional sign.
std::optional<long long> parseInteger(std::string_view s) {
  // The sign is taken off before the prefix is looked at, so "-0x10" is -16. The digits are then
  // read as unsigned, which lets from_chars refuse a second minus, as in "--5" or "0x-5". A
  // leading zero alone changes nothing: "010" is ten.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  }
  unsigned long long magnitude = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Stopping early is a failure too: "12ab" would otherwise be read as 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The negative range reaches one further than the positive: 9223372036854775808 is accepted only
  // with a minus sign.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // The magnitude of the lowest value does not fit a long long, so it cannot be made by converting
  // and negating.
  if (negative)
    return magnitude == kMax + 1 ? std::numeric_limits<long long>::min()
                                 : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

// Handles the values that parseReal() refuses. Infinity may carry a sign, as in "-.inf".
std::optional<double> parseSpecialReal(std::string_view s) {
  static constexpr std::array<std::string_view, 3> kInf = {".inf", ".Inf", ".INF"};
  static constexpr std::array<std::string_view, 3> kNaN = {".nan", ".NaN", ".NAN"};
  double sign = 1;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    for (auto n : kNaN)
      if (s == n) return std::nullopt;  // a signed NaN is no YAML number
  }
  for (auto i : kInf)
    if (s == i) return sign * std::numeric_limits<double>::infinity();
  for (auto n : kNaN)
    if (s == n) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

}  // namespace

Result<YAML::Node> parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.maxBytes)
    return fail(ErrorKind::Invalid, fmt::format("document too large ({} bytes, at most {})",
                                                text.size(), limits.maxBytes));
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // Loading keeps an alias as a reference to a shared node, so only a walk shows how large the
    // document is for a decoder.
    if (auto counted = checkNodeCount(root, limits.maxNodes); !counted)
      return fail(counted.error());
    return root;
  } catch (const YAML::DeepRecursion& e) {
    // DeepRecursion is itself a YAML::Exception, so its handler must come before the general one.
    // Marks count lines from zero, hence the + 1.
    return fail(ErrorKind::Invalid, fmt::format("line {}: nesting too deep", e.mark.line + 1));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return fail(ErrorKind::Invalid, e.msg);
    return fail(ErrorKind::Invalid, fmt::format("line {}: {}", e.mark.line + 1, e.msg));
  }
}

Status checkNodeCount(const YAML::Node& root, std::size_t maxNodes) {
  // Nodes are counted when they are queued, so the queue itself stays within
  // the bound however often an alias is reached.
  std::vector<YAML::Node> queued{root};
  // The root is counted already. A mapping of three scalar entries comes to 1 + 3 * 2 = 7 nodes,
  // so it passes with maxNodes 7 and fails with 6.
  std::size_t counted = 1;
  const auto queue = [&](const YAML::Node& node) {
    if (++counted > maxNodes) return false;
    queued.push_back(node);
    return true;
  };
  while (!queued.empty()) {
    const YAML::Node node = std::move(queued.back());
    queued.pop_back();
    bool within = true;
    if (node.IsSequence()) {
      for (auto it = node.begin(); within && it != node.end(); ++it) within = queue(*it);
    } else if (node.IsMap()) {
      // Keys are queued as well as values, since a YAML key may itself be a list or a mapping.
      for (auto it = node.begin(); within && it != node.end(); ++it)
        within = queue(it->first) && queue(it->second);
    }
    if (!within)
      return fail(
          ErrorKind::Invalid,
          fmt::format("document too large or too deeply aliased (more than {} nodes)", maxNodes));
  }
  return ok();
}

Error errorAt(const YAML::Node& node, std::string_view path, std::string_view what) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return Error(ErrorKind::Invalid, fmt::format("{}: {}", path, what));
  return Error(ErrorKind::Invalid, fmt::format("line {}: {}: {}", mark.line + 1, path, what));
}

std::string childPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

std::optional<double> parseReal(std::string_view s) {
  // Used only for the checks on form; s keeps its minus sign for the conversion.
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // from_chars also reads "inf", "nan" and hexadecimal forms; only plain
  // decimal notation counts here.
  if (digits.empty() ||
      !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return std::nullopt;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' &&
        c != '+' && c != '-')
      return std::nullopt;
  // from_chars accepts a leading minus but no plus.
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The character check lets "1-2" through, but conversion stops after the 1 and the end test
  // refuses it. "1e400" fails as out of range.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

Status decode(const YAML::Node& node, const std::string& path, bool& out) {
  if (node.IsNull()) return ok();
  if (isUntypedOr(node, kBoolTag)) {
    if (auto value = parseBool(node.Scalar())) {
      out = *value;
      return ok();
    }
  }
  return fail(wrongType(node, path, "a boolean"));
}

Status decode(const YAML::Node& node, const std::string& path, std::optional<bool>& out) {
  // Needed although the inner decode accepts null as well: without it, a null would return success
  // there and set out to false instead of leaving it unset.
  if (node.IsNull()) return ok();
  bool value = false;
  if (auto decoded = decode(node, path, value); !decoded) return decoded;
  out = value;
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path, int& out) {
  // Starts from the current value, so that a null node, which leaves value alone, writes the same
  // number back.
  std::int64_t value = out;
  if (auto decoded = decode(node, path, value); !decoded) return decoded;
  // Checked before narrowing: 3000000000 is a valid 64-bit integer but does not fit a 32-bit int.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return fail(errorAt(node, path, fmt::format("{} is out of range", describe(node))));
  out = static_cast<int>(value);
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path, std::int64_t& out) {
  if (node.IsNull()) return ok();
  if (!isUntypedOr(node, kIntTag)) return fail(wrongType(node, path, "an integer"));
  auto value = parseInteger(node.Scalar());
  if (!value) return fail(wrongType(node, path, "an integer"));
  out = *value;
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path, double& out) {
  if (node.IsNull()) return ok();
  // An integer tag is accepted here, but the text must still be decimal: "0x10" decodes as an
  // integer and not as a real number.
  if (node.IsScalar() &&
      (node.Tag() == kPlainTag || node.Tag() == kFloatTag || node.Tag() == kIntTag)) {
    const std::string& s = node.Scalar();
    if (auto value = parseReal(s)) {
      out = *value;
      return ok();
    }
    if (auto value = parseSpecialReal(s)) {
      out = *value;
      return ok();
    }
  }
  return fail(wrongType(node, path, "a number"));
}

Status decode(const YAML::Node& node, const std::string& path, std::string& out) {
  if (node.IsNull()) return ok();
  if (!node.IsScalar()) return fail(wrongType(node, path, "a text"));
  // The tag is not looked at, so an unquoted 5 or yes arrives as the text "5" or "yes".
  out = node.Scalar();
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path, std::vector<std::string>& out) {
  if (node.IsNull()) return ok();
  if (!node.IsSequence()) return fail(wrongType(node, path, "a list of texts"));
  // Collected aside and moved at the end, so a bad item leaves out as it was. Items share the
  // list's path in errors; the line tells them apart.
  std::vector<std::string> items;
  items.reserve(node.size());
  for (const auto& item : node) {
    std::string text;
    if (auto decoded = decode(item, path, text); !decoded) return decoded;
    items.push_back(std::move(text));
  }
  out = std::move(items);
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path,
              std::optional<std::vector<std::string>>& out) {
  // Keeps null apart from an empty list: null leaves out as it is, while [] sets it to a list
  // without items.
  if (node.IsNull()) return ok();
  std::vector<std::string> items;
  if (auto decoded = decode(node, path, items); !decoded) return decoded;
  out = std::move(items);
  return ok();
}

Status forEachEntry(const YAML::Node& node, const std::string& path, const EntryVisitor& visit) {
  if (node.IsNull()) return ok();
  if (!node.IsMap()) return fail(wrongType(node, path.empty() ? "document" : path, "a mapping"));
  std::set<std::string> seen;
  for (const auto& entry : node) {
    // Keys are compared by their text, so 5 and "5" collide. Duplicates are found during the walk:
    // for keys a, b, a, the first two have already been visited when the error is returned. Keys
    // that are not scalars are passed on without this check.
    if (entry.first.IsScalar() && !seen.insert(entry.first.Scalar()).second)
      return fail(errorAt(entry.first, childPath(path, entry.first.Scalar()),
                          "key is written more than once"));
    if (auto visited = visit(entry.first, entry.second); !visited) return visited;
  }
  return ok();
}

Status decodeRecord(const YAML::Node& node, const std::string& path,
                    std::initializer_list<Field> fields) {
  return forEachEntry(node, path, [&](const YAML::Node& key, const YAML::Node& value) -> Status {
    // A list or mapping as a key cannot match a field name, so it is skipped like an unknown key.
    if (!key.IsScalar()) return ok();
    for (const Field& f : fields)
      if (f.key == key.Scalar()) return f.decode(value, childPath(path, f.key));
    return ok();
  });
}

}  // namespace korvel::yaml
