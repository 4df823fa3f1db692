#include "quarn/core/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
    name.reserve(prefix.size() + 6 + suffix.size());
    name.append(prefix).append(random_alphanumeric(6)).append(suffix);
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

}  // namespace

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
                                                           std::string_view contents, Replace replace) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  Fd dir(open_folder(target.parent_path()));
  if (dir.get() < 0) return std::unexpected(last_error());

  auto created = create_temp_in(dir.get(), ".tmp", "");
  if (!created) return std::unexpected(created.error());
  Fd file(created->fd);
  const std::string temp_name = std::move(created->name);

  const auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    file.reset();
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return std::unexpected(ec);
  };

  if (auto written = write_all(file.get(), contents); !written) return fail(written.error());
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
