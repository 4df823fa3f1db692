// The captions shown during one recorded track, as SRT: the track is walked frame by
// frame (each frame covers at most one second) from its first sample to its end, and
// each block is written as soon as it is complete.

#include <cstdint>
#include <optional>
#include <string>

#include "quarn/app/archive/export_writer.hpp"
#include "quarn/app/archive/srt_writer.hpp"
#include "quarn/app/archive/track_lookup.hpp"
#include "quarn/protocol/archive_checks.hpp"
#include "quarn/sender_client/archive_api.hpp"

namespace quarn::app::archive {

using core::ErrorKind;

namespace {

// A 24-hour track needs 86,400 frames at the least.
constexpr std::uint32_t kMaxCaptionRequests = 200'000;

}  // namespace

boost::asio::awaitable<std::expected<bool, ErrorKind>> export_captions(const ExportJob& job,
                                                                       const ArchiveTrack& track) {
  auto media = co_await sender_client::get_archive_media(job.client, job.event_id);
  if (!media) {
    // A server without archive media answers NotFound: it does not offer this version.
    co_return std::unexpected(media.error() == ErrorKind::NotFound ? ErrorKind::ServerUpdateRequired
                                                                     : media.error());
  }
  if (!media->recording_captions) co_return std::unexpected(ErrorKind::AudioUnavailable);

  auto facts = co_await find_recorded_track(job.client, job.event_id, track);
  if (!facts) co_return std::unexpected(facts.error());
  if (facts->first_sample < 0 || facts->end_sample <= facts->first_sample ||
      facts->end_sample > protocol::kArchiveDaySamples) {
    co_return std::unexpected(ErrorKind::Server);
  }

  SrtWriter writer = new_srt_writer(facts->first_sample, facts->end_sample);
  std::uint32_t requests = 0;
  std::uint64_t written = 0;
  const auto started = job.clock.now();
  auto put = [&](const std::optional<std::string>& block) -> std::expected<void, ErrorKind> {
    if (!block) return {};
    if (auto appended = job.output.append(*block); !appended) return appended;
    written += block->size();
    set_archive_save_progress(job.status, ArchiveSavePhase::writing, written, std::nullopt);
    return {};
  };

  while (writer.cursor < writer.end_sample) {
    if (archive_save_cancelled(job.status)) co_return false;
    if (++requests > kMaxCaptionRequests) co_return std::unexpected(ErrorKind::Network);
    if (job.clock.now() - started > kExportTimeBudget) co_return std::unexpected(ErrorKind::Network);
    const auto position = static_cast<std::uint64_t>(writer.cursor);
    auto frame =
        co_await sender_client::get_recording_captions(job.client, job.event_id, track.kind, track.track_id, position);
    if (!frame) co_return std::unexpected(frame.error());
    if (archive_save_cancelled(job.status)) co_return false;
    auto block = write_srt(writer, *frame);
    if (!block) co_return std::unexpected(ErrorKind::Server);
    if (auto stored = put(*block); !stored) co_return std::unexpected(stored.error());
  }
  if (archive_save_cancelled(job.status)) co_return false;
  auto last = finish_srt(writer);
  if (!last) co_return std::unexpected(last.error() == SrtRefusal::NoBlock ? ErrorKind::NotFound : ErrorKind::Server);
  if (auto stored = put(*last); !stored) co_return std::unexpected(stored.error());

  auto again = co_await find_recorded_track(job.client, job.event_id, track);
  if (!again) co_return std::unexpected(again.error());
  if (again->record != facts->record) co_return std::unexpected(ErrorKind::Conflict);
  co_return !archive_save_cancelled(job.status);
}

}  // namespace quarn::app::archive
