#pragma once
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

// Creates dir and its missing parents with mode; an existing folder is fine,
// anything else in its place is an error.
[[nodiscard]] Status makeFolders(const std::filesystem::path& dir, unsigned mode);

// Replaces the file at path with bytes so that a reader, or a crash at any
// moment, sees either the complete old content or the complete new one. The
// bytes go to a temporary file ".tmp-…" in the same folder, are flushed to the
// disk and renamed over the target; missing folders are created (0755). The
// file gets exactly mode (0600 keeps it to its owner), whatever the umask.
// On failure the temporary file is removed and the target is as it was.
[[nodiscard]] Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                                     unsigned mode);

// A file to write whole: its path, its bytes and its mode.
struct FileContent {
  std::filesystem::path path;
  std::string_view bytes;
  unsigned mode;
};

// As writeFileAtomic for several files, with one flush to the disk for all of
// them: every temporary file is written first, then the file system of each
// folder is flushed once, then each is renamed over its target in order. A failure
// before the renames leaves every target as it was; a failed rename leaves
// the files before it in place and the others as they were. No temporary
// file stays behind.
[[nodiscard]] Status writeFilesAtomic(std::span<const FileContent> files);

// As writeFileAtomic, but for files the user may edit: the previous content,
// if there was a file, is first kept as "<path>.bak" (with the same mode).
[[nodiscard]] Status writeFileKeepingBackup(const std::filesystem::path& path,
                                            std::string_view bytes, unsigned mode);

}  // namespace korvel
