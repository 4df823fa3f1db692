#pragma once

// One save of an archived broadcast to a file the operator picks: the task checks the
// broadcast, asks for the target in the save dialog, writes the content into an
// exclusive temporary file beside the target, forces it to disk and renames it onto
// the target without replacing anything. A target therefore either does not exist or
// holds the complete content that passed every check; temporary files never outlive
// the save (short of a removal that fails). The temporary file is its owner's alone
// until it is forced to disk; the saved file has the mode of any new file of the user's.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "quarn/app/profiles/file_dialog.hpp"
#include "quarn/app/archive/export_writer.hpp"
#include "quarn/app/archive/save_status.hpp"
#include "quarn/app/archive/temp_file.hpp"
#include "quarn/app/runtime/runtime_services.hpp"

namespace quarn::app::archive {

inline constexpr std::string_view kSaveDialogTitle = "Aufnahme speichern";

// What the runtime holds: the shared status and the task. Dropping it sets the cancel
// flag and detaches the task, which ends at its next cancellation point and removes
// its own temporary files.
class ArchiveSaveHandle final : public ArchiveSaveTask {
 public:
  ArchiveSaveHandle(SharedSaveStatus status, VoidTask task) : status_(std::move(status)), task_(std::move(task)) {}
  ~ArchiveSaveHandle() override;
  Status status() const override;
  void cancel() override;  // cancel_archive_save
  VoidTask take_task() override { return std::move(task_); }
  const SharedSaveStatus& shared_status() const { return status_; }

 private:
  SharedSaveStatus status_;
  VoidTask task_;
};

// Sets the cancel flag under the lock; a save that has ended keeps its phase.
void cancel_archive_save(ArchiveSaveStatus& status);

// Creates the status (choosing_file, no error), spawns the save task on the request's
// executor and returns at once. With a record folder (the settings folder) the save
// writes down its temporary names there first (SaveTempRecord).
std::unique_ptr<ArchiveSaveHandle> start_archive_save(ArchiveSaveRequest request, std::shared_ptr<FileDialog> dialog,
                                                      ExportClock clock = ExportClock::real(),
                                                      const std::filesystem::path& record_folder = {});

// The runtime's seam, with the dialog the saves ask.
StartArchiveSave archive_save_starter(std::shared_ptr<FileDialog> dialog, ExportClock clock = ExportClock::real(),
                                      std::filesystem::path record_folder = {});

std::string default_save_name(ArchiveExportKind kind, const SaveTarget& target);
std::string_view export_extension(ArchiveExportKind kind);

// Renames the temporary file onto `target` without replacing (RENAME_NOREPLACE; link
// and unlink where the file system does not know that flag) and makes the rename
// durable (fsync of the folder). An existing target is ExportTargetExists, anything
// else ExportFileUnavailable; after a failure the temporary file is removed.
std::expected<void, core::ErrorKind> persist_export_file(OwnedTempFile& temp, const std::filesystem::path& target);

}  // namespace quarn::app::archive
