/*
 * Sends one member's chunks to its ingest connection until the channel closes or a chunk is too
 * old or cannot be written. Each chunk is counted in the shared state only after it was written in
 * full.
 */
#include "quarn/app/streaming/stream_member.hpp"

#include <mutex>
#include <span>

namespace quarn::app {

using core::ErrorKind;

asio::awaitable<std::expected<void, ErrorKind>> run_stream_member(IngestConnection& connection,
                                                                  ChunkReceiver& receiver,
                                                                  const core::Uuid& source_id,
                                                                  const std::shared_ptr<SharedGroupState>& state,
                                                                  const MemberLimits& limits) {
  std::expected<void, ErrorKind> result;
  for (;;) {
    auto next = co_await receiver.receive();
    if (!next) {
      // The capture task has ended and everything it queued is out.
      co_await connection.shutdown_send(limits.shutdown_timeout);
      break;
    }
    const auto now = limits.now();
    // A chunk stamped later than now counts as age zero, not as a negative age.
    const auto age = now > next->queued_at ? now - next->queued_at : MonotonicClock::duration::zero();
    if (age > limits.max_age) {
      result = std::unexpected(ErrorKind::AudioBackpressure);
      break;
    }
    const std::span<const std::uint8_t> bytes(next->bytes);
    auto written = co_await connection.write_all(bytes, limits.write_timeout);
    if (!written) {
      result = std::unexpected(ErrorKind::EncoderConnection);
      break;
    }
    // Taken after the write and released at the end of the pass, so the lock is never held across
    // a co_await.
    std::lock_guard lock(state->mutex);
    add_member_bytes(state->state, source_id, bytes.size());
  }
  // From here on the senders' try_send returns false.
  receiver = ChunkReceiver{};
  connection.close();
  co_return result;
}

}  // namespace quarn::app
