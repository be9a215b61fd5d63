#pragma once
// The config.yaml offered at the first start.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

std::string_view exampleConfigText();

// Writes the example file to path (mode 0644).
[[nodiscard]] Status writeExampleConfig(const std::filesystem::path& path);

}  // namespace korvel
