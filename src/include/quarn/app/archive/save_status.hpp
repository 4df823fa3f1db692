#pragma once

// The one small record through which a running archive save is watched and steered:
// the export code reports progress into it and reads its cancel flag, the runtime
// copies it into every snapshot, and the archive workspace turns that copy into one
// status line. Every read and every store holds its mutex for that one access only
// (the commit of a save is the one exception: it holds it across its rename).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app::archive {

struct ArchiveSaveStatus {
  mutable std::mutex mutex;
  ArchiveSaveView view;  // phase choosing_file, no error, nothing counted
  bool cancel_requested = false;
};
using SharedSaveStatus = std::shared_ptr<ArchiveSaveStatus>;

// The cancel flag, read under the lock. Readers never set it.
bool archive_save_cancelled(const ArchiveSaveStatus& status);

// Stores phase, bytes done and the announced total; the package entry numbers, the
// release flag, the error and the cancel flag stay as they are.
void set_archive_save_progress(ArchiveSaveStatus& status, ArchiveSavePhase phase, std::uint64_t done,
                               std::optional<std::uint64_t> total);

// One locked copy of everything but the cancel flag.
ArchiveSaveView archive_save_view(const ArchiveSaveStatus& status);

// The status line of a save view.
std::string save_status_text(const ArchiveSaveView& view);

}  // namespace quarn::app::archive
