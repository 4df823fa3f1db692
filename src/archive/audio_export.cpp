// The MP3 of a recorded track: the server renders it as a presentation job, the export
// waits for the job, downloads "recording.mp3" and stores its bytes unchanged. The job
// and the track are read again at the end; a saved file always matches one state of
// both.

#include <optional>
#include <string_view>
#include <utility>

#include "quarn/app/archive/export_writer.hpp"
#include "quarn/app/archive/track_lookup.hpp"
#include "quarn/protocol/presentation.hpp"
#include "quarn/sender_client/archive_api.hpp"

namespace quarn::app::archive {

using core::ErrorKind;
namespace json = core::json;

namespace {

// The job as a value without its expiry, which the server may move while the file is
// downloaded.
json::Value without_expiry(const protocol::PresentationJob& job) {
  json::Value value = protocol::presentation_job_to_value(job);
  if (value.is_object()) value.as_object().erase("expires_at");
  return value;
}

bool same_range(const protocol::PresentationJob& job, const RecordedTrack& track) {
  return job.first_sample == track.first_sample && job.end_sample == track.end_sample &&
         job.channels == track.channels;
}

}  // namespace

boost::asio::awaitable<std::expected<bool, ErrorKind>> export_audio(const ExportJob& job,
                                                                    const ArchiveTrack& track) {
  auto facts = co_await find_recorded_track(job.client, job.event_id, track);
  if (!facts) co_return std::unexpected(facts.error());

  auto created = co_await sender_client::create_presentation(job.client, job.event_id, track.kind, track.track_id);
  if (!created) co_return std::unexpected(created.error());
  protocol::PresentationJob current = std::move(*created);
  job.created_job.present = true;
  job.created_job.id = current.id;
  if (!same_range(current, *facts)) co_return std::unexpected(ErrorKind::Conflict);

  const auto wait_started = job.clock.now();
  json::Value ready_value;
  while (true) {
    if (current.state == protocol::PresentationState::Ready) {
      if (archive_save_cancelled(job.status)) co_return false;
      ready_value = without_expiry(current);
      break;
    }
    if (archive_save_cancelled(job.status)) co_return false;
    if (current.state == protocol::PresentationState::Failed) {
      co_return std::unexpected(ErrorKind::ExportPreparationFailed);
    }
    if (job.clock.now() - wait_started > kPresentationPrepareLimit) co_return std::unexpected(ErrorKind::Network);
    co_await job.clock.sleep(kPresentationPollInterval);
    if (archive_save_cancelled(job.status)) co_return false;
    const core::Uuid job_id = current.id;
    auto polled = co_await sender_client::get_presentation(job.client, job.event_id, job_id);
    if (!polled) co_return std::unexpected(polled.error());
    if (polled->kind != track.kind || polled->track_id != track.track_id) {
      co_return std::unexpected(ErrorKind::Server);
    }
    if (!same_range(*polled, *facts)) co_return std::unexpected(ErrorKind::Conflict);
    current = std::move(*polled);
  }

  // The sink cannot say "cancelled" to the download; it ends it with a failure and
  // this flag tells the two apart.
  bool cancelled = false;
  std::optional<ErrorKind> failure;
  // The piece time-out alone lets a server that sends a byte now and then hold the save
  // open for ever; the download as a whole has its budget here, on the export's clock
  // (the client bounds only the answer's head and each piece).
  const auto download_started = job.clock.now();
  sender_client::ChunkSink sink = [&](std::string_view piece,
                                      const sender_client::StreamProgress& progress) -> sender_client::ApiResult<void> {
    if (job.clock.now() - download_started > kExportTimeBudget) {
      failure = ErrorKind::Network;
      return std::unexpected(ErrorKind::Network);
    }
    if (archive_save_cancelled(job.status)) {
      cancelled = true;
      return std::unexpected(ErrorKind::Invalid);
    }
    if (auto written = job.output.append(piece); !written) {
      failure = written.error();
      return std::unexpected(written.error());
    }
    set_archive_save_progress(job.status, ArchiveSavePhase::writing, progress.received, progress.declared);
    if (archive_save_cancelled(job.status)) {
      cancelled = true;
      return std::unexpected(ErrorKind::Invalid);
    }
    return {};
  };
  const core::Uuid job_id = current.id;
  auto received = co_await sender_client::download_presentation_mp3(job.client, job.event_id, job_id, sink);
  if (cancelled) co_return false;
  if (failure) co_return std::unexpected(*failure);
  if (!received) co_return std::unexpected(received.error());

  auto final_job = co_await sender_client::get_presentation(job.client, job.event_id, job_id);
  if (!final_job) co_return std::unexpected(final_job.error());
  if (without_expiry(*final_job) != ready_value) co_return std::unexpected(ErrorKind::Conflict);
  auto final_track = co_await find_recorded_track(job.client, job.event_id, track);
  if (!final_track) co_return std::unexpected(final_track.error());
  if (final_track->record != facts->record) co_return std::unexpected(ErrorKind::Conflict);
  co_return true;
}

}  // namespace quarn::app::archive
