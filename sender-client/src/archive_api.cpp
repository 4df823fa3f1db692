/*
 * Reads an event's archive (recordings, texts, captions and media facts), manages presentation
 * jobs and streams two kinds of download. A call fills its endpoint's path pattern, sends through
 * ApiClient::send_authorized and decodes the answer, mostly under the endpoint's size limit.
 * Arguments out of range give Invalid before anything is sent, and an answer that cannot be read
 * or contradicts the request gives Server. Downloads go piece by piece to the caller's sink and
 * are never held whole. No state is kept between calls.
 */
#include "quarn/sender_client/archive_api.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/core/json/json.hpp"
#include "quarn/sender_client/caption_frame_check.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::sender_client {
namespace {

namespace json = core::json;
using protocol::CaptionFrame;
using protocol::ConfirmedText;
using protocol::InputRecordings;
using protocol::MediaAvailability;
using protocol::OutputRecording;
using protocol::PresentationJob;
using protocol::PresentationState;
using protocol::RecordingKind;
using protocol::TextRecordings;

// These words go into both the captions path and the JSON body that creates a presentation.
std::string_view kind_name(RecordingKind kind) { return kind == RecordingKind::Input ? "input" : "output"; }

// An endpoint without a time-out of its own leaves the request's default in place.
ApiRequest request_for(const Endpoint& endpoint, std::string path) {
  ApiRequest request{endpoint.method, std::move(path)};
  if (endpoint.timeout) request.timeout = *endpoint.timeout;
  return request;
}

// The endpoint's path with the given segments; the catalogue's patterns and the
// segment counts here are fixed, so a mismatch is a fault of this file.
std::optional<ApiRequest> make_request(const Endpoint& endpoint, std::initializer_list<std::string_view> segments) {
  // The segments are only views, so callers keep the texts in named strings until this returns.
  // Callers report none as Invalid and send nothing.
  auto path = fill_path(endpoint.path, segments);
  if (!path) return std::nullopt;
  return request_for(endpoint, std::move(*path));
}

// Send, read at most the endpoint's limit, decode one T.
template <class T>
asio::awaitable<ApiResult<T>> limited_exchange(const ApiClient& client, const ApiRequest& request,
                                               std::size_t limit) {
  // The request is held by reference across the waits, so it must live in the caller until the
  // result is there. A body that is not a T is a server fault.
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto body = co_await read_body_limited(*answer, limit);
  if (!body) co_return std::unexpected(body.error());
  auto record = json::read<T>(*body);
  if (!record) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*record);
}

// For the two recording lists, which are read without passing an endpoint limit; status and body
// are left to read_json_response.
template <class T>
asio::awaitable<ApiResult<T>> whole_exchange(const ApiClient& client, const ApiRequest& request) {
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto record = co_await read_json_response<T>(*answer);
  co_return record;
}

// Checks that a page can be used for paging: no more tracks than asked for, ids strictly rising
// from the cursor, and no negative counts. With page size 2, three tracks are refused.
bool page_is_consistent(const TextRecordings& page, std::uint32_t page_size, const std::optional<core::Uuid>& after) {
  if (page.tracks.size() > page_size) return false;
  // The next page starts after the last track of this one, so an empty page that promises more
  // would leave the caller without a new cursor.
  if (page.has_more && page.tracks.empty()) return false;
  // Uuid orders by its 16 bytes as unsigned values, the order of the lower-case text.
  std::optional<core::Uuid> previous = after;
  // After cursor A the ids B, C pass, while B, B or another A fail. A repeated or earlier id could
  // send a paging caller round in circles.
  for (const protocol::TextRecording& track : page.tracks) {
    if (previous && !(track.id > *previous)) return false;
    if (track.original_chunks < 0 || track.translation_chunks < 0) return false;
    previous = track.id;
  }
  return true;
}

