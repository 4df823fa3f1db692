/*
 * Drives TaskHandle<int> on a live io_context through joining, taking a result, aborting, timed
 * waiting and detaching. An AsyncGate holds a body at a known point, so the test thread can look
 * at the handle while the task is surely unfinished, then open the gate and wait for the end.
 * Coroutines that await the handle itself go through on_executor, which blocks the test thread
 * until they complete; that wait is what lets them take the handle and the result variables by
 * reference.
 */
#include "quarn/app/tasks/task_handle.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime_loop_support.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::AsyncGate;

asio::awaitable<int> answer(int value) { co_return value; }

// The unreachable co_return is what makes this a coroutine. Without it the throw would happen at
// the call in the test body instead of inside the spawned task.
asio::awaitable<int> thrower() {
  throw std::runtime_error("body failed");
  co_return 0;
}

asio::awaitable<int> after_gate(std::shared_ptr<AsyncGate> gate, int value) {
  co_await gate->pass();
  co_return value;
}

asio::awaitable<int> sleeper(std::shared_ptr<std::atomic<bool>> resumed) {
  // An hour stands for a wait that does not end by itself, so a prompt finish can only come from
  // the abort.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  // With use_awaitable a cancelled wait throws here, which skips the store below.
  co_await timer.async_wait(asio::use_awaitable);
  *resumed = true;  // only when the wait ended without an abort
  co_return 1;
}

// An executor served by two threads, as the runtime has, stopped and joined at the end.
class TaskHandleTest : public ::testing::Test {
 protected:
  TaskHandleTest() {
    // The threads start after io_ and work_ are initialised, and the work guard keeps run() from
    // returning while nothing has been spawned yet.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TaskHandleTest() override {
    // Must come before the joins, since run() does not return while the guard is held. The context
    // is not stopped, so a task that is still waiting would hold up the join: each test has to let
    // its tasks end.
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  // Runs a coroutine on the executor and waits for it (safety limit only).
  template <class F>
  void on_executor(F body) {
    std::promise<void> done;
    auto future = done.get_future();
    // Completion is signalled whether the body returned or threw, so callers judge by the
    // variables the body filled in.
    asio::co_spawn(io_, std::move(body), [&done](std::exception_ptr) { done.set_value(); });
    ASSERT_EQ(future.wait_for(testing::kHangLimit), std::future_status::ready);
  }

  template <class T>
  static bool wait_finished(const TaskHandle<T>& handle) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kHangLimit;
    while (!handle.finished()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

asio::awaitable<void> join_twice(TaskHandle<int>& handle, std::optional<int>& first, std::optional<int>& second) {
  first = co_await handle.join();
  second = co_await handle.join();
}

TEST_F(TaskHandleTest, JoinGivesTheValueOnceAndEmptiesTheHandle) {
  auto body = answer(42);
  auto handle = TaskHandle<int>::spawn(io_.get_executor(), std::move(body));
  EXPECT_TRUE(handle.valid());
  std::optional<int> first;
  std::optional<int> second;
  on_executor(join_twice(handle, first, second));
  EXPECT_EQ(first, 42);
  EXPECT_FALSE(second);  // without a task: none
  EXPECT_FALSE(handle.valid());
  // An empty handle answers false here as well, so finished() alone does not tell a running task
  // from none.
  EXPECT_FALSE(handle.finished());
}

TEST_F(TaskHandleTest, TakeResultBeforeTheEndKeepsTheTask) {
  auto gate = std::make_shared<AsyncGate>();
  auto body = after_gate(gate, 7);
  auto handle = TaskHandle<int>::spawn(io_.get_executor(), std::move(body));
  // Once the body has arrived it cannot end before open(), so the checks up to there do not race
  // with it.
  ASSERT_TRUE(gate->wait_arrival());
  EXPECT_FALSE(handle.finished());
  EXPECT_FALSE(handle.take_result());
  EXPECT_TRUE(handle.valid());
  gate->open();
  ASSERT_TRUE(wait_finished(handle));
  EXPECT_EQ(handle.take_result(), 7);
  EXPECT_FALSE(handle.valid());
}

TEST_F(TaskHandleTest, AThrowingBodyFinishesWithoutAValue) {
  auto body = thrower();
  auto handle = TaskHandle<int>::spawn(io_.get_executor(), std::move(body));
  // A body that throws counts as finished too; its exception does not come out of take_result(),
  // which just gives no value.
  ASSERT_TRUE(wait_finished(handle));
  EXPECT_FALSE(handle.take_result());
  EXPECT_FALSE(handle.valid());
}

TEST_F(TaskHandleTest, AbortFromAnotherThreadEndsTheWaitAndDiscardsTheResult) {
  auto resumed = std::make_shared<std::atomic<bool>>(false);
  auto body = sleeper(resumed);
  auto handle = TaskHandle<int>::spawn(io_.get_executor(), std::move(body));
  // No gate is used, so the abort may come before or after the timer is armed; the checks below
  // must hold either way.
  handle.abort();  // from the test thread, not the task's strand
  ASSERT_TRUE(wait_finished(handle));
  EXPECT_FALSE(*resumed);
  EXPECT_FALSE(handle.take_result());
}

asio::awaitable<void> wait_twice(TaskHandle<int>& handle, std::shared_ptr<AsyncGate> gate, bool& early, bool& late) {
  early = co_await handle.wait_for(20ms);
  gate->open();
  late = co_await handle.wait_for(testing::kHangLimit);
}

// The hour shows that a handle without a task answers at once and not at its timeout.
asio::awaitable<void> wait_long(TaskHandle<int>& handle, bool& ended) { ended = co_await handle.wait_for(1h); }

TEST_F(TaskHandleTest, WaitForAnswersWhetherTheTaskEndedAndLeavesItsResult) {
  auto gate = std::make_shared<AsyncGate>();
  auto body = after_gate(gate, 5);
  auto handle = TaskHandle<int>::spawn(io_.get_executor(), std::move(body));
  ASSERT_TRUE(gate->wait_arrival());
  // Both flags start as the opposite of what is expected, so a wait that never wrote its answer
  // fails the test.
  bool early = true;
  bool late = false;
  on_executor(wait_twice(handle, gate, early, late));
  EXPECT_FALSE(early);
  EXPECT_TRUE(late);
  EXPECT_TRUE(handle.valid());
  EXPECT_EQ(handle.take_result(), 5);

  // Without a task there is nothing to wait for.
  bool empty = false;
  TaskHandle<int> none;
  on_executor(wait_long(none, empty));
  EXPECT_TRUE(empty);
}

// The first gate holds the task until the handle is detached; arrival at the second proves that it
// went on.
asio::awaitable<int> through_two_gates(std::shared_ptr<AsyncGate> in, std::shared_ptr<AsyncGate> out) {
  co_await in->pass();
  co_await out->pass();
  co_return 0;
}

TEST_F(TaskHandleTest, ADetachedTaskRunsToItsEnd) {
  auto gate = std::make_shared<AsyncGate>();
  auto ended = std::make_shared<AsyncGate>();
  auto body = through_two_gates(gate, ended);
  auto handle = TaskHandle<int>::spawn(io_.get_executor(), std::move(body));
  ASSERT_TRUE(gate->wait_arrival());
  handle.detach();
  EXPECT_FALSE(handle.valid());
  gate->open();
  EXPECT_TRUE(ended->wait_arrival());  // the body went on after the handle was gone
  // Lets the body return; otherwise the fixture's destructor would wait for it in join().
  ended->open();
}

}  // namespace
}  // namespace quarn::app
