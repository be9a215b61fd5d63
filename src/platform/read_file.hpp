#pragma once
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.hpp"

namespace korvel {

// The whole content of a file. Errors carry the system's reason after the path
// ("<path>: No such file or directory") and its kind (NotFound, Permission, …).
// A file longer than maxBytes is refused (Invalid, "<path>: file too large …")
// without reading more of it than that.
[[nodiscard]] Result<std::string> readFile(
    const std::filesystem::path& path,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace korvel
