#include "quarn/app/archive/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/core/atomic_file.hpp"
#include "quarn/core/random.hpp"

namespace quarn::app::archive {

namespace {
constexpr int kNameAttempts = 16;

std::filesystem::path temp_name_in(const std::filesystem::path& folder) {
  return folder / (std::string(core::kAtomicTempPrefix) + core::random_alphanumeric(core::kTempRandomChars));
}

// The record only serves the sweep after a kill: a settings folder that cannot take it
// (full, read-only, not a folder at all) must not cost the operator the save. The name
// then goes unrecorded, and a kill would leave it behind.
void record_name(SaveTempRecord* record, const std::filesystem::path& path) {
  if (!record) return;
  if (auto recorded = record->add(path); !recorded) {
    log_record(LogLevel::Warn, kTargetRuntime,
               "Temporärer Name des Speicherns nicht vermerkt ({}); gespeichert wird trotzdem",
               recorded.error().message());
  }
}
}  // namespace

OwnedTempFile::OwnedTempFile(OwnedTempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

OwnedTempFile& OwnedTempFile::operator=(OwnedTempFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

OwnedTempFile::~OwnedTempFile() { discard(); }

void OwnedTempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

void OwnedTempFile::release_after_rename() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

// Read and write: a package entry is written by its export and then read back into the
// ZIP through the same file (core's helper opens its files write-only).
std::expected<OwnedTempFile, std::error_code> create_temp_file_in(const std::filesystem::path& folder,
                                                                  SaveTempRecord* record) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path path = temp_name_in(folder);
    record_name(record, path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return OwnedTempFile(fd, std::move(path));
    const int error = errno;
    if (record) record->forget(path);
    if (error != EEXIST) return std::unexpected(std::error_code(error, std::generic_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void OwnedTempFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::expected<OwnedTempFolder, std::error_code> create_temp_folder_in(const std::filesystem::path& folder,
                                                                      SaveTempRecord* record) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path path = temp_name_in(folder);
    record_name(record, path);
    if (::mkdir(path.c_str(), 0700) == 0) return OwnedTempFolder(std::move(path));
    const int error = errno;
    if (record) record->forget(path);
    if (error != EEXIST) return std::unexpected(std::error_code(error, std::generic_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace quarn::app::archive
