#pragma once
// The profile schema's decoding on top of base/yaml_decode.hpp: the value
// kinds only profiles use (optional integers, number lists, channel → bit maps,
// word maps, lists of records), and records that report the keys they do not
// know.
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml_decode.hpp"

namespace korvel::profile {

using yaml::decode;
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::optional<int>& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path, std::vector<int>& out);
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::vector<double>& out);
// A mapping with integer keys and values (channel → bit).
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::map<int, int>& out);
// A mapping with text keys and values (bit text → shown word).
[[nodiscard]] Status decode(const YAML::Node& node, const std::string& path,
                            std::map<std::string, std::string>& out);

using FieldDecoder = std::function<Status(const YAML::Node& value, const std::string& path)>;

// The error for a value that should have been a list.
Error notAList(const YAML::Node& node, const std::string& path);

// A field of a scalar, list or map type decoded by the decode() overloads above.
template <class T>
yaml::Field field(std::string_view key, T& out) {
  return {key, [&out](const YAML::Node& value, const std::string& path) {
            return decode(value, path, out);
          }};
}

// Decodes a mapping into a record like yaml::decodeRecord; the paths of keys
// that no field names are appended to unknown when it is given.
[[nodiscard]] Status decodeFields(const YAML::Node& node, const std::string& path,
                                  std::initializer_list<yaml::Field> fields,
                                  std::vector<std::string>* unknown);

template <class T>
using RecordDecoder = std::function<Status(const YAML::Node&, const std::string&, T&)>;

// A record block; a null value leaves it absent.
template <class T>
FieldDecoder optionalRecord(std::optional<T>& out, RecordDecoder<T> decodeRecord) {
  return [&out, decodeRecord](const YAML::Node& node, const std::string& path) -> Status {
    if (node.IsNull()) return ok();
    T value{};
    if (auto st = decodeRecord(node, path, value); !st) return st;
    out = std::move(value);
    return ok();
  };
}

// A list of records; each element is named "path[i]" in messages.
template <class T>
FieldDecoder recordList(std::vector<T>& out, RecordDecoder<T> decodeRecord) {
  return [&out, decodeRecord](const YAML::Node& node, const std::string& path) -> Status {
    if (node.IsNull()) return ok();
    if (!node.IsSequence()) return fail(notAList(node, path));
    std::vector<T> values;
    std::size_t index = 0;
    for (const YAML::Node& element : node) {
      T value{};
      if (auto st = decodeRecord(element, path + "[" + std::to_string(index++) + "]", value); !st)
        return st;
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return ok();
  };
}

}  // namespace korvel::profile
