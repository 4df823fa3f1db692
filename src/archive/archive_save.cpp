/*
 * Saves one archive export, or a ZIP of a whole broadcast, to a path the operator picks. A starter
 * spawns one coroutine per save; it asks for the path, writes to a temporary file beside the
 * target, syncs it and renames it into place without replacing anything. Blocking steps go to the
 * pool in the request, and the event is loaded again between stages, so a save stops once that
 * load fails. Handle and coroutine share a status behind a mutex: the handle sets the cancel flag,
 * the coroutine reads it between steps and writes the final phase.
 */
#include "quarn/app/archive/archive_save.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/app/archive/package_plan.hpp"
#include "quarn/app/archive/package_zip.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/core/atomic_file.hpp"
#include "quarn/protocol/archive_checks.hpp"
#include "quarn/sender_client/archive_api.hpp"

namespace quarn::app::archive {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

// completed (true), not completed (false: cancelled or the dialog dismissed), or a kind.
using SaveResult = std::expected<bool, ErrorKind>;
// Converts to any std::expected with this error type, so steps with different result types can all
// return it.
const std::unexpected<ErrorKind> kFileUnavailable{ErrorKind::ExportFileUnavailable};

// A duplicate descriptor of a temporary file, closed when dropped.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  // The source is left at -1, which its destructor skips, so the descriptor is closed once.
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // The caller takes over closing; the destructor then finds -1 and does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Both descriptors refer to the same open file, including its write position, but close
// independently. Close-on-exec keeps the copy out of child processes.
std::optional<OwnedFd> duplicate(const OwnedTempFile& file) {
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return OwnedFd(fd);
}

// The body does not start until the awaitable is spawned, so job() runs on the executor given to
// co_spawn and not on the caller's.
template <class R, class F>
asio::awaitable<std::expected<R, ErrorKind>> run_job(F job) {
  co_return job();
}

// Runs `job` on the blocking pool; a job that cannot run, or throws, is a file failure.
// The job travels as a coroutine parameter (a capturing lambda coroutine would keep its
// captures in a closure that does not live as long as the frame).
template <class R, class F>
asio::awaitable<std::expected<R, ErrorKind>> on_blocking(const asio::any_io_executor& blocking, F job) {
  try {
    auto work = run_job<R>(std::move(job));
    // An exception thrown by the job on the pool is rethrown here, which is how it reaches the
    // catch below.
    auto result = co_await asio::co_spawn(blocking, std::move(work), asio::use_awaitable);
    co_return result;
  } catch (const std::exception&) {
    co_return kFileUnavailable;
  }
}

// Everything one save needs, shared by its steps by reference. archive_save_task holds the shared
// pointer that keeps it alive while they run.
struct SaveRun {
  ArchiveSaveRequest request;
  std::shared_ptr<FileDialog> dialog;
  ExportClock clock;
  SharedSaveStatus status;
  // The server-side job of a single-file export, released by archive_save_task at the end. Package
  // entries use a local CreatedJob each instead.
  CreatedJob created_job;
  // Outlives the temporary files of the run (they are locals of its steps).
  SaveTempRecord record;
};

// The temporary names beside the target go into the run's record first; that write
// reaches the disk, so it runs on the blocking pool. `create` is create_temp_file_in or
// create_temp_folder_in.
template <class Owned, class Create>
asio::awaitable<std::expected<Owned, ErrorKind>> recorded_temp(SaveRun& run, const std::filesystem::path& folder,
                                                               Create create) {
  // Captures the run by reference, which holds because this coroutine waits for the job before it
  // returns.
  auto job = [&run, folder, create]() -> std::expected<Owned, ErrorKind> {
    auto created = create(folder, &run.record);
    if (!created) return kFileUnavailable;
    return std::move(*created);
  };
  auto creating = on_blocking<Owned>(run.request.blocking, std::move(job));
  auto created = co_await std::move(creating);
  co_return std::move(created);
}

// Loads the event afresh. An error ends the save; the event itself matters only to the last call,
// whose result decides whether the archive is still available.
asio::awaitable<std::expected<protocol::Event, ErrorKind>> recheck(SaveRun& run) {
  auto event = co_await load_archive_event(run.request.client, run.request.scope, run.request.event_space_id,
                                           run.request.broadcast_id);
  co_return event;
}

// Does nothing when no job was created. A failed delete leaves the result of the save alone and
// only raises release_failed in the view. The lock is taken after the await, so it is not held
// while suspended.
asio::awaitable<void> release_job(SaveRun& run, const CreatedJob& job) {
  if (!job.present) co_return;
  const core::Uuid event_id = run.request.broadcast_id;
  const core::Uuid job_id = job.id;
  auto deleted = co_await sender_client::delete_presentation(run.request.client, event_id, job_id);
  if (!deleted) {
    std::lock_guard lock(run.status->mutex);
    run.status->view.release_failed = true;
  }
}

// Must stay in step with entry_target: write_package hands both results straight to
// write_archive_export, without the target_kind_matches check that a single export passes. Text,
// for example, needs Txt here and a TranscriptTarget there.
ArchiveExportKind entry_export_kind(PackageEntryKind kind) {
  switch (kind) {
    case PackageEntryKind::audio: return ArchiveExportKind::Mp3;
    case PackageEntryKind::text: return ArchiveExportKind::Txt;
    case PackageEntryKind::timeline: return ArchiveExportKind::Jsonl;
  }
  return ArchiveExportKind::Zip;
}

SaveTarget entry_target(const PackageEntry& entry) {
  switch (entry.kind) {
    case PackageEntryKind::audio: return entry.track;
    case PackageEntryKind::text: return TranscriptTarget{entry.text_recording_id, entry.side};
    case PackageEntryKind::timeline: return TimelineTarget{entry.text_recording_id};
  }
  return WholeBroadcast{};
}

// The package's content: every planned entry through its own temporary file into the
// ZIP, then the manifest, then the verification build.
asio::awaitable<SaveResult> write_package(SaveRun& run, const OwnedTempFile& target_temp,
                                          const std::filesystem::path& folder) {
  ArchiveSaveStatus& status = *run.status;
  const ArchiveSaveRequest& request = run.request;
  auto plan = co_await build_archive_package(request.client, request.event_space_id, request.broadcast_id);
  if (!plan) co_return std::unexpected(plan.error());
  if (archive_save_cancelled(status)) co_return false;

  auto making_folder = recorded_temp<OwnedTempFolder>(run, folder, &create_temp_folder_in);
  auto temp_folder = co_await std::move(making_folder);
  if (!temp_folder) co_return kFileUnavailable;
  // The ZIP is written through its own duplicate, so the writer can close its descriptor while the
  // caller's remains open for the later sync.
  auto zip_fd = duplicate(target_temp);
  if (!zip_fd) co_return kFileUnavailable;
  auto opened = ZipWriter::open(zip_fd->release());
  if (!opened) co_return kFileUnavailable;
  // Optional because the writer moves into a pool job for each entry and comes back in the job's
  // result.
  std::optional<ZipWriter> writer(std::move(*opened));

  const std::uint64_t count = plan->entries.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    const PackageEntry& entry = plan->entries[i];
    if (archive_save_cancelled(status)) co_return false;
    // Entries can take long to produce, so the event is checked before each one and not just once
    // per package.
    auto still = co_await recheck(run);
    if (!still) co_return std::unexpected(still.error());
    {
      std::lock_guard lock(status.mutex);
      // Counted from 1 for display: the first of three entries shows as (1, 3), the last as (3,
      // 3).
      status.view.package_file = std::pair<std::uint64_t, std::uint64_t>(i + 1, count);
    }
    set_archive_save_progress(status, ArchiveSavePhase::preparing, 0, std::nullopt);

    // Entry files are created without the run's record; the folder that holds them is already in
    // it.
    auto entry_file = create_temp_file_in(temp_folder->path());
    if (!entry_file) co_return kFileUnavailable;
    auto entry_fd = duplicate(*entry_file);
    if (!entry_fd) co_return kFileUnavailable;
    // Only borrows the descriptor; entry_fd must stay alive until the export has finished writing.
    FdOutput output(entry_fd->get());
    CreatedJob entry_job;
    const ExportJob job{request.client, request.broadcast_id, output, status, entry_job, run.clock};
    const SaveTarget target = entry_target(entry);
    auto written = co_await write_archive_export(job, entry_export_kind(entry.kind), target);
    // Comes before the checks on `written`, so an entry that failed or was cancelled also gives
    // its server job back before the function returns.
    co_await release_job(run, entry_job);
    if (!written) co_return std::unexpected(written.error());
    if (!*written) co_return false;
    if (archive_save_cancelled(status)) co_return false;

    // Writes went straight to the descriptor; nothing is left in flight.
    auto copy_job = [zip = std::move(*writer), file = std::move(*entry_file), name = entry.name,
                     shared = run.status]() mutable {
      // The writer and the entry file now belong to the job. The shared status pointer keeps the
      // status alive while the pool uses it.
      return write_archive_entry(std::move(zip), std::move(file), name, *shared);
    };
    auto copying = on_blocking<std::optional<ZipWriter>>(request.blocking, std::move(copy_job));
    auto copied = co_await std::move(copying);
    // Drops the moved-from writer. The result has two layers: an error is a failure, an empty
    // optional means cancelled, and a value is the writer for the next entry.
    writer.reset();
    if (!copied) co_return std::unexpected(copied.error());
    if (!*copied) co_return false;
    writer.emplace(std::move(**copied));
  }
  if (archive_save_cancelled(status)) co_return false;