// Keeps a job for another recording from being taken as the answer to this request.
bool job_is_for(const PresentationJob& job, RecordingKind kind, core::Uuid track_id) {
  return job.kind == kind && job.track_id == track_id;
}

// The checks shared by both streamed downloads; `exact_length` also demands a declared
// length and exactly that many bytes.
struct StreamRules {
  std::string_view content_type;
  // Limits the declared length, or the bytes received when none was declared.
  std::uint64_t max_length;
  // Compared with the declared length only.
  std::uint64_t min_length;
  bool exact_length;
  std::chrono::milliseconds piece_timeout;
};

// Judges an answer by its head, before the sink sees a byte. send_authorized lets any 2xx through,
// but a 204 or 206 does not carry the whole document, so only 200 passes. The content type must
// appear once and match exactly, without parameters. An encoded body is refused, because its bytes
// would not be the document itself.
bool head_acceptable(const HttpResponse& answer, const StreamRules& rules) {
  if (answer.status() != 200) return false;
  auto types = answer.headers().find_all("Content-Type");
  if (types.size() != 1 || types.front() != rules.content_type) return false;
  if (answer.headers().contains("Content-Encoding")) return false;
  std::optional<std::uint64_t> declared = answer.content_length();
  if (rules.exact_length && !declared) return false;
  if (declared && (*declared > rules.max_length || *declared < rules.min_length)) return false;
  return true;
}

// The request's time-out bounds the answer's head and each piece its own wait. The
// transfer as a whole is the caller's to bound (its sink sees every piece): the archive
// exports give each download a budget on their own clock.
asio::awaitable<ApiResult<std::uint64_t>> stream_body(const ApiClient& client, const ApiRequest& request,
                                                      const StreamRules& rules, const ChunkSink& sink) {
  // An error from here on can come after some pieces have reached the sink, so the caller must
  // discard what it has written when the result is an error.
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  HttpResponse& http = answer->http;
  if (!head_acceptable(http, rules)) co_return std::unexpected(ErrorKind::Server);
  StreamProgress progress{0, http.content_length()};
  while (true) {
    auto piece = co_await http.read_piece(rules.piece_timeout);
    if (!piece) co_return std::unexpected(ErrorKind::Network);
    // An empty optional marks the end of the body; an empty string would be a piece of length
    // zero.
    if (!*piece) break;
    const std::string& bytes = **piece;
    if (bytes.size() > kMaxDownloadPiece) co_return std::unexpected(ErrorKind::Server);
    // With 1000 bytes declared and 900 received there is room for 100, so a piece of 101 is
    // refused before the sink gets it. As `received` never passes its bound, the unsigned
    // subtraction cannot wrap.
    const std::uint64_t room =
        progress.declared ? *progress.declared - progress.received : rules.max_length - progress.received;
    if (bytes.size() > room) co_return std::unexpected(ErrorKind::Server);
    // Counted before the sink is called, so the progress it sees includes the piece in its hands.
    progress.received += bytes.size();
    // The sink can stop the transfer, for example when its time budget is used up; its error is
    // returned unchanged.
    auto written = sink(bytes, progress);
    if (!written) co_return std::unexpected(written.error());
  }
  // A body that ends early is refused: 999 bytes of a declared 1000 are not a complete download.
  if (progress.declared && progress.received != *progress.declared) co_return std::unexpected(ErrorKind::Server);
  co_return progress.received;
}

}  // namespace

// Builds the query part as one text: page size 1 after 41 gives "?limit=1&after=41", and without a
// cursor "?limit=1". A cursor of 0 is valid and is not the same as none. The limits are checked
// here, so a bad value never reaches the server.
ApiResult<std::string> paging_query(std::optional<std::int64_t> after, std::uint32_t page_size) {
  if (page_size < 1 || page_size > kMaxPageSize) return std::unexpected(ErrorKind::Invalid);
  if (after && *after < 0) return std::unexpected(ErrorKind::Invalid);
  if (after) return fmt::format("?limit={}&after={}", page_size, *after);
  return fmt::format("?limit={}", page_size);
}

