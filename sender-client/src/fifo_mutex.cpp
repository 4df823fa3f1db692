/*
 * Builds a coroutine lock from a channel of capacity one that holds a single token: lock()
 * receives it, a guard's release() sends it back once, and waiters suspend without blocking a
 * thread.
 */
#include "quarn/sender_client/fifo_mutex.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace quarn::sender_client {

FifoMutex::FifoMutex(asio::any_io_executor executor) : channel_(std::make_shared<Channel>(executor, 1)) {
  channel_->try_send(boost::system::error_code{});
}

void FifoMutex::Guard::release() {
  if (channel_) {
    channel_->try_send(boost::system::error_code{});
    channel_.reset();
  }
}

asio::awaitable<FifoMutex::Guard> FifoMutex::lock() {
  co_await channel_->async_receive(asio::use_awaitable);
  co_return Guard(channel_);
}

}  // namespace quarn::sender_client
