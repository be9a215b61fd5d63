#pragma once
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace korvel {

// The whole content of a file. Errors carry the system's reason after the path
// ("<path>: No such file or directory") and its kind (NotFound, Permission, …).
[[nodiscard]] Result<std::string> readFile(const std::filesystem::path& path);

}  // namespace korvel
