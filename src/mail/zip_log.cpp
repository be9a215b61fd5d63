/*
 * Packs one file into a zip archive held entirely in memory and returns the archive's bytes. The
 * file is checked and read first, then libzip writes the archive into a growable memory source,
 * and the bytes are read from that source once the archive is closed. The order matters because
 * libzip compresses and writes only on closing.
 */
#include "mail/zip_log.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "platform/read_file.hpp"

namespace korvel::mail {

namespace {

Error zipError(std::string_view what, zip_error_t* err) {
  return Error(ErrorKind::IO, fmt::format("{}: {}", what, zip_error_strerror(err)));
}

// Drops one reference to the source; libzip frees it when the last one is gone.
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

// The archive's bytes, read back from the memory source it was written to.
Result<std::string> readBack(zip_source_t* buffer) {
  if (zip_source_open(buffer) < 0) return fail(zipError("read archive", zip_source_error(buffer)));
  std::string out;
  char chunk[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      Error e = zipError("read archive", zip_source_error(buffer));
      zip_source_close(buffer);
      return fail(std::move(e));
    }
    // Zero marks the end: 150000 bytes arrive as 65536, 65536 and 18928, then 0.
    if (n == 0) break;
    out.append(chunk, std::size_t(n));
  }
  zip_source_close(buffer);
  return out;
}

}  // namespace

Result<std::optional<std::string>> zipLogFile(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that does not exist counts as "no attachment"; a denied directory, for example,
    // is reported as an error.
    if (errno == ENOENT) return std::nullopt;
    return fail(systemError(path.string(), errno));
  }
  auto content = readFile(path);
  if (!content) return fail(content.error());

  zip_error_t err;
  zip_error_init(&err);
  // The archive is written into this memory source, which outlives the
  // archive handle so that its bytes can be read back after closing.
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  zip_t* archive = buffer ? zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err) : nullptr;
  if (!archive) {
    Error e = zipError("create archive", &err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  // A successful open hands our reference to the archive, and closing or discarding it releases
  // that one. This second reference keeps the buffer alive for readBack.
  zip_source_keep(buffer.get());

  auto discard = [&](std::string_view what) {
    // The error belongs to the archive, so its text is copied before the discard frees it.
    Error e = zipError(what, zip_get_error(archive));
    zip_discard(archive);
    return fail(std::move(e));
  };
  // The last argument 0 leaves the bytes owned by content, which must stay unchanged until
  // zip_close has read them.
  zip_source_t* entry = zip_source_buffer(archive, content->data(), content->size(), 0);
  if (!entry) return discard("entry source");
  const zip_int64_t index = zip_file_add(archive, path.filename().c_str(), entry, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over the entry source only when adding succeeds, so after a failure it is
    // still ours to free.
    zip_source_free(entry);
    return discard("add entry");
  }
  if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) < 0 ||
      zip_file_set_mtime(archive, zip_uint64_t(index), st.st_mtime, 0) < 0)
    return discard("entry settings");
  if (zip_close(archive) < 0) return discard("write archive");

  auto bytes = readBack(buffer.get());
  if (!bytes) return fail(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace korvel::mail
