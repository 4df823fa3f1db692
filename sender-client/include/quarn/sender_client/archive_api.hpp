#pragma once

// The archive's server calls: the recorded input and output tracks of an event, the
// pages of its text recordings and their confirmed chunks, which archive media the
// server offers, the captions of a track at one position, the server-side MP3
// renderings ("presentations") of a track, and the two streamed downloads (a text
// recording's timeline and a rendering's MP3 file).
//
// Arguments the server would have to refuse are refused here with Invalid before
// anything is sent. Answers are read under the byte limits of the endpoint catalogue;
// pages, media availability, caption frames and presentation jobs are checked, and an
// answer that breaks a rule is Server, never passed on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/uuid.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/enums.hpp"
#include "quarn/protocol/presentation.hpp"
#include "quarn/protocol/recordings.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

inline constexpr std::uint32_t kMaxPageSize = 256;
// One sample less than 24 hours at 48 kHz: the last position a caption can be asked for.
inline constexpr std::uint64_t kLastCaptionSample = 4'147'199'999;
// 24 hours at 48 kHz: the longest rendering a presentation job may cover.
inline constexpr std::int64_t kMaxPresentationSamples = 4'147'200'000;
inline constexpr std::uint64_t kMaxPresentationParts = 20'000;

// "?limit=" with the page size, then "&after=" with the cursor when there is one.
// Invalid for a page size outside 1..256 or a negative cursor.
ApiResult<std::string> paging_query(std::optional<std::int64_t> after, std::uint32_t page_size);

// Whether a job's ranges, progress, parts and error agree with each other and its state.
bool check_presentation_job(const protocol::PresentationJob& job);

// Reads one job answer under `limit` bytes (above it Server, a failed read Network, a
// body that is not a job Server). The job itself is not checked here.
asio::awaitable<ApiResult<protocol::PresentationJob>> read_presentation_job_response(ApiResponse& answer,
                                                                                     std::size_t limit);

// The two listings, decoded but unchecked: the caller applies the listing checks.
asio::awaitable<ApiResult<protocol::InputRecordings>> list_input_recordings(const ApiClient& client,
                                                                            core::Uuid event_id);
asio::awaitable<ApiResult<std::vector<protocol::OutputRecording>>> list_output_recordings(const ApiClient& client,
                                                                                          core::Uuid event_id);

struct EventRecordings {
  ApiResult<protocol::InputRecordings> input;
  ApiResult<std::vector<protocol::OutputRecording>> output;
};
// Both listings started together and awaited together: a failure of one neither
// cancels nor hides the other.
asio::awaitable<EventRecordings> list_event_recordings(const ApiClient& client, core::Uuid event_id);

// One page of text recordings in ascending id order, after `after` when given. A page
// that breaks the paging rules (too many tracks, "has_more" without tracks, ids not
// strictly ascending above the cursor, negative chunk counters) is Server.
asio::awaitable<ApiResult<protocol::TextRecordings>> list_text_recordings(const ApiClient& client,
                                                                          core::Uuid event_id,
                                                                          std::uint32_t page_size,
                                                                          std::optional<core::Uuid> after);

// One page of a text recording's confirmed chunks, unchecked.
asio::awaitable<ApiResult<std::vector<protocol::ConfirmedText>>> get_text_chunks(
    const ApiClient& client, core::Uuid event_id, core::Uuid text_recording_id, std::optional<std::int64_t> after,
    std::uint32_t page_size);

// ServerUpdateRequired for any answer version but 1.
asio::awaitable<ApiResult<protocol::MediaAvailability>> get_archive_media(const ApiClient& client,
                                                                          core::Uuid event_id);

// The captions of a track at `at_sample` (at most kLastCaptionSample); a frame that
// validate_caption_frame refuses is Server.
asio::awaitable<ApiResult<protocol::CaptionFrame>> get_recording_captions(const ApiClient& client,
                                                                          core::Uuid event_id,
                                                                          protocol::RecordingKind kind,
                                                                          core::Uuid track_id,
                                                                          std::uint64_t at_sample);

// Asks the server to render a track as MP3; the new job must be consistent and be for
// the track asked for.
asio::awaitable<ApiResult<protocol::PresentationJob>> create_presentation(const ApiClient& client,
                                                                          core::Uuid event_id,
                                                                          protocol::RecordingKind kind,
                                                                          core::Uuid track_id);

// The job's current state; an inconsistent job, or one with another id, is Server.
asio::awaitable<ApiResult<protocol::PresentationJob>> get_presentation(const ApiClient& client,
                                                                       core::Uuid event_id,
                                                                       core::Uuid presentation_id);

// Success is 204 only; any other 2xx is Server. The answer body is not read.
asio::awaitable<ApiResult<void>> delete_presentation(const ApiClient& client, core::Uuid event_id,
                                                     core::Uuid presentation_id);

// ---- Streamed downloads ----------------------------------------------------------------

struct StreamProgress {
  std::uint64_t received = 0;             // bytes handed to the sink so far, this piece included
  std::optional<std::uint64_t> declared;  // the length the answer announced, if any
};

// Takes each piece of a streamed body as it arrives, so the caller can write it to a
// file at once. A failure it returns ends the download with that kind.
using ChunkSink = std::function<ApiResult<void>(std::string_view piece, const StreamProgress& progress)>;

inline constexpr std::string_view kTimelineContentType = "application/x-ndjson";
inline constexpr std::string_view kMp3ContentType = "audio/mpeg";
// A single piece larger than this is not something the server sends.
inline constexpr std::size_t kMaxDownloadPiece = 1024 * 1024;

// The timeline of a text recording as newline-delimited JSON, piece by piece: status 200
// exactly, content type exactly "application/x-ndjson", no content encoding, at most
// 128 MiB (a declared length is checked first, then the bytes as they arrive). Each
// piece must come within 60 s, else Network; the whole transfer is the caller's to
// bound. Returns the number of bytes received.
asio::awaitable<ApiResult<std::uint64_t>> download_timeline(const ApiClient& client, core::Uuid event_id,
                                                            core::Uuid text_recording_id, const ChunkSink& sink);

// The rendered MP3 of a ready job, piece by piece: status 200 exactly, content type
// exactly "audio/mpeg", no content encoding, a declared length from 4 bytes to 1 GiB,
// and exactly that many bytes. Each piece must come within 15 s, else Network; the
// whole transfer is the caller's to bound. Returns the number of bytes received.
asio::awaitable<ApiResult<std::uint64_t>> download_presentation_mp3(const ApiClient& client, core::Uuid event_id,
                                                                    core::Uuid presentation_id,
                                                                    const ChunkSink& sink);

}  // namespace quarn::sender_client
