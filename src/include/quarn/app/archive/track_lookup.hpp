#pragma once

// One recorded track of a broadcast as the server lists it now: its sample range, its
// channel count and its record as a JSON value, by which two lookups are compared to
// notice that the track changed while it was being saved or played.

#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::archive {

struct RecordedTrack {
  std::int64_t first_sample = 0;
  // Input: the larger of last_sample and accepted_end_sample; output: last_sample.
  std::int64_t end_sample = 0;
  std::int16_t channels = 0;
  core::json::Value record;
};

// Lists the track's kind and picks the track. A listing that fails its checks is
// Server; a missing track NotFound; a track without stored media (no segments or no
// samples, or an output track still open) ExportPreparationFailed; an output track
// without range Server.
boost::asio::awaitable<std::expected<RecordedTrack, core::ErrorKind>> find_recorded_track(
    const sender_client::ApiClient& client, const core::Uuid& broadcast_id, const ArchiveTrack& track);

}  // namespace quarn::app::archive
