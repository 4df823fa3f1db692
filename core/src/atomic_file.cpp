#include "quarn/core/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "quarn/core/random.hpp"

namespace quarn::core {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Enough tries that a clash of six random characters (62^6 names) is never the reason
// to fail, few enough that a folder which refuses every name fails quickly.
constexpr int kNameAttempts = 64;

struct CreatedTemp {
  int fd;
  std::string name;  // relative to the folder descriptor
};

std::expected<CreatedTemp, std::error_code> create_temp_in(int dir_fd, std::string_view prefix,
                                                           std::string_view suffix) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name;
    name.reserve(prefix.size() + kTempRandomChars + suffix.size());
    name.append(prefix).append(random_alphanumeric(kTempRandomChars)).append(suffix);
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // The umask can only narrow the mode; set it exactly so the file is never wider or narrower.
    if (::fchmod(fd, 0600) != 0) {
      const std::error_code ec = last_error();
      ::close(fd);
      ::unlinkat(dir_fd, name.c_str(), 0);
      return std::unexpected(ec);
    }
    return CreatedTemp{fd, std::move(name)};
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int open_folder(const std::filesystem::path& folder) {
  const std::filesystem::path& where = folder.empty() ? std::filesystem::path(".") : folder;
  return ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Moves `from` to `to` inside one folder without replacing an existing `to`.
int rename_no_replace(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name
  // and is atomic; the temporary name is dropped afterwards.
  if (::linkat(dir_fd, from, dir_fd, to, 0) != 0) return -1;
  ::unlinkat(dir_fd, from, 0);
  return 0;
}

// The "Umask:" line of /proc/self/status (Linux 4.7 and later), in octal.
std::optional<mode_t> current_umask() {
  Fd file(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  constexpr std::size_t kMaxStatusBytes = 64 * 1024;
  std::string text;
  std::array<char, 4096> buffer{};
  while (text.size() < kMaxStatusBytes) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  constexpr std::string_view kField = "\nUmask:";
  std::size_t at = text.find(kField);
  if (at == std::string::npos) return std::nullopt;
  at += kField.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  mode_t mask = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '7' && digits < 4; ++at, ++digits) {
    mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(text[at] - '0'));
  }
  if (digits == 0 || (at < text.size() && text[at] != '\n')) return std::nullopt;
  return mask;
}

bool is_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool modified_before(const struct stat& info, std::chrono::system_clock::time_point limit) {
  // Compared as (seconds, nanoseconds) so that no time a file system can store overflows.
  const auto limit_seconds = std::chrono::floor<std::chrono::seconds>(limit);
  const auto limit_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - limit_seconds).count();
  const auto seconds = static_cast<long long>(info.st_mtim.tv_sec);
  const auto whole = static_cast<long long>(limit_seconds.time_since_epoch().count());
  return seconds < whole || (seconds == whole && info.st_mtim.tv_nsec < limit_nanos);
}

}  // namespace

mode_t user_file_mode() {
  const std::optional<mode_t> mask = current_umask();
  return mask ? static_cast<mode_t>(0666 & ~*mask) : mode_t{0600};
}

bool is_atomic_temp_name(std::string_view name) {
  if (name.size() != kAtomicTempPrefix.size() + kTempRandomChars || !name.starts_with(kAtomicTempPrefix)) return false;
  name.remove_prefix(kAtomicTempPrefix.size());
  for (char c : name) {
    if (!is_letter_or_digit(c)) return false;
  }
  return true;
}

std::expected<std::size_t, std::error_code> remove_stale_temp_files(const std::filesystem::path& folder, uid_t owner,
                                                                    std::chrono::system_clock::time_point older_than) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::size_t{0};
    return std::unexpected(last_error());
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const std::error_code ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::size_t removed = 0;
  std::error_code failure;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = last_error();
      break;
    }
    if (!is_atomic_temp_name(entry->d_name)) continue;
    // Judged by the entry itself, never by what a link points to. Between this look
    // and the removal only the folder's owner could swap the entry, and unlinkat
    // would then still remove a name, never follow it or empty a folder.
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != owner || !modified_before(info, older_than)) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  if (failure) return std::unexpected(failure);
  return removed;
}

std::expected<TempFile, std::error_code> create_exclusive_temp_file(const std::filesystem::path& folder,
                                                                     std::string_view prefix,
                                                                     std::string_view suffix) {
  Fd dir(open_folder(folder));
  if (dir.get() < 0) return std::unexpected(last_error());
  auto created = create_temp_in(dir.get(), prefix, suffix);
  if (!created) return std::unexpected(created.error());
  return TempFile{created->fd, folder / created->name};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents, Replace replace,
                                                           FileAccess access) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  Fd dir(open_folder(target.parent_path()));
  if (dir.get() < 0) return std::unexpected(last_error());

  auto created = create_temp_in(dir.get(), kAtomicTempPrefix, "");
  if (!created) return std::unexpected(created.error());
  Fd file(created->fd);
  const std::string temp_name = std::move(created->name);

  const auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    file.reset();
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return std::unexpected(ec);
  };

  if (auto written = write_all(file.get(), contents); !written) return fail(written.error());
  // Widened only now, so nobody else could open the file while it was being written;
  // before the fsync, so the mode is as durable as the contents.
  if (access == FileAccess::UserDefault && ::fchmod(file.get(), user_file_mode()) != 0) return fail(last_error());
  if (::fsync(file.get()) != 0) return fail(last_error());
  // close() can report a late write error (NFS and the like); it counts as a failure.
  if (::close(file.release()) != 0) return fail(last_error());

  const int renamed = replace == Replace::Yes
                          ? ::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str())
                          : rename_no_replace(dir.get(), temp_name.c_str(), name.c_str());
  if (renamed != 0) return fail(last_error());

  // Make the new directory entry durable. Some file systems cannot sync a folder
  // (EINVAL); the rename itself has then already done all that can be done.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

}  // namespace quarn::core
