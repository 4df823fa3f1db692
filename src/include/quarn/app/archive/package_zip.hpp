#pragma once

// The ZIP file of an archive package, written through our own file functions into the
// save's exclusive temporary file: entries stored without compression, time stamp
// 1980-01-01 00:00, Unix mode 0100600, ZIP64 for an entry of 4,294,967,295 bytes or
// more. Both steps block and run on the blocking pool; the writer moves into each step
// and, on success, back out of it, so one thread at a time touches the file.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/archive/save_status.hpp"
#include "quarn/app/archive/temp_file.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app::archive {

inline constexpr std::size_t kZipCopyPiece = 65'536;
inline constexpr std::uint64_t kZip64EntrySize = 0xFFFFFFFFull;
inline constexpr std::string_view kManifestEntryName = "manifest.json";

class ZipWriter {
 public:
  // Writes at the descriptor's current offset; the writer owns `fd` (a duplicate of the
  // temporary file's descriptor) and closes it.
  static std::expected<ZipWriter, core::ErrorKind> open(int fd);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // an unfinished writer completes the archive with what it holds; failures ignored

  bool begin_entry(const std::string& name, std::uint64_t size);
  bool write(std::string_view bytes);
  bool end_entry();
  // Writes the central directory and closes the file.
  bool finish();

  struct Impl;

 private:
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Not empty, no leading "/", no "\", and no part between slashes empty, "." or "..".
bool valid_entry_name(std::string_view name);

// Copies `content` into the ZIP as `name` in pieces of 64 KiB, checking the cancel flag
// before every piece. The writer back on success, none when cancelled, else Server for
// a bad name and ExportFileUnavailable for any file failure. `content` is closed and
// deleted in every outcome.
std::expected<std::optional<ZipWriter>, core::ErrorKind> write_archive_entry(ZipWriter writer, OwnedTempFile content,
                                                                             const std::string& name,
                                                                             const ArchiveSaveStatus& status);

// "manifest.json" and the end of the ZIP. True: written and finished; false: cancelled
// (before: nothing written; after: the file is complete but the cancellation stands).
std::expected<bool, core::ErrorKind> write_package_manifest(ZipWriter writer, const ArchiveSaveStatus& status,
                                                            std::string_view manifest);

}  // namespace quarn::app::archive
