/*
 * Reads a settings file up to a byte limit and replaces one as a whole. A missing file comes back
 * as an empty optional and any other failure as PreferencesUnavailable, so callers can tell
 * "nothing stored yet" from "stored but unreadable". Writing prepares the private folder first and
 * then swaps in the new contents.
 */
#include "quarn/app/profiles/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "quarn/core/atomic_file.hpp"
#include "quarn/core/private_folder.hpp"

namespace quarn::app {

using core::ErrorKind;

std::expected<std::optional<std::string>, ErrorKind> read_settings_file(const std::filesystem::path& path,
                                                                        std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(ErrorKind::PreferencesUnavailable);
  }
  std::string data;
  char buffer[65536];
  bool ok = true;
  while (true) {
    // Never more than one byte beyond the limit: enough to refuse, nothing more held.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - data.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A signal interrupted the read; the bytes gathered so far stay valid and the read is
      // repeated.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // With a limit of 10, at most 11 bytes are gathered: a file of 10 passes, the eleventh byte
    // refuses it.
    if (data.size() > limit) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::unexpected(ErrorKind::PreferencesUnavailable);
  return std::optional<std::string>(std::move(data));
}

std::expected<void, ErrorKind> write_settings_file(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent folder and is refused, as is a path ending in a slash.
  if (folder.empty() || !path.has_filename()) return std::unexpected(ErrorKind::PreferencesUnavailable);
  if (!core::make_private_folder(folder, ::geteuid())) return std::unexpected(ErrorKind::PreferencesUnavailable);
  // The replacement is atomic, so a reader finds either the old contents or the new.
  if (!core::write_file_atomically(path, contents, core::Replace::Yes)) {
    return std::unexpected(ErrorKind::PreferencesUnavailable);
  }
  return {};
}

}  // namespace quarn::app
