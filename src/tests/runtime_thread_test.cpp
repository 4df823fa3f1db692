#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "quarn/app/runtime/runtime_handle.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;

// What the trivial main below saw, read by the test only after the thread ended.
struct Seen {
  std::vector<std::string> names;
  std::string thread_name;
  bool blocking_pool_ran = false;
};

// Drains commands and publishes after each one; `shutdown` sets `quit` and ends the
// loop, as does the last sender going away.
RuntimeMain draining_main(std::shared_ptr<Seen> seen) {
  return [seen](RuntimeContext& context) -> asio::awaitable<void> {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen->thread_name = name;
    // A job on the blocking pool comes back onto the loop's executor.
    co_await asio::post(context.blocking, asio::use_awaitable);
    seen->blocking_pool_ran = true;
    co_await asio::post(context.executor, asio::use_awaitable);

    RuntimeSnapshot snapshot = snapshot_default();
    for (;;) {
      std::optional<RuntimeCommand> command = co_await context.commands.receive();
      if (!command) co_return;
      seen->names.emplace_back(command_name(*command));
      snapshot.server_key = seen->names.back();
      const bool shutdown = std::holds_alternative<command::Shutdown>(*command);
      if (shutdown) snapshot.quit = true;
      RuntimeSnapshot copy = snapshot;
      context.slot->publish(std::move(copy));
      if (shutdown) co_return;
    }
  };
}

TEST(RuntimeThread, RunsCommandsInOrderAndEndsOnShutdown) {
  auto seen = std::make_shared<Seen>();
  auto repaints = std::make_shared<std::atomic<int>>(0);
  RuntimeHandle handle = start_runtime([repaints] { ++*repaints; }, draining_main(seen));
  EXPECT_FALSE(handle.snapshot.busy);
  ASSERT_TRUE(submit_command(handle, command::Select{Uuid::new_v4(), Uuid::new_v4()}));
  EXPECT_TRUE(handle.snapshot.busy);  // before the runtime has published anything
  ASSERT_TRUE(submit_command(handle, command::Gain{Uuid::new_v4(), 3}));
  ASSERT_TRUE(submit_command(handle, command::Shutdown{}));
  handle.finished.wait();

  EXPECT_EQ(seen->names, (std::vector<std::string>{"select", "gain", "shutdown"}));
  EXPECT_EQ(seen->thread_name, "vestralink-quar");
  EXPECT_TRUE(seen->blocking_pool_ran);
  EXPECT_GE(*repaints, 1);
  take_snapshot(handle);
  EXPECT_TRUE(handle.snapshot.quit);
  EXPECT_EQ(handle.snapshot.server_key, "shutdown");

  // The runtime is gone: every submission is refused as unavailable.
  EXPECT_FALSE(submit_command(handle, command::DiagnosticUpload{std::nullopt, Uuid::new_v4()}));
  ASSERT_TRUE(handle.snapshot.diagnostic_upload);
  EXPECT_EQ(handle.snapshot.diagnostic_upload->outcome.error(), core::ErrorKind::RuntimeUnavailable);
  EXPECT_EQ(handle.snapshot.error_text,
            std::string(core::error_kind_message(core::ErrorKind::RuntimeUnavailable)));
  EXPECT_FALSE(submit_command(handle, command::Connection{StartPlan{}, Uuid::new_v4(), false}));
  EXPECT_EQ(handle.snapshot.connection_test.error, core::ErrorKind::RuntimeUnavailable);
}

TEST(RuntimeThread, EndsWhenTheLastSenderIsGone) {
  auto seen = std::make_shared<Seen>();
  RuntimeHandle handle = start_runtime({}, draining_main(seen));
  CommandSender extra = handle.command_sender;
  ASSERT_TRUE(submit_command(handle, command::Stop{}));
  handle.command_sender.reset();
  RuntimeCommand last = command::Logout{};
  ASSERT_EQ(extra.try_send(last), SendOutcome::Queued);
  extra.reset();
  handle.finished.wait();
  // Both commands were handled before the end was noticed.
  EXPECT_EQ(seen->names, (std::vector<std::string>{"stop", "logout"}));
}

TEST(RuntimeThread, UnfinishedTasksAreDroppedWithTheExecutor) {
  // A task that never ends must not keep the thread alive once the main ends.
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Flag {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Flag() { *flag = true; }
  };
  RuntimeHandle handle = start_runtime({}, [released](RuntimeContext& context) -> asio::awaitable<void> {
    asio::co_spawn(
        context.executor,
        [flag = Flag{released}, &context]() -> asio::awaitable<void> {
          (void)flag;
          std::optional<RuntimeCommand> never = co_await context.commands.receive();
          (void)never;
        },
        asio::detached);
    co_return;
  });
  handle.finished.wait();
  EXPECT_TRUE(*released);
}

}  // namespace
}  // namespace quarn::app
