/*
 * Finds one recorded track of a broadcast in the server's listing and returns its sample range,
 * channels and full entry. Input and output recordings have separate listings, but both go through
 * the same steps: fetch, validate the whole listing, search by id, then refuse a track with
 * nothing stored.
 */
#include "quarn/app/archive/track_lookup.hpp"

#include <algorithm>
#include <utility>

#include "quarn/protocol/archive_checks.hpp"
#include "quarn/sender_client/archive_api.hpp"

namespace quarn::app::archive {

using core::ErrorKind;

// The arguments are references used inside a coroutine, so the caller must keep them alive until
// the awaitable has finished.
boost::asio::awaitable<std::expected<RecordedTrack, ErrorKind>> find_recorded_track(
    const sender_client::ApiClient& client, const core::Uuid& broadcast_id, const ArchiveTrack& track) {
  const core::Uuid event_id = broadcast_id;
  if (track.kind == protocol::RecordingKind::Input) {
    auto listing = co_await sender_client::list_input_recordings(client, event_id);
    if (!listing) co_return std::unexpected(listing.error());
    if (!protocol::validate_input_recordings(*listing)) co_return std::unexpected(ErrorKind::Server);
    auto found = std::find_if(listing->tracks.begin(), listing->tracks.end(),
                              [&](const protocol::InputRecording& t) { return t.id == track.track_id; });
    if (found == listing->tracks.end()) co_return std::unexpected(ErrorKind::NotFound);
    if (found->segment_count == 0 || found->recorded_samples == 0) {
      co_return std::unexpected(ErrorKind::ExportPreparationFailed);
    }
    // The later of the two ends is taken: with last_sample 96,000 and accepted_end_sample 95,000
    // the track ends at 96,000.
    co_return RecordedTrack{found->first_sample, std::max(found->last_sample, found->accepted_end_sample),
                            found->channels, protocol::input_recording_to_value(*found)};
  }
  auto listing = co_await sender_client::list_output_recordings(client, event_id);
  if (!listing) co_return std::unexpected(listing.error());
  if (!protocol::validate_output_recordings(*listing)) co_return std::unexpected(ErrorKind::Server);
  auto found = std::find_if(listing->begin(), listing->end(),
                            [&](const protocol::OutputRecording& t) { return t.id == track.track_id; });
  if (found == listing->end()) co_return std::unexpected(ErrorKind::NotFound);
  // Unlike an input, an output must also be closed before it can be exported.
  if (!found->closed_at || found->stored_segments == 0 || found->recorded_samples == 0) {
    co_return std::unexpected(ErrorKind::ExportPreparationFailed);
  }
  // Both bounds are optional in the entry. A closed track with samples but no bounds contradicts
  // itself, so it counts as a bad server answer.
  if (!found->first_sample || !found->last_sample) co_return std::unexpected(ErrorKind::Server);
  co_return RecordedTrack{*found->first_sample, *found->last_sample, found->channels,
                          protocol::output_recording_to_value(*found)};
}

}  // namespace quarn::app::archive
