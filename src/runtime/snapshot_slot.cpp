#include "quarn/app/runtime/snapshot_slot.hpp"

namespace quarn::app {

SharedSnapshotSlot::SharedSnapshotSlot(RepaintRequest repaint) : repaint_(std::move(repaint)) {}

void SharedSnapshotSlot::publish(RuntimeSnapshot snapshot) {
  std::optional<RuntimeSnapshot> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(latest_, std::move(snapshot));
  }
  // The replaced copy is freed outside the lock, so the window never waits for it.
  replaced.reset();
  if (repaint_) repaint_();
}

std::optional<RuntimeSnapshot> SharedSnapshotSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(latest_, std::nullopt);
}

}  // namespace quarn::app