// Checks that a job's numbers agree with one another and with its state; whether it is the job
// that was asked for is left to the callers. The range excludes its end, so samples 100 to 400
// make a total of 300, and an empty range is refused.
bool check_presentation_job(const PresentationJob& job) {
  if (job.first_sample < 0 || job.end_sample <= job.first_sample) return false;
  // end > first >= 0, so the difference cannot overflow.
  const std::int64_t total = job.end_sample - job.first_sample;
  if (total > kMaxPresentationSamples) return false;
  if (job.channels != 1 && job.channels != 2) return false;
  if (job.processed_samples < 0 || job.processed_samples > total) return false;
  switch (job.state) {
    case PresentationState::Ready:
      // A finished job has processed its whole range and carries both results: for a total of 300,
      // processed is 300 and the gap is 0 to 300. The optionals are tested for presence first, so
      // a gap of 0 counts as given.
      return job.processed_samples == total && job.gap_samples && *job.gap_samples >= 0 &&
             *job.gap_samples <= total && job.part_count && *job.part_count >= 1 &&
             *job.part_count <= kMaxPresentationParts && !job.error;
    // A failed job must say why and must not carry results; one still waiting or running has
    // neither error nor results.
    case PresentationState::Failed: return job.error && !job.gap_samples && !job.part_count;
    case PresentationState::Queued:
    case PresentationState::Processing: return !job.error && !job.gap_samples && !job.part_count;
  }
  // Reached only by a state outside the enumeration, which is refused.
  return false;
}

// Shared by creating and polling a job. It only decodes, so the callers still have to run
// check_presentation_job on the result.
asio::awaitable<ApiResult<PresentationJob>> read_presentation_job_response(ApiResponse& answer, std::size_t limit) {
  auto body = co_await read_body_limited(answer, limit);
  if (!body) co_return std::unexpected(body.error());
  auto job = protocol::read_presentation_job(*body);
  if (!job) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*job);
}

asio::awaitable<ApiResult<InputRecordings>> list_input_recordings(const ApiClient& client, core::Uuid event_id) {
  // Named, because the request is built from a view of this text.
  std::string event = event_id.to_string();
  auto request = make_request(endpoints::kInputRecordings, {event});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto listing = co_await whole_exchange<InputRecordings>(client, *request);
  co_return listing;
}

asio::awaitable<ApiResult<std::vector<OutputRecording>>> list_output_recordings(const ApiClient& client,
                                                                                core::Uuid event_id) {
  std::string event = event_id.to_string();
  auto request = make_request(endpoints::kOutputRecordings, {event});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto listing = co_await whole_exchange<std::vector<OutputRecording>>(client, *request);
  co_return listing;
}

// Asks for both lists at once and keeps the two results apart, so a failure on one side does not
// hide the other. The copies of the client share one session lock, so the requests themselves go
// out in turn and only the reading of the bodies can overlap.
asio::awaitable<EventRecordings> list_event_recordings(const ApiClient& client, core::Uuid event_id) {
  auto executor = co_await asio::this_coro::executor;
  // Each task owns copies of the client and the id, so neither depends on this frame's parameters.
  auto input_task = [client, event_id]() -> asio::awaitable<ApiResult<InputRecordings>> {
    auto listing = co_await list_input_recordings(client, event_id);
    co_return listing;
  };
  auto output_task = [client, event_id]() -> asio::awaitable<ApiResult<std::vector<OutputRecording>>> {
    auto listing = co_await list_output_recordings(client, event_id);
    co_return listing;
  };
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, input_task, asio::deferred),
                                                       asio::co_spawn(executor, output_task, asio::deferred));
  // Waits for both tasks; a failed one does not cancel the other.
  auto results = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // The group returns the completion order first, then an exception pointer and a result for each
  // task, in the order they were passed in.
  auto& [order, input_error, input, output_error, output] = results;
  (void)order;
  EventRecordings out{std::move(input), std::move(output)};
  // Neither task throws; should one, its side is a failed answer, not a crash.
  if (input_error) out.input = std::unexpected(ErrorKind::Server);
  if (output_error) out.output = std::unexpected(ErrorKind::Server);
  co_return out;
}

