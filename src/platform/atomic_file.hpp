#pragma once
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

// Replaces the file at path with bytes so that a reader, or a crash at any
// moment, sees either the complete old content or the complete new one. The
// bytes go to a temporary file ".tmp-…" in the same folder, are flushed to the
// disk and renamed over the target; missing folders are created (0755). The
// file gets exactly mode (0600 keeps it to its owner), whatever the umask.
// On failure the temporary file is removed and the target is as it was.
[[nodiscard]] Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                                     unsigned mode);

// As writeFileAtomic, but for files the user may edit: the previous content,
// if there was a file, is first kept as "<path>.bak" (with the same mode).
[[nodiscard]] Status writeFileKeepingBackup(const std::filesystem::path& path,
                                            std::string_view bytes, unsigned mode);

}  // namespace korvel
