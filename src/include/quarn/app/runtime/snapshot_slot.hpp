#pragma once

// The one-slot hand-over of snapshots from the runtime to the window. Publishing
// replaces a snapshot the window has not taken yet; taking empties the slot. The lock
// is held only to exchange the value: the publisher builds the snapshot before
// locking, the taker moves it out.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

// Asks the window for a new frame; callable from any thread. The window passes a
// function that wakes its event loop.
using RepaintRequest = std::function<void()>;

class SharedSnapshotSlot {
 public:
  explicit SharedSnapshotSlot(RepaintRequest repaint = {});

  // Stores the snapshot in place of any untaken one, then asks for a repaint.
  void publish(RuntimeSnapshot snapshot);
  // The newest untaken snapshot, leaving the slot empty.
  std::optional<RuntimeSnapshot> take();

 private:
  std::mutex mutex_;
  std::optional<RuntimeSnapshot> latest_;
  RepaintRequest repaint_;
};

}  // namespace quarn::app
