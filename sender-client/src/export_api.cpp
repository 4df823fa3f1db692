/*
 * Finds one text recording of an event by paging through the event's list, and checks that a
 * recording chosen for an export has not changed since the caller last read it. The confirm
 * functions fetch the recording again through find_text_recording and compare it with the caller's
 * copy, each on the fields its own kind of export depends on. The other functions need no network:
 * one turns an archived event into its JSON manifest entry, the other checks the bounds of a
 * statistics query. Failures come back as ErrorKind values.
 */
#include "quarn/sender_client/export_api.hpp"

#include <optional>
#include <string>
#include <utility>

#include "quarn/sender_client/archive_api.hpp"

namespace quarn::sender_client {
namespace {

namespace json = core::json;
using protocol::TextRecording;

json::Value described(core::Uuid id, const std::string& label, const std::string& language) {
  json::Object entry;
  entry.emplace("id", id.to_string());
  entry.emplace("label", label);
  entry.emplace("language", language);
  return json::Value(std::move(entry));
}

}  // namespace

// The lookup reads the list because it has no request by id here, so it costs up to
// kTextRecordingSearchPages requests. An error on one page ends the search with that error.
asio::awaitable<ApiResult<TextRecording>> find_text_recording(const ApiClient& client, core::Uuid event_id,
                                                              core::Uuid text_recording_id) {
  if (text_recording_id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
  std::optional<core::Uuid> cursor;
  for (int pages = 0; pages < kTextRecordingSearchPages; ++pages) {
    auto page = co_await list_text_recordings(client, event_id, kTextRecordingSearchPageSize, cursor);
    if (!page) co_return std::unexpected(page.error());
    for (TextRecording& track : page->tracks) {
      // The page is a local that is dropped next, so the track can be moved out of it.
      if (track.id == text_recording_id) co_return std::move(track);
    }
    // Absence is proven only once the last page has been read.
    if (!page->has_more) co_return std::unexpected(ErrorKind::NotFound);
    // The page checks guarantee a page with more to come holds a track above the cursor.
    cursor = page->tracks.back().id;
  }
  // The page budget ran out while the server still announced more tracks. The recording may exist,
  // so the answer is Server and not NotFound.
  co_return std::unexpected(ErrorKind::Server);
}

// Timeline fields are left out on purpose of the comparison: a change in the timeline alone does
// not invalidate a text export.
bool same_text_export_source(const TextRecording& current, const TextRecording& expected) {
  return current.id == expected.id && current.source_id == expected.source_id &&
         current.channel_id == expected.channel_id && current.closed_at == expected.closed_at &&
         current.stream_created_at == expected.stream_created_at &&
         current.source_language == expected.source_language &&
         current.target_language == expected.target_language && current.original_chunks == expected.original_chunks &&
         current.translation_chunks == expected.translation_chunks;
}

// Source id, languages and chunk fields play no part here, so a recording that differs only in
// translation_chunks passes this check and fails the text one.
bool same_timeline_export_source(const TextRecording& current, const TextRecording& expected) {
  return current.id == expected.id && current.channel_id == expected.channel_id &&
         current.closed_at == expected.closed_at && current.stream_created_at == expected.stream_created_at &&
         current.timeline_segments == expected.timeline_segments && current.timeline_rows == expected.timeline_rows &&
         current.timeline_revisions == expected.timeline_revisions;
}

// `expected` is held by reference across the network wait, so the caller must keep it alive until
// the result is in. A recording that has left the list gives NotFound, a changed one Conflict.
asio::awaitable<ApiResult<void>> confirm_text_export_source(const ApiClient& client, core::Uuid event_id,
                                                            const TextRecording& expected) {
  auto current = co_await find_text_recording(client, event_id, expected.id);
  if (!current) co_return std::unexpected(current.error());
  if (!same_text_export_source(*current, expected)) co_return std::unexpected(ErrorKind::Conflict);
  co_return ApiResult<void>{};
}

asio::awaitable<ApiResult<void>> confirm_timeline_export_source(const ApiClient& client, core::Uuid event_id,
                                                                const TextRecording& expected) {
  auto current = co_await find_text_recording(client, event_id, expected.id);
  if (!current) co_return std::unexpected(current.error());
  if (!same_timeline_export_source(*current, expected)) co_return std::unexpected(ErrorKind::Conflict);
  co_return ApiResult<void>{};
}

ApiResult<json::Value> manifest_broadcast_entry(core::Uuid space_id, const protocol::Event& event) {
  // Conflict means the event is in another state; the Server errors below mean an archived event
  // arrived with times that cannot be right.
  if (event.status != protocol::EventStatus::Archived) return std::unexpected(ErrorKind::Conflict);
  if (!event.started_at || !event.ended_at || !event.expires_at) return std::unexpected(ErrorKind::Server);
  // A broadcast may start and end at the same instant, but its end must lie strictly before its
  // expiry.
  if (*event.started_at > *event.ended_at || !(*event.ended_at < *event.expires_at)) {
    return std::unexpected(ErrorKind::Server);
  }
  json::Array channels;
  for (const auto& channel : event.config.channels) {
    channels.push_back(described(channel.id, channel.label, channel.language));
  }
  json::Array sources;
  for (const auto& source : event.config.sources) {
    sources.push_back(described(source.id, source.label, source.language));
  }
  json::Object entry;
  // Without the flag the default JSON value is stored, so the member is present in every entry.
  json::Value gaps;
  if (event.archive_with_gaps) gaps = json::Value(*event.archive_with_gaps);
  entry.emplace("archive_with_gaps", std::move(gaps));
  entry.emplace("broadcast_id", event.id.to_string());
  entry.emplace("channels", std::move(channels));
  entry.emplace("ended_at", event.ended_at->to_rfc3339());
  entry.emplace("expires_at", event.expires_at->to_rfc3339());
  entry.emplace("sources", std::move(sources));
  entry.emplace("space_id", space_id.to_string());
  entry.emplace("started_at", event.started_at->to_rfc3339());
  entry.emplace("title", event.title);
  json::Value result(std::move(entry));
  return result;
}

ApiResult<void> check_statistics_query(const protocol::StatisticsQuery& query) {
  if (!(query.from < query.to)) return std::unexpected(ErrorKind::Invalid);
  // 64-bit nanoseconds reach only about 292 years, so the span is taken in 128 bits, and the limit
  // is widened before it is multiplied.
  const __int128 span = query.to.total_nanos() - query.from.total_nanos();
  // A span of exactly kStatisticsRangeSeconds still passes.
  if (span > static_cast<__int128>(kStatisticsRangeSeconds) * 1'000'000'000) {
    return std::unexpected(ErrorKind::Invalid);
  }
  if (query.timezone.empty() || query.timezone.size() > 64) return std::unexpected(ErrorKind::Invalid);
  if (query.language && (query.language->empty() || query.language->size() > 64)) {
    return std::unexpected(ErrorKind::Invalid);
  }
  // An absent id means no filter and passes; a present but nil id is refused.
  for (const auto* id : {&query.event_space_id, &query.broadcast_id, &query.channel_id}) {
    if (*id && (*id)->is_nil()) return std::unexpected(ErrorKind::Invalid);
  }
  return {};
}

}  // namespace quarn::sender_client
