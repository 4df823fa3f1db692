#include "quarn/core/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::core {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder, uid_t owner) {
  // "a/b/" names the folder "a/b".
  const std::filesystem::path target = folder.has_filename() ? folder : folder.parent_path();
  if (target.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (const std::filesystem::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());

  // Checked and narrowed through one descriptor, so the folder that was checked is the
  // one that is changed.
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::error_code result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = last_error();
  } else if (info.st_uid != owner || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    result = std::make_error_code(std::errc::permission_denied);
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    // Also a new folder: the umask may have taken rights from the owner.
    result = last_error();
  }
  ::close(fd);
  if (result) return std::unexpected(result);
  return {};
}

}  // namespace quarn::core
