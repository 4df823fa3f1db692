#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quarn::core {

enum class Replace { Yes, No };

// Writes `contents` to `target` so that readers see either the old file or the whole
// new one: an exclusive temporary file ".tmp" + six random letters and digits in the
// target's folder (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600), written, fsynced,
// then renamed over the target (Replace::No: renameat2 RENAME_NOREPLACE, an existing
// target fails with errc::file_exists), then the folder is fsynced. The folder must
// exist. On any failure the temporary file is removed and the target is untouched.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents,
                                                           Replace replace = Replace::Yes);

// Creates an exclusive temporary file in `folder` named prefix + six random
// characters + suffix, mode 0600. Returns the open descriptor (O_CLOEXEC) and path.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
std::expected<TempFile, std::error_code> create_exclusive_temp_file(const std::filesystem::path& folder,
                                                                     std::string_view prefix,
                                                                     std::string_view suffix);

}  // namespace quarn::core