  // Serialized from the plan made at the start; the comparison below confirms that this plan still
  // describes the archive.
  const std::string manifest = serialize_manifest(plan->manifest);
  auto manifest_job = [zip = std::move(*writer), manifest, shared = run.status]() mutable {
    return write_package_manifest(std::move(zip), *shared, manifest);
  };
  auto finishing = on_blocking<bool>(request.blocking, std::move(manifest_job));
  auto finished = co_await std::move(finishing);
  writer.reset();
  if (!finished) co_return std::unexpected(finished.error());
  if (!*finished) co_return false;

  auto verification = co_await build_archive_package(request.client, request.event_space_id, request.broadcast_id);
  if (!verification) co_return std::unexpected(verification.error());
  // If the archive changed while the entries were being written, the ZIP could mix two states, so
  // the save ends as a conflict.
  if (verification->snapshot != plan->snapshot) co_return std::unexpected(ErrorKind::Conflict);

  // A cancellation that arrives after this read is still caught by the check under the lock before
  // the rename.
  const bool cancelled = archive_save_cancelled(status);
  temp_folder->remove();
  co_return !cancelled;
}

// Refuses pairs that do not belong together, such as Zip with a single track. Mp3 and Srt both
// export an ArchiveTrack.
bool target_kind_matches(ArchiveExportKind kind, const SaveTarget& target) {
  switch (kind) {
    case ArchiveExportKind::Mp3:
    case ArchiveExportKind::Srt: return std::holds_alternative<ArchiveTrack>(target);
    case ArchiveExportKind::Txt: return std::holds_alternative<TranscriptTarget>(target);
    case ArchiveExportKind::Jsonl: return std::holds_alternative<TimelineTarget>(target);
    case ArchiveExportKind::Zip: return std::holds_alternative<WholeBroadcast>(target);
  }
  return false;
}

