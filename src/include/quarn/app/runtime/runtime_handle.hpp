#pragma once

// The window's side of the runtime: the snapshot it draws, the command sender and the
// slot the runtime publishes into. The window never waits on the runtime: commands are
// offered without waiting and results arrive only through later snapshots.

#include <future>
#include <memory>

#include "quarn/app/runtime/command_channel.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/runtime/runtime_thread.hpp"
#include "quarn/app/runtime/snapshot_slot.hpp"

namespace quarn::app {

inline constexpr std::string_view kCommandChannelFullText =
    "Die Quarn verarbeitet gerade eine andere Aktion. Bitte erneut versuchen.";

struct RuntimeHandle {
  RuntimeSnapshot snapshot = snapshot_default();
  CommandSender command_sender;
  std::shared_ptr<SharedSnapshotSlot> slot;
  // Ready once the runtime thread's body has ended. The thread itself is detached;
  // this lets a caller that must outlive it (tests, the final shutdown) wait.
  std::shared_future<void> finished;
};

// Starts the detached runtime thread running `main` and returns the window's handle.
// The repaint request is how the runtime wakes the window after a publication.
RuntimeHandle start_runtime(RepaintRequest repaint, RuntimeMain main);

// First step of every frame: a published snapshot replaces the handle's copy (with its
// local edits); without one the handle keeps its copy.
void take_snapshot(RuntimeHandle& handle);

// Offers the command; true when it was queued (the copy then shows `busy` at once).
// A refused command is dropped and never retried, and the window's copy records why.
bool submit_command(RuntimeHandle& handle, RuntimeCommand command);
// The same, telling a full channel from a closed one.
SendOutcome offer_command(RuntimeHandle& handle, RuntimeCommand command);

}  // namespace quarn::app
