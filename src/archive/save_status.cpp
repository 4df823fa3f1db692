/*
 * Holds the state that a running save shares with whoever displays it, and turns a snapshot of it
 * into German text. The save reports phase and byte counts and polls the cancel flag, all under
 * the mutex inside the status. Readers take a copy of the view first and format that copy, so no
 * text is built while the lock is held.
 */
#include "quarn/app/archive/save_status.hpp"

#include <fmt/format.h>

#include "quarn/core/error_kind.hpp"

namespace quarn::app::archive {

bool archive_save_cancelled(const ArchiveSaveStatus& status) {
  std::lock_guard lock(status.mutex);
  return status.cancel_requested;
}

// The three values change under one lock, so a reader cannot see a new phase with old byte counts.
// The package position, the error and the release flag are left as they were.
void set_archive_save_progress(ArchiveSaveStatus& status, ArchiveSavePhase phase, std::uint64_t done,
                               std::optional<std::uint64_t> total) {
  std::lock_guard lock(status.mutex);
  status.view.phase = phase;
  status.view.done_bytes = done;
  status.view.total_bytes = total;
}

ArchiveSaveView archive_save_view(const ArchiveSaveStatus& status) {
  std::lock_guard lock(status.mutex);
  return status.view;
}

std::string save_status_text(const ArchiveSaveView& view) {
  switch (view.phase) {
    case ArchiveSavePhase::choosing_file: return "Bitte im Systemdialog einen neuen Dateinamen wählen.";
    case ArchiveSavePhase::preparing: return "Aufnahme wird für das Speichern vorbereitet …";
    case ArchiveSavePhase::writing: {
      const std::string what = view.package_file ? fmt::format("Archivpaket · Datei {} von {}",
                                                               view.package_file->first, view.package_file->second)
                                                 : std::string("Datei wird gespeichert");
      // Whole KiB, rounded down: 1536 bytes show as 1 KiB and anything below 1024 as 0 KiB.
      return fmt::format("{} · {} KiB empfangen", what, view.done_bytes / 1024);
    }
    case ArchiveSavePhase::saved:
      if (view.release_failed) {
        return "Datei vollständig gespeichert. Die serverseitige Vorbereitung konnte noch nicht freigegeben "
               "werden.";
      }
      return "Datei vollständig geprüft und gespeichert.";
    case ArchiveSavePhase::cancelled: return "Speichern abgebrochen. Es wurde keine Zieldatei erstellt.";
    case ArchiveSavePhase::save_failed:
      // A failure stored without an error kind is shown as a server error.
      return fmt::format("Datei nicht gespeichert: {}",
                         core::error_kind_message(view.error.value_or(core::ErrorKind::Server)));
    case ArchiveSavePhase::design_preview: return "Gestaltungsvorschau · Es wird keine Datei gespeichert.";
  }
  return {};
}

}  // namespace quarn::app::archive