asio::awaitable<SaveResult> run_archive_save(SaveRun& run) {
  ArchiveSaveStatus& status = *run.status;
  const ArchiveSaveRequest& request = run.request;
  const ArchiveExportKind kind = request.target.kind;
  if (!target_kind_matches(kind, request.target.target)) co_return std::unexpected(ErrorKind::Invalid);

  // Checked before the dialog opens, so the operator is not asked for a path when the event cannot
  // be loaded.
  auto first = co_await recheck(run);
  if (!first) co_return std::unexpected(first.error());
  if (archive_save_cancelled(status)) co_return false;

  const std::string extension(export_extension(kind));
  SaveDialogRequest dialog_request{std::string(kSaveDialogTitle), default_save_name(kind, request.target.target),
                                   extension, extension};
  if (!run.dialog) co_return kFileUnavailable;
  // Choosing a path blocks until the operator answers, so it runs on the pool. The job holds its
  // own reference to the dialog.
  auto dialog_job = [dialog = run.dialog, dialog_request] { return dialog->choose_save_path(dialog_request); };
  auto asking = on_blocking<std::optional<std::filesystem::path>>(request.blocking, std::move(dialog_job));
  auto chosen = co_await std::move(asking);
  if (!chosen) co_return std::unexpected(chosen.error());
  // An empty path means the dialog was dismissed, which counts as cancelled and not as an error.
  if (!*chosen) co_return false;
  if (archive_save_cancelled(status)) co_return false;

  const std::filesystem::path target = **chosen;
  const std::filesystem::path folder = target.parent_path();
  // Both parts are needed: "out.zip" has no parent folder and "/tmp/" has no file name, so either
  // is refused.
  if (folder.empty() || target.filename().empty()) co_return kFileUnavailable;
  // lstat: a dangling symbolic link is there too.
  struct stat facts{};
  // An early refusal that saves the work of an export. A file that appears later is still caught
  // by the rename, which does not replace.
  if (::lstat(target.c_str(), &facts) == 0) co_return std::unexpected(ErrorKind::ExportTargetExists);

  // Created in the target's own folder because a rename cannot cross file systems.
  auto making_temp = recorded_temp<OwnedTempFile>(run, folder, &create_temp_file_in);
  auto temp = co_await std::move(making_temp);
  if (!temp) co_return std::unexpected(temp.error());
  auto output_fd = duplicate(*temp);
  if (!output_fd) co_return kFileUnavailable;
  set_archive_save_progress(status, ArchiveSavePhase::preparing, 0, std::nullopt);

  // The dialog may have stayed open for a long time, so the event is loaded again before any
  // content is written.
  auto second = co_await recheck(run);
  if (!second) co_return std::unexpected(second.error());

  if (kind == ArchiveExportKind::Zip) {
    auto packaged = co_await write_package(run, *temp, folder);
    if (!packaged) co_return std::unexpected(packaged.error());
    if (!*packaged) co_return false;
  } else {
    FdOutput output(output_fd->get());
    const ExportJob job{request.client, request.broadcast_id, output, status, run.created_job, run.clock};
    auto written = co_await write_archive_export(job, kind, request.target.target);
    if (!written) co_return std::unexpected(written.error());
    if (!*written) co_return false;
  }

  // This copy of the event supplies the availability check under the lock, so it has to be loaded
  // after the content is written.
  auto last = co_await recheck(run);
  if (!last) co_return std::unexpected(last.error());
  const protocol::Event event = std::move(*last);

  // The saved file is the operator's document: it gets the mode any new file of theirs
  // gets, before the content is forced to disk so that the mode is as durable. Until
  // now it was its owner's alone.
  const int sync_fd = output_fd->get();
  // Uses the raw descriptor, which output_fd keeps open in this frame. For a ZIP it syncs what the
  // writer wrote through its duplicate, since both refer to one file.
  auto sync_job = [sync_fd] { return ::fchmod(sync_fd, core::user_file_mode()) == 0 && ::fsync(sync_fd) == 0; };
  auto syncing = on_blocking<bool>(request.blocking, std::move(sync_job));
  auto synced = co_await std::move(syncing);
  if (!synced || !*synced) co_return kFileUnavailable;

  // The cancel check and the rename under one lock: a cancellation comes either before
  // the rename (no file) or after it (the complete file stays).
  std::unique_lock lock(status.mutex);
  // Read directly, as the lock is already held. Nothing below suspends, so the mutex is not
  // carried across a co_await.
  if (status.cancel_requested) co_return false;
  if (!protocol::archive_is_available(event)) co_return std::unexpected(ErrorKind::Conflict);
  auto persisted = persist_export_file(*temp, target);
  if (!persisted) co_return std::unexpected(persisted.error());
  co_return true;
}

