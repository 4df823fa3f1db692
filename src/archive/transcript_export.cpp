// One side of a text recording as TXT (every chunk text of that side followed by LF,
// nothing else) and a text recording's timeline as JSONL (the server's bytes, checked
// line by line). Both read the recording again at the end and compare what they were
// built from.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/archive/export_writer.hpp"
#include "quarn/app/archive/srt_writer.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/protocol/archive_checks.hpp"
#include "quarn/sender_client/archive_api.hpp"
#include "quarn/sender_client/export_api.hpp"

namespace quarn::app::archive {

using core::ErrorKind;

namespace {

// Also the end marker: a page with fewer entries is the last. 70 chunks arrive as 32, 32 and 6; 64
// chunks need a third, empty page.
constexpr std::uint32_t kChunkPage = 32;
constexpr std::size_t kMaxTimelineLine = 65'536;

// Ties a chunk to this recording by source, channel and stream creation time, and refuses empty or
// oversized text and text with a NUL byte.
bool chunk_belongs(const protocol::ConfirmedText& chunk, const protocol::TextRecording& recording) {
  return chunk.source_id == recording.source_id && chunk.channel_id == recording.channel_id &&
         chunk.stream_created_at == recording.stream_created_at && !chunk.text.empty() &&
         chunk.text.size() <= protocol::kMaxChunkTextBytes && chunk.text.find('\0') == std::string::npos;
}

// One complete line of the timeline (without its LF): at most 64 KiB and one JSON object.
bool timeline_line_ok(std::string_view line) {
  // The size is checked before parsing, so an overlong line costs no parser work.
  if (line.size() > kMaxTimelineLine) return false;
  auto value = core::json::parse(line);
  return value && value->is_object();
}

// The recording as the server has it now; one still open cannot be exported (Conflict).
boost::asio::awaitable<std::expected<protocol::TextRecording, ErrorKind>> closed_recording(const ExportJob& job,
                                                                                         const core::Uuid& id) {
  auto found = co_await sender_client::find_text_recording(job.client, job.event_id, id);
  if (!found) co_return std::unexpected(found.error());
  if (!found->closed_at) co_return std::unexpected(ErrorKind::Conflict);
  co_return std::move(*found);
}

}  // namespace

// Returns true when the export is complete, false when it was cancelled, and an error otherwise.
// Chunks of both sides are fetched and checked, but only the wanted side is written, because the
// totals of both sides must match the recording.
boost::asio::awaitable<std::expected<bool, ErrorKind>> export_transcript(const ExportJob& job,
                                                                         const TranscriptTarget& target) {
  const core::Uuid recording_id = target.text_recording_id;
  auto found = co_await closed_recording(job, recording_id);
  if (!found) co_return std::unexpected(found.error());
  const protocol::TextRecording recording = std::move(*found);
  if (recording.original_chunks < 0 || recording.translation_chunks < 0) co_return std::unexpected(ErrorKind::Server);
  const bool original = target.side == TextSide::Original;
  // A side without chunks is reported as not found rather than saved as an empty file.
  if ((original ? recording.original_chunks : recording.translation_chunks) == 0) {
    co_return std::unexpected(ErrorKind::NotFound);
  }

  const auto started = job.clock.now();
  std::optional<std::int64_t> last_ordinal;
  std::int64_t originals = 0;
  std::int64_t translations = 0;
  // Counts the wanted side over the whole export and is not reduced when lines are written, so it
  // limits the size of the file, not of the queue.
  std::uint64_t queued_bytes = 0;
  std::uint64_t written = 0;
  std::deque<std::string> lines;
  bool listing_done = false;
  while (true) {
    if (archive_save_cancelled(job.status)) co_return false;
    if (job.clock.now() - started > kExportTimeBudget) co_return std::unexpected(ErrorKind::Network);
    // Writes one queued line per round and starts over, so cancel and time budget are checked
    // between lines. The next page is fetched only when the queue is empty, which keeps at most
    // one page in memory.
    if (!lines.empty()) {
      std::string line = std::move(lines.front());
      lines.pop_front();
      if (archive_save_cancelled(job.status)) co_return false;
      if (auto appended = job.output.append(line); !appended) co_return std::unexpected(appended.error());
      written += line.size();
      set_archive_save_progress(job.status, ArchiveSavePhase::writing, written, std::nullopt);
      continue;
    }
    if (listing_done) break;

    auto page = co_await sender_client::get_text_chunks(job.client, job.event_id, recording_id, last_ordinal,
                                                        kChunkPage);
    if (!page) co_return std::unexpected(page.error());
    if (page->size() > kChunkPage) co_return std::unexpected(ErrorKind::Server);
    listing_done = page->size() < kChunkPage;
    for (const protocol::ConfirmedText& chunk : *page) {
      // Ordinals must rise strictly across pages as well. Gaps are allowed, but a repeated page
      // fails here instead of being written twice or looping forever.
      if (chunk.ordinal < 0 || (last_ordinal && chunk.ordinal <= *last_ordinal)) {
        co_return std::unexpected(ErrorKind::Server);
      }
      if (!chunk_belongs(chunk, recording)) co_return std::unexpected(ErrorKind::Server);
      bool chunk_original = false;
      if (chunk.kind == "original") {
        chunk_original = true;
        ++originals;
        if (chunk.language != recording.source_language) co_return std::unexpected(ErrorKind::Server);
      } else if (chunk.kind == "translation") {
        ++translations;
        if (chunk.language != recording.target_language) co_return std::unexpected(ErrorKind::Server);
      } else {
        co_return std::unexpected(ErrorKind::Server);
      }
      // Checked per chunk, so a listing with too many entries stops at the first extra one.
      if (originals > recording.original_chunks || translations > recording.translation_chunks) {
        co_return std::unexpected(ErrorKind::Server);
      }
      last_ordinal = chunk.ordinal;
      if (chunk_original == original) {
        // The added 1 is the LF that is written after each chunk.
        queued_bytes += chunk.text.size() + 1;
        if (queued_bytes > kMaxExportBytes) co_return std::unexpected(ErrorKind::Server);
        lines.push_back(chunk.text + '\n');
      }
    }
    // Too few chunks can only be recognised once the listing has ended. Lines of earlier pages are
    // already in the output by then, so an error means that the output is incomplete.
    if (listing_done &&
        (originals != recording.original_chunks || translations != recording.translation_chunks)) {
      co_return std::unexpected(ErrorKind::Server);
    }
  }

  // Compares against the copy taken at the start. This comes after all lines were appended, so
  // successful writes alone do not make the export valid.
  auto same = co_await sender_client::confirm_text_export_source(job.client, job.event_id, recording);
  if (!same) co_return std::unexpected(same.error());
  co_return true;
}

boost::asio::awaitable<std::expected<bool, ErrorKind>> export_timeline(const ExportJob& job,
                                                                       const TimelineTarget& target) {
  const core::Uuid recording_id = target.text_recording_id;
  auto found = co_await closed_recording(job, recording_id);
  if (!found) co_return std::unexpected(found.error());
  const protocol::TextRecording recording = std::move(*found);
  // Without a segment count, a given row count is a contradiction and thus a server error; if both
  // are missing, there is no timeline.
  if (!recording.timeline_segments) {
    co_return std::unexpected(recording.timeline_rows ? ErrorKind::Server : ErrorKind::NotFound);
  }
  // There must be at least as many rows as segments: 3 segments with 2 rows are refused.
  if (!recording.timeline_rows || *recording.timeline_segments < 0 ||
      *recording.timeline_rows < *recording.timeline_segments) {
    co_return std::unexpected(ErrorKind::Server);
  }
  if (*recording.timeline_segments == 0) co_return std::unexpected(ErrorKind::NotFound);
  const std::int64_t expected_lines = *recording.timeline_segments;

  if (archive_save_cancelled(job.status)) co_return false;
  const auto started = job.clock.now();
  std::string buffer;
  std::int64_t lines = 0;
  std::uint64_t written = 0;
  bool cancelled = false;
  std::optional<ErrorKind> failure;
  // Keeps the reason outside the sink, so that it can be returned later in place of whatever error
  // the stopped download reports.
  auto fail = [&](ErrorKind kind) -> sender_client::ApiResult<void> {
    failure = kind;
    return std::unexpected(kind);
  };
  // Pieces may end anywhere, so the sink writes complete lines only and keeps the rest in buffer.
  // From {"a":1}, LF and {"b the first 8 bytes are written and 3 wait for the next piece. It
  // captures locals by reference, which works because they live in the coroutine until the
  // download has ended.
  sender_client::ChunkSink sink = [&](std::string_view piece,
                                      const sender_client::StreamProgress&) -> sender_client::ApiResult<void> {
    if (job.clock.now() - started > kExportTimeBudget) return fail(ErrorKind::Network);
    buffer.append(piece);
    const std::size_t last_lf = buffer.rfind('\n');
    if (last_lf == std::string::npos) {
      // Without any LF the buffer is a single unfinished line, so the line limit applies to it
      // directly. Exactly 65,536 bytes are still accepted, since the LF itself does not count.
      if (buffer.size() > kMaxTimelineLine) return fail(ErrorKind::Server);
      return {};
    }
    const std::string_view complete(buffer.data(), last_lf + 1);
    if (buffer.size() - complete.size() > kMaxTimelineLine) return fail(ErrorKind::Server);
    // Every line in this batch is checked before any of it is written, so one bad line keeps the
    // whole batch out of the output.
    std::string_view rest = complete;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      if (!timeline_line_ok(rest.substr(0, lf))) return fail(ErrorKind::Server);
      if (++lines > expected_lines) return fail(ErrorKind::Server);
      rest.remove_prefix(lf + 1);
    }
    if (archive_save_cancelled(job.status)) {
      cancelled = true;
      // Invalid only stops the download; the caller sees false, because cancelled is checked first
      // below.
      return std::unexpected(ErrorKind::Invalid);
    }
    if (auto appended = job.output.append(complete); !appended) return fail(appended.error());
    written += complete.size();
    // The view named complete points into buffer, so erasing has to wait until it has been
    // appended and counted.
    buffer.erase(0, complete.size());
    set_archive_save_progress(job.status, ArchiveSavePhase::writing, written, std::nullopt);
    if (archive_save_cancelled(job.status)) {
      cancelled = true;
      return std::unexpected(ErrorKind::Invalid);
    }
    return {};
  };
  auto received = co_await sender_client::download_timeline(job.client, job.event_id, recording_id, sink);
  // The order matters: a cancel also makes the download fail, and the sink's own reason is more
  // exact than the download's error.
  if (cancelled) co_return false;
  if (failure) co_return std::unexpected(*failure);
  if (!received) co_return std::unexpected(received.error());
  // Bytes left in the buffer are a last line without LF, which was never checked or written. Too
  // few lines mean that the stream ended early, even if the download itself reported success.
  if (!buffer.empty() || lines != expected_lines) co_return std::unexpected(ErrorKind::Server);

  auto same = co_await sender_client::confirm_timeline_export_source(job.client, job.event_id, recording);
  if (!same) co_return std::unexpected(same.error());
  co_return true;
}

}  // namespace quarn::app::archive
