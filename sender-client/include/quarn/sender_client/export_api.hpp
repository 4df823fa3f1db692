#pragma once

// The exact pieces the archive's save task needs from the server side: finding one text
// recording of an event, confirming that the recording an export is based on has not
// changed on the server, the broadcast entry of an archive package's manifest, and the
// rule a statistics query must meet before it is sent. None of them logs or keeps state.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/json/value.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/statistics_query.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

// The search looks at no more than 32 pages of 128 recordings (4,096 recordings).
inline constexpr std::uint32_t kTextRecordingSearchPageSize = 128;
inline constexpr int kTextRecordingSearchPages = 32;
// 366 days.
inline constexpr std::int64_t kStatisticsRangeSeconds = 31'622'400;

// Pages through the event's text recordings until the one with `text_recording_id`.
// Invalid for the nil id (nothing sent), NotFound when the last page passes without it,
// Server when it would lie beyond the 4,096th recording; a failed page is returned as is.
asio::awaitable<ApiResult<protocol::TextRecording>> find_text_recording(const ApiClient& client,
                                                                        core::Uuid event_id,
                                                                        core::Uuid text_recording_id);

// Conflict when the server's copy differs from `expected` in what a transcript is built
// from: ids, languages, creation of the stream, closing and chunk counters.
asio::awaitable<ApiResult<void>> confirm_text_export_source(const ApiClient& client, core::Uuid event_id,
                                                            const protocol::TextRecording& expected);

// Conflict when the server's copy differs in what a timeline is built from: ids,
// creation of the stream, closing and the timeline counters.
asio::awaitable<ApiResult<void>> confirm_timeline_export_source(const ApiClient& client, core::Uuid event_id,
                                                                const protocol::TextRecording& expected);

// Field comparisons of the two confirmations, for callers that already hold both copies.
bool same_text_export_source(const protocol::TextRecording& current, const protocol::TextRecording& expected);
bool same_timeline_export_source(const protocol::TextRecording& current, const protocol::TextRecording& expected);

// The "broadcast" object of an archive package's manifest. Conflict for an event that
// is not archived; Server when its start, end and expiry are missing or out of order.
ApiResult<core::json::Value> manifest_broadcast_entry(core::Uuid space_id, const protocol::Event& event);

// Invalid unless `from` < `to` within 366 days, the zone name and a language have 1 to
// 64 bytes, and no filter id is the nil UUID.
ApiResult<void> check_statistics_query(const protocol::StatisticsQuery& query);

}  // namespace quarn::sender_client
