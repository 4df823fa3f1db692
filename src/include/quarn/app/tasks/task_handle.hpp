#pragma once

// The join handle of one spawned runtime task (background job, statistics task,
// connection test, stream group, receiver). The runtime loop asks whether a task has
// finished without waiting, takes its result once it has, or aborts it. Dropping a
// handle detaches the task: it runs on to its end and its result is discarded.
//
// The task body runs on its own strand, so an abort (a terminal cancellation of the
// body's current wait) can be requested from any thread.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::app {

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;

  // Starts `body` on a strand of `executor`. T must not be void (use std::monostate).
  static TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> body) {
    auto shared = std::make_shared<Shared>(executor);
    boost::asio::co_spawn(
        shared->strand, std::move(body),
        boost::asio::bind_cancellation_slot(shared->signal.slot(), [shared](std::exception_ptr failure, T value) {
          std::vector<std::weak_ptr<Bell>> waiters;
          {
            std::lock_guard lock(shared->mutex);
            if (!failure && !shared->aborted) shared->value.emplace(std::move(value));
            shared->done.store(true, std::memory_order_release);
            waiters.swap(shared->waiters);
          }
          for (const auto& waiter : waiters) {
            if (auto bell = waiter.lock()) bell->try_send(boost::system::error_code{});
          }
        }));
    TaskHandle handle;
    handle.shared_ = std::move(shared);
    return handle;
  }

  // Whether a task is held at all.
  bool valid() const { return shared_ != nullptr; }
  explicit operator bool() const { return valid(); }

  // The body has ended (normally, by an exception, or by an abort). False without a task.
  bool finished() const { return shared_ && shared_->done.load(std::memory_order_acquire); }

  // Requests the end of the body; a result it still produces is discarded.
  void abort() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->aborted = true;
    }
    auto shared = shared_;
    boost::asio::post(shared->strand, [shared] { shared->signal.emit(boost::asio::cancellation_type::terminal); });
  }

  // After `finished`: the body's value, or none when it threw or was aborted. The handle
  // is empty afterwards. Before the end: none, and the handle keeps the task.
  std::optional<T> take_result() {
    if (!finished()) return std::nullopt;
    std::optional<T> result;
    {
      std::lock_guard lock(shared_->mutex);
      result = std::move(shared_->value);
    }
    shared_.reset();
    return result;
  }

  // Waits for the end and takes the result as `take_result` does. Without a task: none.
  boost::asio::awaitable<std::optional<T>> join() {
    if (!shared_) co_return std::nullopt;
    auto shared = shared_;
    co_await wait_done(shared);
    co_return take_result();
  }

  // Waits at most `limit` for the end; true when the task has ended (the handle still
  // holds it, so `take_result` can follow). True without a task.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (!shared_ || finished()) co_return true;
    auto shared = shared_;
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, limit);
    auto done = wait_done(shared);
    auto expire = timer.async_wait(boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    co_await (std::move(done) || std::move(expire));
    co_return finished();
  }

  // Drops the handle; the task runs on.
  void detach() { shared_.reset(); }

 private:
  using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  struct Shared {
    explicit Shared(const boost::asio::any_io_executor& executor) : strand(boost::asio::make_strand(executor)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> done{false};
    std::mutex mutex;  // guards the fields below; `done` is set under it too
    bool aborted = false;
    std::optional<T> value;
    // One bell per waiting coroutine, owned by that coroutine's frame: the end rings
    // each one, and a wait that gave up takes nothing from the next.
    std::vector<std::weak_ptr<Bell>> waiters;
  };

  // Returns once the body has ended. The check and the registration happen under the
  // lock the end is published under, so no end slips between them.
  static boost::asio::awaitable<void> wait_done(std::shared_ptr<Shared> shared) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto bell = std::make_shared<Bell>(executor, 1);
    {
      std::lock_guard lock(shared->mutex);
      if (shared->done.load(std::memory_order_acquire)) co_return;
      std::erase_if(shared->waiters, [](const std::weak_ptr<Bell>& waiter) { return waiter.expired(); });
      shared->waiters.push_back(bell);
    }
    auto [error] = co_await bell->async_receive(boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    (void)error;
  }
  std::shared_ptr<Shared> shared_;
};

// A task without a result.
using VoidTask = TaskHandle<std::monostate>;

}  // namespace quarn::app
