#pragma once

// The runtime thread: an I/O executor served by two worker threads plus a pool for
// blocking jobs, on which the runtime's main coroutine runs. The thread ends when the
// main coroutine ends; the executor is dropped with it, and so are tasks that have not
// finished.

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/command_channel.hpp"
#include "quarn/app/runtime/snapshot_slot.hpp"

namespace quarn::app {

inline constexpr std::size_t kRuntimeWorkerThreads = 2;
inline constexpr std::size_t kRuntimeBlockingThreads = 4;
// Linux keeps 15 characters of "vestralink-quarn-runtime"; nothing depends on it.
inline constexpr const char* kRuntimeThreadName = "vestralink-quarn-runtime";

// What the main coroutine gets: the executors, the command receiver (it alone takes
// commands) and the slot it publishes into (which wakes the window).
struct RuntimeContext {
  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking;  // for jobs that block a thread
  CommandReceiver& commands;
  std::shared_ptr<SharedSnapshotSlot> slot;
};

using RuntimeMain = std::function<boost::asio::awaitable<void>(RuntimeContext&)>;

// Body of the runtime thread: builds the executor, runs `main` to its end, then drops
// the executor. The receiver is released on the way out, which closes the channel.
void run_runtime_thread(CommandReceiver receiver, std::shared_ptr<SharedSnapshotSlot> slot, RuntimeMain main);

}  // namespace quarn::app
