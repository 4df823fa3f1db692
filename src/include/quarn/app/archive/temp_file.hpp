#pragma once

// A temporary file or folder of a save beside its target: created exclusively under a
// ".tmp" name with six random characters, owned by this object, and removed when the
// object goes away unless it was put in place.

#include <expected>
#include <filesystem>
#include <system_error>

#include "quarn/app/archive/save_temp_record.hpp"

namespace quarn::app::archive {

class OwnedTempFile {
 public:
  OwnedTempFile() = default;
  OwnedTempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  OwnedTempFile(OwnedTempFile&& other) noexcept;
  OwnedTempFile& operator=(OwnedTempFile&& other) noexcept;
  ~OwnedTempFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor and removes the file (failures ignored).
  void discard();
  // The file was renamed into place: only the descriptor is closed.
  void release_after_rename();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// ".tmp" + six random characters in `folder`, mode 0600, exclusive. With a record, the
// name is written into it before the file is created; a record that cannot be written
// is logged as a warning and the file is created all the same.
std::expected<OwnedTempFile, std::error_code> create_temp_file_in(const std::filesystem::path& folder,
                                                                  SaveTempRecord* record = nullptr);

// A folder of the same name form, mode 0700; removed with everything in it when dropped.
class OwnedTempFolder {
 public:
  OwnedTempFolder() = default;
  explicit OwnedTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  OwnedTempFolder(OwnedTempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  OwnedTempFolder& operator=(OwnedTempFolder&&) = delete;
  ~OwnedTempFolder() { remove(); }
  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  std::filesystem::path path_;
};
std::expected<OwnedTempFolder, std::error_code> create_temp_folder_in(const std::filesystem::path& folder,
                                                                      SaveTempRecord* record = nullptr);

}  // namespace quarn::app::archive