// Fetches one page of text recordings. To go on, the caller passes the last track's id as `after`;
// the page is checked against that same cursor, so the ids keep rising from page to page.
asio::awaitable<ApiResult<TextRecordings>> list_text_recordings(const ApiClient& client, core::Uuid event_id,
                                                                std::uint32_t page_size,
                                                                std::optional<core::Uuid> after) {
  if (page_size < 1 || page_size > kMaxPageSize) co_return std::unexpected(ErrorKind::Invalid);
  std::string event = event_id.to_string();
  std::string limit = fmt::format("{}", page_size);
  // On the first page the cursor is an empty text but is still passed, because the path pattern
  // takes three segments.
  std::string cursor = after ? fmt::format("&after={}", *after) : std::string();
  auto request = make_request(endpoints::kTextRecordings, {event, limit, cursor});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto page = co_await limited_exchange<TextRecordings>(client, *request, endpoints::kTextRecordings.limit);
  if (!page) co_return std::unexpected(page.error());
  if (!page_is_consistent(*page, page_size, after)) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*page);
}

// The cursor is a number here, not an id. paging_query checks both arguments and its text fills a
// single segment of the path.
asio::awaitable<ApiResult<std::vector<ConfirmedText>>> get_text_chunks(const ApiClient& client, core::Uuid event_id,
                                                                       core::Uuid text_recording_id,
                                                                       std::optional<std::int64_t> after,
                                                                       std::uint32_t page_size) {
  auto query = paging_query(after, page_size);
  if (!query) co_return std::unexpected(query.error());
  std::string event = event_id.to_string();
  std::string recording = text_recording_id.to_string();
  auto request = make_request(endpoints::kTextChunks, {event, recording, *query});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto chunks =
      co_await limited_exchange<std::vector<ConfirmedText>>(client, *request, endpoints::kTextChunks.limit);
  co_return chunks;
}

asio::awaitable<ApiResult<MediaAvailability>> get_archive_media(const ApiClient& client, core::Uuid event_id) {
  std::string event = event_id.to_string();
  auto request = make_request(endpoints::kArchiveMedia, {event});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto media = co_await limited_exchange<MediaAvailability>(client, *request, endpoints::kArchiveMedia.limit);
  if (!media) co_return std::unexpected(media.error());
  // Only version 1 is understood. Another version is a readable answer with a meaning unknown
  // here, so it gets its own kind and not Server.
  if (media->version != 1) co_return std::unexpected(ErrorKind::ServerUpdateRequired);
  co_return std::move(*media);
}

asio::awaitable<ApiResult<CaptionFrame>> get_recording_captions(const ApiClient& client, core::Uuid event_id,
                                                                RecordingKind kind, core::Uuid track_id,
                                                                std::uint64_t at_sample) {
  // The last caption sample itself is still allowed.
  if (at_sample > kLastCaptionSample) co_return std::unexpected(ErrorKind::Invalid);
  std::string event = event_id.to_string();
  std::string track = track_id.to_string();
  std::string position = fmt::format("{}", at_sample);
  auto request = make_request(endpoints::kRecordingCaptions, {event, kind_name(kind), track, position});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto frame = co_await limited_exchange<CaptionFrame>(client, *request, endpoints::kRecordingCaptions.limit);
  if (!frame) co_return std::unexpected(frame.error());
  // The frame is checked against the position that was asked for; the last argument says whether
  // the track is an input recording.
  if (!validate_caption_frame(*frame, at_sample, kind == RecordingKind::Input)) {
    co_return std::unexpected(ErrorKind::Server);
  }
  co_return std::move(*frame);
}

