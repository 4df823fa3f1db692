#pragma once

// An asynchronous mutex that grants the lock in the order it was asked for: a single
// token circulates through a channel of capacity one, and waiting receivers are served
// first come, first served. A waiter that is cancelled leaves the queue; a holder that
// is destroyed (its task cancelled) hands the token on through its guard.

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace quarn::sender_client {

namespace asio = boost::asio;

class FifoMutex {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  explicit FifoMutex(asio::any_io_executor executor);

  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        channel_ = std::exchange(other.channel_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    bool owns_lock() const { return channel_ != nullptr; }
    void release();

   private:
    friend class FifoMutex;
    explicit Guard(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<Channel> channel_;
  };

  // Waits until the lock is granted. Throws (as every cancelled asio operation) when the
  // waiting task is cancelled.
  asio::awaitable<Guard> lock();

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace quarn::sender_client
