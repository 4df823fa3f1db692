#pragma once

// The bounded channel between a capture task and one member task: 16 pieces of MP3
// output, one producer on a blocking-pool thread that never waits, one consumer
// coroutine on the executor. Closing keeps what is queued: when the last sender is
// dropped, the member still takes the queued pieces and then sees the end. When the
// receiver is dropped, every later piece is refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/core/error_kind.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using MonotonicClock = std::chrono::steady_clock;

// One piece of MP3 output: the bytes as the encoder returned them and the instant at
// which the piece was queued.
struct EncodedChunk {
  std::vector<std::uint8_t> bytes;
  MonotonicClock::time_point queued_at{};
};

inline constexpr std::size_t kMemberChannelCapacity = 16;

namespace detail {
struct MemberChannelState;
}

class ChunkReceiver;

// The producing end. Copies share one end: the channel closes for the receiver once the
// last copy is dropped (or `close` is called).
class ChunkSender {
 public:
  ChunkSender() = default;
  // Queues the piece without waiting, stamped with `now`. False when the channel is
  // full or the receiver is gone; the piece is then dropped.
  bool try_send(std::vector<std::uint8_t>& bytes, MonotonicClock::time_point now) const;
  void close();
  bool valid() const { return static_cast<bool>(end_); }

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_member_channel(asio::any_io_executor, std::size_t);
  struct End;
  std::shared_ptr<End> end_;
};

// The consuming end; move-only. Dropping it refuses all later pieces.
class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&&) noexcept;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  ~ChunkReceiver();

  // The next piece, waiting for one; none once the channel is closed and empty.
  asio::awaitable<std::optional<EncodedChunk>> receive();
  // Pieces waiting now (for tests and diagnostics).
  std::size_t queued() const;

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_member_channel(asio::any_io_executor, std::size_t);
  void release();
  std::shared_ptr<detail::MemberChannelState> state_;
};

// A channel of `capacity` pieces whose receiver waits on `executor`.
std::pair<ChunkSender, ChunkReceiver> make_member_channel(asio::any_io_executor executor,
                                                          std::size_t capacity = kMemberChannelCapacity);

// Without waiting: the piece goes into the channel with now as its instant, or, when
// the channel is full or closed, is discarded with AudioBackpressure.
std::expected<void, core::ErrorKind> queue_encoded_chunk(const ChunkSender& sender, std::vector<std::uint8_t> bytes,
                                                         MonotonicClock::time_point now = MonotonicClock::now());

}  // namespace quarn::app
