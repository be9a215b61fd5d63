#pragma once
#include <filesystem>

#include "base/error.hpp"

namespace korvel {

// Changes only the number after "timeout_ms:" in the file, keeping every other
// byte (comments included). Error "timeout_ms not found in <file name>" when no
// such line exists; a read error is returned as the system gave it.
[[nodiscard]] Status updateTimeoutInFile(const std::filesystem::path& path, int ms);

}  // namespace korvel
