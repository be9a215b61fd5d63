#pragma once
// Reading config.yaml: strict decoding, then the defaults.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"

namespace korvel {

// Decodes the text of a config.yaml and applies the defaults. An error reads
// "<source>: line N: …" and is of kind Invalid; a text beyond yaml::Limits is
// refused.
[[nodiscard]] Result<Config> ParseConfig(std::string_view bytes, std::string_view source);

// Reads and parses the file. A read error (NotFound for a missing file) is
// returned as the system gave it; a file beyond yaml::Limits is refused
// before it is read whole.
[[nodiscard]] Result<Config> LoadConfig(const std::filesystem::path& path);

}  // namespace korvel
