#include "quarn/app/runtime/runtime_thread.hpp"

#include <exception>
#include <source_location>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "quarn/app/diagnostics/crash_hook.hpp"
#include "quarn/app/tasks/blocking_pool.hpp"

namespace quarn::app {

namespace asio = boost::asio;

namespace {

// The crash record of a runtime that cannot go on. Only this thread ends: the receiver
// is released on the way out, so the window sees a closed channel from then on.
void record_runtime_failure(std::string_view text, std::source_location where = std::source_location::current()) {
  log_panic(fmt::format("{}:{}", where.file_name(), where.line()), text);
}

}  // namespace

void run_runtime_thread(CommandReceiver receiver, std::shared_ptr<SharedSnapshotSlot> slot, RuntimeMain main) {
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<BlockingPool> blocking;
  try {
    io = std::make_unique<asio::io_context>(static_cast<int>(kRuntimeWorkerThreads));
    // Keeps that many threads and grows with demand: every capture device holds one of
    // its threads for a whole broadcast, and the credential store and the device listing
    // must still get one at once.
    blocking = std::make_unique<BlockingPool>(kRuntimeBlockingThreads);
  } catch (const std::system_error& error) {
    record_runtime_failure(std::string("native runtime ") + error.what());
    return;
  }
  receiver.bind(io->get_executor());

  RuntimeContext context{io->get_executor(), blocking->get_executor(), receiver, std::move(slot)};
  std::promise<std::exception_ptr> done;
  auto finished = done.get_future();
  asio::co_spawn(*io, main(context), [&done](std::exception_ptr failure) { done.set_value(failure); });

  auto work = asio::make_work_guard(*io);
  std::vector<std::thread> workers;
  bool started = true;
  try {
    for (std::size_t i = 0; i < kRuntimeWorkerThreads; ++i) workers.emplace_back([&io] { io->run(); });
  } catch (const std::system_error& error) {
    record_runtime_failure(std::string("native runtime ") + error.what());
    started = false;
  }

  std::exception_ptr failure = started ? finished.get() : nullptr;
  work.reset();
  io->stop();
  for (auto& worker : workers) worker.join();
  receiver.unbind();
  // The pool's jobs that never started are dropped by its stop, here, while the
  // executor they post back to and hold work of still lives.
  blocking->stop();
  blocking->join();
  // Dropping the executor destroys every task that has not finished.
  io.reset();
  if (failure) {
    std::string text = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
    }
    record_runtime_failure(std::string("runtime main loop ended with an exception: ") + text);
  }
}

}  // namespace quarn::app
