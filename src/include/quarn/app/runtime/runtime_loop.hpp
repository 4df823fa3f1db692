#pragma once

// The runtime's single sequential worker: takes commands one at a time, wakes every
// 250 ms to collect background results, and publishes a snapshot after every step.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/app/runtime/runtime_thread.hpp"
#include "quarn/app/runtime/snapshot_slot.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

inline constexpr std::chrono::milliseconds kTickInterval{250};
// Every 8th tick (every 2 s) may start a background server job.
inline constexpr std::uint32_t kSyncEveryTicks = 8;

// The time the loop's interval runs on. The real one is the steady clock; tests drive
// a fake one by hand, so no test waits for real time to pass.
class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~LoopClock() = default;
  virtual time_point now() const = 0;
  // Returns once `now()` may have reached `deadline` (the caller looks again). Safe to
  // cancel: nothing is consumed.
  virtual boost::asio::awaitable<void> wait_until(time_point deadline) = 0;
};

std::shared_ptr<LoopClock> steady_loop_clock();

struct RuntimeLoopOptions {
  std::shared_ptr<LoopClock> clock;  // null: the steady clock
  // Called on every 8th tick; null: `schedule_background_sync`.
  std::function<void(RuntimeState&)> schedule_sync;
  // When a tick and a command are both ready: true takes the tick. Null: a fair coin.
  std::function<bool()> pick_tick;
};

// The main loop, run by the runtime thread until the channel is closed or a `shutdown`
// succeeded. Executors missing from `setup` are taken from `context`.
boost::asio::awaitable<void> run_runtime(RuntimeContext& context, RuntimeSetup setup, RuntimeLoopOptions options = {});

// The runtime thread's main: `make_setup` is called on the runtime thread when the loop
// starts, so whatever it opens (audio system, stores) belongs to that thread.
RuntimeMain runtime_main(std::function<RuntimeSetup()> make_setup, RuntimeLoopOptions options = {});

// Refreshes `input_devices` and `output_devices` on the blocking pool.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> refresh_device_lists(RuntimeState& state);

// Copies the live status records (archive player and save, stream group, monitor,
// monitor target, route receivers) into the visible state before a publication.
void refresh_derived_status(RuntimeState& state);

// Collects a finished statistics task, or aborts one whose session is gone.
void collect_statistics_task(RuntimeState& state);

}  // namespace quarn::app