// The run is shared, not moved into the frame: g++ 12 copies some by-value coroutine
// parameters bitwise, which breaks strings held in them.
asio::awaitable<std::monostate> archive_save_task(std::shared_ptr<SaveRun> shared_run) {
  // The parameter lives in the coroutine frame and keeps the run alive for every step that refers
  // to it.
  SaveRun& run = *shared_run;
  SaveResult result = std::unexpected(ErrorKind::Server);
  try {
    result = co_await run_archive_save(run);
  } catch (const std::exception&) {
    result = std::unexpected(ErrorKind::Server);
  }
  // Stands outside the try because a catch handler cannot co_await, and so runs after a throw as
  // well. The final phase is set afterwards, so a finished view already includes release_failed.
  if (run.created_job.present) co_await release_job(run, run.created_job);
  std::lock_guard lock(run.status->mutex);
  ArchiveSaveView& view = run.status->view;
  if (!result) {
    // An error after a cancel request is shown as cancelled, though its kind is still stored in
    // the view.
    view.phase = run.status->cancel_requested ? ArchiveSavePhase::cancelled : ArchiveSavePhase::save_failed;
    view.error = result.error();
  } else {
    // The result decides here, not the cancel flag: a request that came after the rename still
    // ends as saved.
    view.phase = *result ? ArchiveSavePhase::saved : ArchiveSavePhase::cancelled;
  }
  co_return std::monostate{};
}

