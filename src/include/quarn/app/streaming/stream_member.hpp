#pragma once

// The member task: sends the MP3 pieces of one source over its logged-in ingest
// connection, in the order they were queued, and counts the bytes. A piece that waited
// too long stops the run instead of being sent late; so does a write that stalls.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/streaming/icecast_source.hpp"
#include "quarn/app/streaming/member_channel.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::app {

struct MemberLimits {
  std::chrono::milliseconds max_age = std::chrono::milliseconds(500);  // exactly this is still sent
  std::chrono::milliseconds write_timeout = std::chrono::seconds(2);
  std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(1);
  std::function<MonotonicClock::time_point()> now = [] { return MonotonicClock::now(); };
};

// Runs until the channel is closed and empty (ok, after shutting the sending side
// down), a piece is older than `max_age` when its turn comes (AudioBackpressure) or a
// write fails or takes longer than `write_timeout` (EncoderConnection). After every
// write the member's and the summary's byte counts grow under the state's lock. At the
// end the receiver is dropped (later pieces are refused) and the connection closed;
// the caller keeps both alive until the task has ended.
asio::awaitable<std::expected<void, core::ErrorKind>> run_stream_member(IngestConnection& connection,
                                                                        ChunkReceiver& receiver,
                                                                        const core::Uuid& source_id,
                                                                        const std::shared_ptr<SharedGroupState>& state,
                                                                        const MemberLimits& limits);

}  // namespace quarn::app
