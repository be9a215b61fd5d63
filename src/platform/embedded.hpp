#pragma once
// Files the program carries inside the executable (catalogues, profiles,
// setups, help, the page). Keys are paths relative to resources/, e.g.
// "catalogues/en.json".
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::embedded {

// The bytes of an embedded file, or nothing if no such file was built in.
std::optional<std::string_view> find(std::string_view path);

// Keys of all embedded files that start with prefix, sorted.
std::vector<std::string_view> list(std::string_view prefix);

}  // namespace korvel::embedded