// Asks the server for a presentation of one recording and returns the job in whatever state it is,
// which may already be Ready. The answer must be consistent and name the same kind and track.
asio::awaitable<ApiResult<PresentationJob>> create_presentation(const ApiClient& client, core::Uuid event_id,
                                                                RecordingKind kind, core::Uuid track_id) {
  std::string event = event_id.to_string();
  auto request = make_request(endpoints::kCreatePresentation, {event});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  json::Object body;
  body.emplace("kind", kind_name(kind));
  body.emplace("track_id", track_id.to_string());
  request->body = json::Value(std::move(body));
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto job = co_await read_presentation_job_response(*answer, endpoints::kCreatePresentation.limit);
  if (!job) co_return std::unexpected(job.error());
  if (!check_presentation_job(*job) || !job_is_for(*job, kind, track_id)) {
    co_return std::unexpected(ErrorKind::Server);
  }
  co_return std::move(*job);
}

// Reads a job's current state, for callers that poll it. Only the id can be compared with the
// request, since kind and track are not known here.
asio::awaitable<ApiResult<PresentationJob>> get_presentation(const ApiClient& client, core::Uuid event_id,
                                                             core::Uuid presentation_id) {
  std::string event = event_id.to_string();
  std::string presentation = presentation_id.to_string();
  auto request = make_request(endpoints::kPresentation, {event, presentation});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto job = co_await read_presentation_job_response(*answer, endpoints::kPresentation.limit);
  if (!job) co_return std::unexpected(job.error());
  if (!check_presentation_job(*job) || job->id != presentation_id) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*job);
}

// Success depends on the status alone; the answer's body is not read.
asio::awaitable<ApiResult<void>> delete_presentation(const ApiClient& client, core::Uuid event_id,
                                                     core::Uuid presentation_id) {
  std::string event = event_id.to_string();
  std::string presentation = presentation_id.to_string();
  auto request = make_request(endpoints::kDeletePresentation, {event, presentation});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  // Any 2xx releases the job; servers answer 200, 202 or 204 alike.
  if (auto kind = error_for_status(answer->http.status())) co_return std::unexpected(*kind);
  co_return ApiResult<void>{};
}

// Streams the timeline to the sink and returns the number of bytes delivered.
asio::awaitable<ApiResult<std::uint64_t>> download_timeline(const ApiClient& client, core::Uuid event_id,
                                                            core::Uuid text_recording_id, const ChunkSink& sink) {
  std::string event = event_id.to_string();
  std::string recording = text_recording_id.to_string();
  auto request = make_request(endpoints::kTimeline, {event, recording});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  // The timeline may come without a declared length and may be empty. The endpoint's limit then
  // bounds the bytes as they arrive.
  const StreamRules rules{kTimelineContentType, endpoints::kTimeline.limit, 0, false,
                          endpoints::kTimelinePieceTimeout};
  auto received = co_await stream_body(client, *request, rules, sink);
  co_return received;
}

// Streams a finished presentation's audio to the sink and returns its length in bytes.
asio::awaitable<ApiResult<std::uint64_t>> download_presentation_mp3(const ApiClient& client, core::Uuid event_id,
                                                                    core::Uuid presentation_id,
                                                                    const ChunkSink& sink) {
  std::string event = event_id.to_string();
  std::string presentation = presentation_id.to_string();
  auto request = make_request(endpoints::kPresentationMp3, {event, presentation});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  // Here a declared length is required, at or above the minimum, so that a transfer cut short is
  // noticed by the count at the end.
  const StreamRules rules{kMp3ContentType, endpoints::kPresentationMp3.limit,
                          endpoints::kPresentationMp3MinimumLength, true, endpoints::kPresentationMp3PieceTimeout};
  auto received = co_await stream_body(client, *request, rules, sink);
  co_return received;
}

}  // namespace quarn::sender_client
