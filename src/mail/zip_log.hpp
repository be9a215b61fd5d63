#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace korvel::mail {

// A zip archive in memory with the file as its one Deflate entry, named by
// the file's base name. A blank path or a missing file gives none (no
// attachment); any other failure to read or pack it is an error.
[[nodiscard]] Result<std::optional<std::string>> zipLogFile(const std::filesystem::path& path);

}  // namespace korvel::mail
