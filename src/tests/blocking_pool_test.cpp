// The blocking pool: jobs that hold their thread for long never keep another job
// waiting, and the threads they needed end once idle.

#include "quarn/app/tasks/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <system_error>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Only a guard against a hang: a job that gets a thread runs within micro-seconds, even
// on a starved machine far below this.
constexpr auto kGuard = 30s;

// Starts the pool's threads as the system does for the first `good` starts; every later
// start fails with what `fail` throws.
BlockingPool::ThreadStart starts_that_fail_after(std::size_t good, void (*fail)()) {
  return [good, fail, made = std::size_t{0}](std::function<void()> body) mutable {
    if (made++ >= good) fail();
    return std::thread(std::move(body));
  };
}

[[noreturn]] void no_thread_to_be_had() {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(BlockingPool, LongJobsBeyondTheKeptThreadsNeverHoldUpAShortOne) {
  for (const std::size_t long_jobs : {4U, 8U, 32U}) {
    // The latches outlive the pool, whose threads still touch them as they end.
    std::latch release(1);
    std::latch all_running(static_cast<std::ptrdiff_t>(long_jobs));
    BlockingPool pool(4);
    const asio::any_io_executor blocking = pool.get_executor();
    for (std::size_t i = 0; i < long_jobs; ++i) {
      asio::post(blocking, [&] {
        all_running.count_down();
        release.wait();
      });
    }
    // Every long job runs at once, each on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!all_running.try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(all_running.try_wait()) << long_jobs << " long jobs; threads: " << pool.thread_count();

    // A short job the way the credential store's calls come: co_spawn, awaited.
    auto short_job = []() -> asio::awaitable<int> { co_return 7; };
    auto answer = asio::co_spawn(blocking, short_job(), asio::use_future);
    ASSERT_EQ(answer.wait_for(kGuard), std::future_status::ready) << long_jobs << " long jobs";
    EXPECT_EQ(answer.get(), 7);
    EXPECT_GE(pool.thread_count(), long_jobs + 1) << long_jobs << " long jobs";
    release.count_down();
  }
}

TEST(BlockingPool, IdleThreadsBeyondTheKeptOnesEnd) {
  std::latch release(1);
  std::latch release_late(1);
  std::latch running(6);
  BlockingPool pool(2, 20ms);
  // Four jobs end at once, two only when the test lets them: their threads stay busy
  // for as long as it takes the other four to end, as threads that the machine does
  // not run for a while would.
  for (int i = 0; i < 6; ++i) {
    asio::post(pool.get_executor(), [&, late = i < 2] {
      running.count_down();
      (late ? release_late : release).wait();
    });
  }
  running.wait();
  EXPECT_EQ(pool.thread_count(), 6U);
  release.count_down();
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (pool.thread_count() > 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.thread_count(), 2U);
  EXPECT_EQ(pool.idle_thread_count(), 0U);

  // The two that are left are kept, whichever they are: once idle they take new work
  // without any new thread.
  release_late.count_down();
  while (pool.idle_thread_count() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(pool.idle_thread_count(), 2U);
  std::promise<void> done;
  asio::post(pool.get_executor(), [&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 2U);
}

TEST(BlockingPool, AStopLetsRunningJobsFinishAndDropsTheRest) {
  auto pool = std::make_unique<BlockingPool>(1);
  std::latch release(1);
  std::latch running(1);
  bool finished = false;
  asio::post(pool->get_executor(), [&] {
    running.count_down();
    release.wait();
    finished = true;
  });
  running.wait();
  pool->stop();
  bool late_ran = false;
  asio::post(pool->get_executor(), [&] { late_ran = true; });
  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    release.count_down();
  });
  pool->join();
  releaser.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(pool->thread_count(), 0U);
  pool.reset();
}

// The runtime drops its I/O executor right after it has stopped and joined the pool. A
// job that never started (its thread could not be started, and the one thread was busy)
// holds work of that executor, as a coroutine that waits for the job does: it has to be
// gone by then, not dropped later with the pool.
TEST(BlockingPool, AStopDropsTheJobsThatNeverStartedAtOnce) {
  std::latch release(1);
  std::latch running(1);
  auto io = std::make_unique<asio::io_context>();
  auto pool = std::make_unique<BlockingPool>(1, kBlockingIdleLimit, starts_that_fail_after(1, no_thread_to_be_had));
  asio::post(pool->get_executor(), [&] {
    running.count_down();
    release.wait();
  });
  running.wait();
  auto captures = std::make_shared<int>(0);
  bool ran = false;
  asio::post(pool->get_executor(), [work = asio::make_work_guard(*io), captures, &ran] { ran = true; });
  EXPECT_EQ(captures.use_count(), 2) << "the job that got no thread does not wait for one";

  pool->stop();
  EXPECT_EQ(captures.use_count(), 1) << "a job that never started outlived the stop";
  release.count_down();
  pool->join();
  io.reset();
  pool.reset();
  EXPECT_FALSE(ran);
}

// A thread that cannot be started, for want of threads or of memory: the job waits for
// a busy thread to come free or, with no thread alive that could take it, is dropped at
// once. Either way the pool counts no thread it does not have, so its join ends.
TEST(BlockingPool, AJobWhoseThreadCannotStartNeverHangsThePool) {
  const struct {
    const char* name;
    void (*fail)();
  } faults[] = {
      {"no thread to be had", no_thread_to_be_had},
      {"no memory", [] { throw std::bad_alloc(); }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    {
      // No thread alive: nothing would ever run the job.
      auto pool = std::make_unique<BlockingPool>(1, kBlockingIdleLimit, starts_that_fail_after(0, fault.fail));
      auto captures = std::make_shared<int>(0);
      bool ran = false;
      EXPECT_NO_THROW(asio::post(pool->get_executor(), [captures, &ran] { ran = true; }));
      EXPECT_EQ(captures.use_count(), 1) << "the job waits for a thread that never comes";
      // A pool that counts a thread it could not start waits for it for ever, in its
      // join and its destructor: left behind.
      if (pool->thread_count() != 0) (void)pool.release();
      ASSERT_TRUE(pool) << "the pool counts a thread it does not have";
      pool->join();
      EXPECT_FALSE(ran);
    }
    {
      // A busy thread alive: the job runs once that thread comes free.
      std::latch release(1);
      std::latch running(1);
      auto pool = std::make_unique<BlockingPool>(1, kBlockingIdleLimit, starts_that_fail_after(1, fault.fail));
      asio::post(pool->get_executor(), [&] {
        running.count_down();
        release.wait();
      });
      running.wait();
      std::promise<void> done;
      EXPECT_NO_THROW(asio::post(pool->get_executor(), [&done] { done.set_value(); }));
      release.count_down();
      EXPECT_EQ(done.get_future().wait_for(kGuard), std::future_status::ready);
      if (pool->thread_count() != 1) (void)pool.release();
      ASSERT_TRUE(pool) << "the pool counts a thread it does not have";
      pool->stop();
      pool->join();
    }
  }
}

}  // namespace
}  // namespace quarn::app
