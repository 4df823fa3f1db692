#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace quarn::core {

// Makes `folder` a folder that only `owner` can use. Missing parents are created as the
// umask has them; the folder itself, when it is new, gets mode 0700 exactly. An existing
// one must be a folder of its own (not a symbolic link), owned by `owner` and writable
// neither by its group nor by others, since someone else could have planted files in it;
// it is then narrowed to 0700. A refused folder gives errc::permission_denied (a link
// or a file in its place: ENOTDIR); other failures are the system's own errors.
std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder, uid_t owner);

}  // namespace quarn::core
