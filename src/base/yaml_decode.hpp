#pragma once
// Strict decoding of YAML documents into records. A value of the wrong type is
// an error that names its line and key; a null value leaves the field as it
// was; booleans are read as YAML 1.1 writes them (yes/no, on/off, true/false,
// y/n). Keys a record does not know are ignored.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel::yaml {

// Bounds on one document the program reads. Aliases let a few bytes stand
// for millions of nodes (each use of an alias is walked again by a decoder),
// so the nodes are bounded as well as the bytes.
struct Limits {
  std::size_t maxBytes = 1024 * 1024;  // a text longer than this is not parsed
  // Nodes a walk of the whole document visits, a node reached through an
  // alias counted at every use. Real files stay far below.
  std::size_t maxNodes = 200'000;
};

// The first document of text (null for an empty text); a syntax error becomes
// "line N: <reason>" of kind Invalid. Every YAML file the program reads goes
// through here: a text or document beyond limits is refused (Invalid) before
// any decoder walks it.
[[nodiscard]] Result<YAML::Node> parse(std::string_view text, const Limits& limits = {});

// Invalid when a walk of the document visits more than maxNodes nodes
// (aliases expanded; a self-referencing alias is cut off by the count).
[[nodiscard]] Status checkNodeCount(const YAML::Node& root, std::size_t maxNodes);

// "line N: <path>: <what>" at the node's position, kind Invalid.
Error errorAt(const YAML::Node& node, std::string_view path, std::string_view what);

// "parent.key", or "key" at the top level.
std::string childPath(std::string_view parent, std::string_view key);

// Reads text as a plain decimal real number ("1.50", "-2", "1e3"); nothing
// when it is not one or is out of range.
std::optional<double> parseReal(std::string_view text);

// Decoders of one value; a null node leaves out unchanged; path names the
// value in errors ("com.port"). Text takes any scalar as written; numbers and
// booleans must be plain (unquoted) scalars.
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path, bool& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::optional<bool>& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path, int& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path, std::int64_t& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path, double& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path, std::string& out);
// A null entry of a list is an empty text.
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::vector<std::string>& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::optional<std::vector<std::string>>& out);

// Calls visit for every entry of a mapping (a null node has none). A node that
// is not a mapping, or a key written twice, is an error.
using EntryVisitor = std::function<Status(const YAML::Node& key, const YAML::Node& value)>;
[[nodiscard]] Status forEachEntry(const YAML::Node& node, const std::string& path,
                                  const EntryVisitor& visit);

// One key of a record and how its value is decoded (value, its path).
struct Field {
  std::string_view key;
  std::function<Status(const YAML::Node& value, const std::string& path)> decode;
};

// A field decoded by the decode() overload of its type: one of those above,
// or, for a record type, a decode(node, path, Record&) declared in the
// record's own namespace (found by argument-dependent lookup).
template <class T>
Field field(std::string_view key, T& out) {
  return {key, [&out](const YAML::Node& value, const std::string& path) {
            return decode(value, path, out);
          }};
}

// Decodes a mapping into a record: every entry whose key names one of fields
// is decoded by it; other keys are skipped.
[[nodiscard]] Status decodeRecord(const YAML::Node& node, const std::string& path,
                                  std::initializer_list<Field> fields);

}  // namespace korvel::yaml