// Input recordings get the caller's prefix, other kinds "Sprachkanal", for example
// "Original-<track id>.mp3".
std::string track_name(const char* input_prefix, const ArchiveTrack& track, std::string_view extension) {
  const char* prefix = track.kind == protocol::RecordingKind::Input ? input_prefix : "Sprachkanal";
  return fmt::format("{}-{}.{}", prefix, track.track_id.to_string(), extension);
}

}  // namespace

// Dropping the handle asks for cancellation and lets go of the task without waiting. The coroutine
// has its own share of the status, so it can still finish its cleanup.
ArchiveSaveHandle::~ArchiveSaveHandle() {
  if (status_) cancel_archive_save(*status_);
  task_.detach();
}

ArchiveSaveTask::Status ArchiveSaveHandle::status() const {
  // Phase, running flag and error all come from this one copy, so they belong to the same moment.
  const ArchiveSaveView view = archive_save_view(*status_);
  return Status{view, archive_save_phase_running(view.phase), view.error};
}

void ArchiveSaveHandle::cancel() { cancel_archive_save(*status_); }

// Only sets the flag; the save notices it at its next check. An open dialog is not interrupted,
// and a save past its rename keeps the file.
void cancel_archive_save(ArchiveSaveStatus& status) {
  std::lock_guard lock(status.mutex);
  status.cancel_requested = true;
}

std::unique_ptr<ArchiveSaveHandle> start_archive_save(ArchiveSaveRequest request, std::shared_ptr<FileDialog> dialog,
                                                      ExportClock clock, const std::filesystem::path& record_folder) {
  auto status = std::make_shared<ArchiveSaveStatus>();
  // Copied out first, because the request is moved into the run on the next statement.
  const asio::any_io_executor executor = request.executor;
  auto run = std::make_shared<SaveRun>(SaveRun{std::move(request), std::move(dialog), std::move(clock), status, {},
                                               record_folder.empty() ? SaveTempRecord() : SaveTempRecord(record_folder)});
  VoidTask task = VoidTask::spawn(executor, archive_save_task(std::move(run)));
  return std::make_unique<ArchiveSaveHandle>(std::move(status), std::move(task));
}

