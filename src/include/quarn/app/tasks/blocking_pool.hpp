#pragma once

// The pool for jobs that block a thread: credential-store calls, device listings, file
// dialogs and file writes, and the capture loop of every capture device, which holds
// its thread for the whole broadcast. A job never waits for a thread: when no thread is
// idle the pool starts one, so any number of capture devices run at once and a short
// job never queues behind long ones. A thread idle for longer than the idle limit ends,
// unless it is one of the few the pool keeps. Only when the system gives no new thread
// does a job wait, for a busy thread to come free; with none alive it is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace quarn::app {

inline constexpr std::size_t kBlockingKeptThreads = 4;
inline constexpr std::chrono::milliseconds kBlockingIdleLimit{10000};

class BlockingPool : public boost::asio::execution_context {
 public:
  class executor_type;
  // Starts one of the pool's threads on `body`. Without one the pool starts a
  // std::thread; tests give one that fails the way the system does when it has no
  // thread to give.
  using ThreadStart = std::function<std::thread(std::function<void()> body)>;

  explicit BlockingPool(std::size_t kept_threads = kBlockingKeptThreads,
                        std::chrono::milliseconds idle_limit = kBlockingIdleLimit, ThreadStart start_thread = {});
  // Stops and joins: waits for the jobs that are running.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  executor_type get_executor() noexcept;

  // No job starts after this; jobs that run finish, jobs not started are dropped before
  // it returns, on the caller's thread: what they hold of another executor (a waiting
  // coroutine's work, a handler to post back) goes while that executor still lives.
  void stop();
  // Waits until every thread has ended (after `stop`, or once all are idle past the
  // limit and none is kept). Never called from a thread of the pool.
  void join();

  // Threads alive now, busy or idle.
  std::size_t thread_count() const;
  // Threads that wait for a job now.
  std::size_t idle_thread_count() const;

 private:
  using Job = std::move_only_function<void()>;
  using Threads = std::list<std::thread>;

  void submit(Job job);
  void work(Threads::iterator self);
  void join_finished(std::unique_lock<std::mutex>& lock);

  const std::size_t kept_threads_;
  const std::chrono::milliseconds idle_limit_;
  const ThreadStart start_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a job came or the pool stopped
  std::condition_variable ended_;  // a thread ended
  std::deque<Job> jobs_;
  Threads threads_;   // alive
  Threads finished_;  // ended, not yet joined
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

// What `boost::asio::any_io_executor` takes: posting, `co_spawn` and `dispatch` onto
// the pool go through `execute`, which never runs the job on the caller's thread.
class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  BlockingPool& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
    return {};
  }
  executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <typename F>
  void execute(F&& f) const {
    pool_->submit(Job(std::forward<F>(f)));
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }

 private:
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept { return executor_type(*this); }

}  // namespace quarn::app
