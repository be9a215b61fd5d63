/*
 * Decodes YAML nodes into lists, maps and records by handing each element to the decode overload
 * of its type, with a key path that grows on the way down so that an error can name the value.
 * Lists and maps are built aside and stored only once complete, so a failure or a null leaves the
 * target as it was. Records are written field by field instead, so fields decoded before a failing
 * one keep their new values.
 */
#include "profile/yaml_fields.hpp"

namespace korvel::profile {

namespace {

// Elements count from 0: the third entry of "warnings" is "warnings[2]".
std::string elementPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

template <class T>
[[nodiscard]] Status decodeList(const YAML::Node& node, const std::string& path,
                                std::vector<T>& out) {
  // A null keeps what out held, whereas an empty list replaces it with an empty one.
  if (node.IsNull()) return ok();
  if (!node.IsSequence()) return fail(notAList(node, path));
  std::vector<T> values;
  std::size_t index = 0;
  for (const YAML::Node& item : node) {
    T value{};  // a null element keeps the default, like a null field
    if (auto st = decode(item, elementPath(path, index++), value); !st) return st;
    values.push_back(value);
  }
  out = std::move(values);
  return ok();
}

// Keys are decoded like values of their type; the mapping rejects repeated keys
// as written, and repeated keys that only differ in spelling ("1" and "01") here.
template <class K, class V>
[[nodiscard]] Status decodeMap(const YAML::Node& node, const std::string& path,
                               std::map<K, V>& out) {
  std::map<K, V> values;
  auto st = yaml::forEachEntry(node, path, [&](const YAML::Node& k, const YAML::Node& v) -> Status {
    if (!k.IsScalar()) return fail(yaml::errorAt(k, path, "expected a scalar key"));
    // The path uses the key as written, so an error in the key itself also shows the text that
    // caused it.
    const std::string valuePath = yaml::childPath(path, k.Scalar());
    K key{};
    if (auto decoded = decode(k, valuePath, key); !decoded) return decoded;
    if (values.contains(key))
      return fail(yaml::errorAt(k, valuePath, "key is written more than once"));
    V value{};
    if (auto decoded = decode(v, valuePath, value); !decoded) return decoded;
    values.emplace(std::move(key), std::move(value));
    return ok();
  });
  if (!st) return st;
  // As with lists, an empty mapping clears out but a null does not.
  if (!node.IsNull()) out = std::move(values);
  return ok();
}

}  // namespace

Error notAList(const YAML::Node& node, const std::string& path) {
  // decodeList and recordList deal with nulls and lists before they call this, so a node that is
  // not a mapping is quoted as a scalar, as in: cannot decode "5" as a list.
  const std::string what = node.IsMap() ? "a mapping" : "\"" + node.Scalar() + "\"";
  return yaml::errorAt(node, path, "cannot decode " + what + " as a list");
}

Status decode(const YAML::Node& node, const std::string& path, std::optional<int>& out) {
  if (node.IsNull()) return ok();
  // Decoding into a plain int first keeps out untouched on failure. A null leaves it without a
  // value, which stays distinct from a written 0.
  int value = 0;
  if (auto st = decode(node, path, value); !st) return st;
  out = value;
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path, std::vector<int>& out) {
  return decodeList(node, path, out);
}

Status decode(const YAML::Node& node, const std::string& path, std::vector<double>& out) {
  return decodeList(node, path, out);
}

Status decode(const YAML::Node& node, const std::string& path, std::map<int, int>& out) {
  return decodeMap(node, path, out);
}

Status decode(const YAML::Node& node, const std::string& path,
              std::map<std::string, std::string>& out) {
  return decodeMap(node, path, out);
}

Status decodeFields(const YAML::Node& node, const std::string& path,
                    std::initializer_list<yaml::Field> fields, std::vector<std::string>* unknown) {
  return yaml::forEachEntry(node, path, [&](const YAML::Node& key, const YAML::Node& value) {
    if (!key.IsScalar()) return ok();  // no field has such a key
    const std::string keyPath = yaml::childPath(path, key.Scalar());
    // Keys must match exactly, including case, and the decoder found writes straight into the
    // variable its field was bound to.
    for (const yaml::Field& f : fields)
      if (f.key == key.Scalar()) return f.decode(value, keyPath);
    // An unknown key is noted but is no error, so a misspelt key does not stop the rest from being
    // decoded.
    if (unknown) unknown->push_back(keyPath);
    return ok();
  });
}

}  // namespace korvel::profile
