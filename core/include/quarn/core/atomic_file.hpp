#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quarn::core {

enum class Replace { Yes, No };

// Who may read a finished file. The program's own files (settings, records, logs) stay
// their owner's; a file the operator saves through a dialog is the operator's document
// and gets the mode any new file of the user's gets, as an editor's or a browser's does.
enum class FileAccess { OwnerOnly, UserDefault };

// 0666 less the process's umask: the mode open() gives a new file. The umask is read
// without being changed (umask() can only be read by setting it, which would race every
// thread that creates a file meanwhile); when it cannot be read, 0600.
mode_t user_file_mode();

// The temporary files of write_file_atomically are named kAtomicTempPrefix followed by
// kTempRandomChars letters (A-Z, a-z) and digits, nothing after them.
inline constexpr std::string_view kAtomicTempPrefix = ".tmp";
inline constexpr std::size_t kTempRandomChars = 6;

// Whether `name` (a file name, no folder) has exactly the form of those temporary files.
bool is_atomic_temp_name(std::string_view name);

// Writes `contents` to `target` so that readers see either the old file or the whole
// new one: an exclusive temporary file ".tmp" + six random letters and digits in the
// target's folder (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600), written, given its
// final mode (0600 exactly, or user_file_mode() for FileAccess::UserDefault), fsynced,
// then renamed over the target (Replace::No: renameat2 RENAME_NOREPLACE, an existing
// target fails with errc::file_exists), then the folder is fsynced. The folder must
// exist. On any failure the temporary file is removed and the target is untouched.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents,
                                                           Replace replace = Replace::Yes,
                                                           FileAccess access = FileAccess::OwnerOnly);

// Removes from `folder` (not from its subfolders) the temporary files that an atomic
// write left behind when its process was killed: entries whose name is_atomic_temp_name,
// that are regular files (a symbolic link is neither followed nor removed), owned by
// `owner` and last modified before `older_than`. Everything else stays. A folder that
// does not exist holds nothing to remove; a folder that is a symbolic link is refused
// (ENOTDIR).
// Only safe while no other writer of this folder runs (the caller holds the folder's
// single-instance lock). The result is the number of files removed.
std::expected<std::size_t, std::error_code> remove_stale_temp_files(const std::filesystem::path& folder, uid_t owner,
                                                                    std::chrono::system_clock::time_point older_than);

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
