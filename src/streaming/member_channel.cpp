/*
 * Carries encoded chunks from sender threads to one receiving coroutine through a bounded queue
 * under a mutex. A sender pushes under the lock and then rings a one-slot doorbell, while the
 * receiver looks at the queue first and waits for a ring only when it finds nothing. Copies of a
 * sender share one end object, so the channel closes when the last copy goes, or at once on an
 * explicit close.
 */
#include "quarn/app/streaming/member_channel.hpp"

#include <deque>
#include <mutex>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::app {

namespace detail {

struct MemberChannelState {
  MemberChannelState(asio::any_io_executor executor, std::size_t capacity_)
      : capacity(capacity_), doorbell(std::move(executor), 1) {}

  void ring() { (void)doorbell.try_send(boost::system::error_code{}); }

  void close_senders() {
    {
      std::lock_guard lock(mutex);
      senders_closed = true;
    }
    // The flag is set before the ring, so a receiver that saw an empty queue and an open channel
    // wakes and looks again.
    ring();
  }

  std::mutex mutex;
  std::deque<EncodedChunk> queue;
  const std::size_t capacity;
  bool senders_closed = false;
  bool receiver_gone = false;
  // Wakes the receiver. One buffered ring is enough: the receiver looks at the queue
  // after every ring, so rings that find the bell already ringing are not lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;
};

}  // namespace detail

// Closes the channel for the receiver when the last sender copy goes.
struct ChunkSender::End {
  std::shared_ptr<detail::MemberChannelState> state;
  ~End() {
    if (state) state->close_senders();
  }
};

// The caller's bytes are moved out only on success; after a false result they are untouched.
bool ChunkSender::try_send(std::vector<std::uint8_t>& bytes, MonotonicClock::time_point now) const {
  if (!end_) return false;
  auto& state = *end_->state;
  {
    std::lock_guard lock(state.mutex);
    if (state.receiver_gone || state.senders_closed || state.queue.size() >= state.capacity) return false;
    state.queue.push_back(EncodedChunk{std::move(bytes), now});
  }
  state.ring();
  return true;
}

void ChunkSender::close() {
  // This closes the channel for every copy of the sender, not just this one. When the shared end
  // is destroyed later it sets the same flag again, which changes nothing.
  if (end_) end_->state->close_senders();
  end_.reset();
}

ChunkReceiver::ChunkReceiver(ChunkReceiver&& other) noexcept : state_(std::move(other.state_)) {}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { release(); }

void ChunkReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }
  // The lock has to be released by now, since this may be the last owner and would destroy the
  // mutex with the state.
  state_.reset();
}

std::size_t ChunkReceiver::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

asio::awaitable<std::optional<EncodedChunk>> ChunkReceiver::receive() {
  // The local copy keeps the state alive across the wait, even if this receiver is released
  // meanwhile.
  const auto state = state_;
  if (!state) co_return std::nullopt;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!state->queue.empty()) {
        EncodedChunk chunk = std::move(state->queue.front());
        state->queue.pop_front();
        co_return std::move(chunk);
      }
      // Tested only once the queue is empty, so chunks queued before the close are still
      // delivered.
      if (state->senders_closed) co_return std::nullopt;
    }
    auto [ec] = co_await state->doorbell.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;  // cancelled
  }
}

std::pair<ChunkSender, ChunkReceiver> make_member_channel(asio::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<detail::MemberChannelState>(std::move(executor), capacity);
  ChunkSender sender;
  sender.end_ = std::make_shared<ChunkSender::End>();
  sender.end_->state = state;
  ChunkReceiver receiver;
  receiver.state_ = std::move(state);
  return {std::move(sender), std::move(receiver)};
}

std::expected<void, core::ErrorKind> queue_encoded_chunk(const ChunkSender& sender, std::vector<std::uint8_t> bytes,
                                                         MonotonicClock::time_point now) {
  if (!sender.try_send(bytes, now)) return std::unexpected(core::ErrorKind::AudioBackpressure);
  return {};
}

}  // namespace quarn::app
