#pragma once

// Test doubles for driving the runtime loop: a clock the test moves by hand, a gate a
// coroutine waits at until the test opens it, and a slot recorder that keeps every
// published snapshot.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/runtime/snapshot_slot.hpp"

namespace quarn::app::testing {

namespace asio = boost::asio;

// The safety net of every wait below: a hung test fails instead of hanging. Never a
// measurement.
inline constexpr std::chrono::seconds kHangLimit{30};

using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Time moves only when the test says so.
class FakeLoopClock final : public LoopClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  asio::awaitable<void> wait_until(time_point deadline) override {
    auto bell = std::make_shared<Doorbell>(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      if (now_ >= deadline) co_return;
      waiter_ = bell;
    }
    auto [error] = co_await bell->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    (void)error;
  }

  void advance(std::chrono::steady_clock::duration by) {
    std::shared_ptr<Doorbell> bell;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      bell = waiter_.lock();
    }
    if (bell) bell->try_send(boost::system::error_code{});
  }

 private:
  mutable std::mutex mutex_;
  time_point now_ = time_point{} + std::chrono::hours(100);
  // Only the waiting frame owns its bell: a bell must go before the executor it was
  // made on, and the frame always does.
  std::weak_ptr<Doorbell> waiter_;
};

// One coroutine waits at the gate until the test opens it; the test can wait until the
// coroutine has arrived.
class AsyncGate {
 public:
  asio::awaitable<void> pass() {
    auto bell = std::make_shared<Doorbell>(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      arrived_ = true;
      waiter_ = bell;
      if (open_) bell->try_send(boost::system::error_code{});
    }
    arrival_.notify_all();
    auto [error] = co_await bell->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    (void)error;
  }

  bool wait_arrival() {
    std::unique_lock lock(mutex_);
    return arrival_.wait_for(lock, kHangLimit, [&] { return arrived_; });
  }

  void open() {
    std::shared_ptr<Doorbell> bell;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      bell = waiter_.lock();
    }
    if (bell) bell->try_send(boost::system::error_code{});
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrival_;
  bool arrived_ = false;
  bool open_ = false;
  std::weak_ptr<Doorbell> waiter_;  // owned by the waiting frame, as in FakeLoopClock
};

// Counts publications and, while `keep` is set, takes each one out of the slot as it
// arrives, so none is lost to a later one.
class SlotRecorder {
 public:
  void attach(SharedSnapshotSlot* slot) {
    std::lock_guard lock(mutex_);
    slot_ = slot;
  }
  void set_keep(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
  }

  // The repaint request of the slot.
  void on_publish() {
    std::lock_guard lock(mutex_);
    ++count_;
    if (keep_ && slot_) {
      if (auto snapshot = slot_->take()) kept_.push_back(std::move(*snapshot));
    }
    changed_.notify_all();
  }

  bool wait_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return count_ >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::vector<RuntimeSnapshot> kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  SharedSnapshotSlot* slot_ = nullptr;
  bool keep_ = true;
  std::size_t count_ = 0;
  std::vector<RuntimeSnapshot> kept_;
};

}  // namespace quarn::app::testing