StartArchiveSave archive_save_starter(std::shared_ptr<FileDialog> dialog, ExportClock clock,
                                      std::filesystem::path record_folder) {
  // The returned function can start many saves: dialog, clock and folder are copied into each one,
  // not moved out.
  return [dialog = std::move(dialog), clock = std::move(clock), record_folder = std::move(record_folder)](
             ArchiveSaveRequest request) -> std::expected<std::unique_ptr<ArchiveSaveTask>, ErrorKind> {
    // Both executors are tested before anything is spawned: the coroutine needs the first to run
    // at all, the second for its blocking steps.
    if (!request.executor || !request.blocking) return std::unexpected(ErrorKind::RuntimeUnavailable);
    return std::unique_ptr<ArchiveSaveTask>(start_archive_save(std::move(request), dialog, clock, record_folder));
  };
}

std::string_view export_extension(ArchiveExportKind kind) {
  switch (kind) {
    case ArchiveExportKind::Mp3: return "mp3";
    case ArchiveExportKind::Srt: return "srt";
    case ArchiveExportKind::Txt: return "txt";
    case ArchiveExportKind::Jsonl: return "jsonl";
    case ArchiveExportKind::Zip: return "zip";
  }
  return "zip";
}

// The target type picks the form of the name. The kind matters only for tracks, where it chooses
// between mp3 and srt; a whole broadcast gets the fixed name at the end.
std::string default_save_name(ArchiveExportKind kind, const SaveTarget& target) {
  const std::string_view extension = export_extension(kind);
  if (const auto* track = std::get_if<ArchiveTrack>(&target)) return track_name("Original", *track, extension);
  if (const auto* side = std::get_if<TranscriptTarget>(&target)) {
    return fmt::format("Transkript-{}-{}.txt", side->text_recording_id.to_string(),
                       side->side == TextSide::Original ? "original" : "translation");
  }
  if (const auto* timeline = std::get_if<TimelineTarget>(&target)) {
    return fmt::format("Zeitachse-{}.jsonl", timeline->text_recording_id.to_string());
  }
  return "Vestralink-Archiv.zip";
}

// Moves the finished file to its final name without replacing an existing one. On failure the
// temporary file is discarded; on success `temp` gives up its claim to it. The target needs a
// parent folder, which run_archive_save has checked.
std::expected<void, ErrorKind> persist_export_file(OwnedTempFile& temp, const std::filesystem::path& target) {
  // The kind is worked out from errno before this is called, so discarding the file cannot disturb
  // it.
  auto fail = [&temp](ErrorKind kind) -> std::expected<void, ErrorKind> {
    temp.discard();
    return std::unexpected(kind);
  };
  // The kernel tests for an existing target and renames in one step, leaving no gap in which a new
  // file could be overwritten.
  if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return fail(ErrorKind::ExportTargetExists);
    // Only EINVAL leads on to the hard link below; other errors, such as a missing permission, end
    // the save here.
    if (errno != EINVAL) return fail(ErrorKind::ExportFileUnavailable);
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing target
    // just the same, then the temporary name goes.
    if (::link(temp.path().c_str(), target.c_str()) != 0) {
      return fail(errno == EEXIST ? ErrorKind::ExportTargetExists : ErrorKind::ExportFileUnavailable);
    }
    ::unlink(temp.path().c_str());
  }
  // The temporary name is no longer needed on either path, so `temp` must stop managing it.
  temp.release_after_rename();
  const std::filesystem::path folder = target.parent_path();
  // Syncing the file does not cover its name; the new directory entry is made durable through the
  // folder's own descriptor.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    // The file is complete and in place; a folder that cannot be synced only weakens
    // durability across a power loss, so it does not undo the save.
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace quarn::app::archive
