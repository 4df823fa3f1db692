#pragma once

// The temporary names a save creates beside its target, written down in the settings
// folder before each is created. A save that is killed cannot remove its own files; the
// next start reads the record and removes exactly those names (and only while they are
// still ours), never anything in the operator's folder found by its name alone.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarn::app::archive {

// "archive-save-" + six random letters and digits + ".names" in the settings folder.
inline constexpr std::string_view kSaveRecordPrefix = "archive-save-";
inline constexpr std::string_view kSaveRecordSuffix = ".names";
// A save creates its target's temporary file and, for a package, one folder; anything
// beyond a few names is not a record of ours.
inline constexpr std::size_t kMaxRecordedNames = 8;

class SaveTempRecord {
 public:
  // Records nothing (no settings folder: tests, the design preview).
  SaveTempRecord() = default;
  // A record of its own in `settings_folder`; the file is written with the first name.
  explicit SaveTempRecord(std::filesystem::path settings_folder);
  SaveTempRecord(SaveTempRecord&& other) noexcept;
  SaveTempRecord& operator=(SaveTempRecord&&) = delete;
  // The save has ended: its temporary names are gone or put in place.
  ~SaveTempRecord();

  // Writes the record with `path` added (atomically, so a kill leaves the old or the new
  // record). Called before `path` is created; after a failure `path` is not in the
  // record, and a kill would leave it behind.
  std::expected<void, std::error_code> add(const std::filesystem::path& path);
  // `path` turned out to exist already, so it is not ours: out of the record again.
  void forget(const std::filesystem::path& path);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::expected<void, std::error_code> write();

  std::filesystem::path file_;
  std::vector<std::filesystem::path> names_;
  bool written_ = false;
};

// At start, under the single-instance lock: for every save record in `settings_folder`,
// removes each recorded name that is still a temporary name of ours (the name form,
// owned by `uid`, a regular file, or a folder holding only such files; a symbolic link
// is never followed nor removed), then the record. The number of names removed.
std::size_t remove_recorded_save_temps(const std::filesystem::path& settings_folder, uid_t uid);

}  // namespace quarn::app::archive
