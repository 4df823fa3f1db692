// The transport task of the archive player. It holds the player's lock only to copy a
// few fields or to move one block into the ring, never across a request, a wait or the
// decoding, and it compares seek generation and write position after every download,
// so a seek or stop made meanwhile wins.

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/app/archive/player_transport.hpp"
#include "quarn/app/archive/track_lookup.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/protocol/recordings.hpp"
#include "quarn/sender_client/archive_api.hpp"

namespace quarn::app::archive {

namespace asio = boost::asio;
using core::ErrorKind;
using std::chrono::steady_clock;
using Step = std::expected<void, ErrorKind>;

namespace {

// How long the loop sleeps when a pass finds nothing to add. A resume or a seek is noticed only
// after this wait, so a larger value delays the first new block by as much.
constexpr auto kPassWait = std::chrono::milliseconds(20);
// A recheck falls due after 2 s while a refreshed deadline reaches at most 3 s ahead, which leaves
// about 1 s for the recheck's own requests. At 3 s or more the deadline would run out before it
// could be renewed.
constexpr auto kCheckEvery = std::chrono::seconds(2);
constexpr auto kDeadlineAhead = std::chrono::seconds(3);
constexpr auto kRequestTimeout = std::chrono::seconds(15);
// Bounds the body of one page only; the length of the whole list is bounded in
// append_segment_page.
constexpr std::size_t kSegmentListLimit = 1024 * 1024;

// The duration is in the player's clock time. real_wait converts it for the timer, so that waits
// and the deadline follow the same clock.
asio::awaitable<void> wait_for(const PlayerClock& clock, steady_clock::duration clock_time) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(clock.real_wait(clock_time));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::expected<std::vector<SegmentSpan>, ErrorKind>> fetch_segment_page(
    const TransportInputs& inputs, std::optional<std::int64_t> cursor) {
  auto query = sender_client::paging_query(cursor, kSegmentPageSize);
  if (!query) co_return std::unexpected(query.error());
  const bool input = inputs.track.kind == protocol::RecordingKind::Input;
  sender_client::ApiRequest request;
  request.path = fmt::format("events/{}/{}/{}/segments{}", inputs.broadcast_id.to_string(),
                             input ? "input-recordings" : "output-recordings", inputs.track.track_id.to_string(),
                             *query);
  request.timeout = kRequestTimeout;
  auto answer = co_await inputs.client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto body = co_await sender_client::read_body_limited(*answer, kSegmentListLimit);
  if (!body) co_return std::unexpected(body.error());
  std::vector<SegmentSpan> page;
  if (input) {
    auto read = protocol::read_input_audio_segments(*body);
    // A body that cannot be read counts as a server error, while errors of the request itself pass
    // through with their own kind.
    if (!read) co_return std::unexpected(ErrorKind::Server);
    for (const auto& s : *read) page.push_back({s.start_sample, s.end_sample});
  } else {
    auto read = protocol::read_output_audio_segments(*body);
    if (!read) co_return std::unexpected(ErrorKind::Server);
    for (const auto& s : *read) page.push_back({s.start_sample, s.end_sample});
  }
  co_return page;
}

asio::awaitable<std::expected<std::vector<SegmentSpan>, ErrorKind>> load_segment_list(const TransportInputs& inputs,
                                                                                      const RecordedTrack& track) {
  std::vector<SegmentSpan> list;
  std::optional<std::int64_t> cursor;
  // Pages are fetched until one comes back short. When the segments fill the last page exactly,
  // one more request is made and its empty page ends the loop. A server that repeats a page cannot
  // keep the loop going, because append_segment_page refuses a segment that starts before the
  // previous one ended.
  while (true) {
    auto page = co_await fetch_segment_page(inputs, cursor);
    if (!page) co_return std::unexpected(page.error());
    auto appended = append_segment_page(list, *page, track.first_sample, track.end_sample);
    if (!appended) co_return std::unexpected(appended.error());
    if (page->size() != kSegmentPageSize) co_return list;
    // Only a full page gets here and it has just been appended, so list.back() exists and is the
    // last segment of that page.
    cursor = list.back().start_sample;
  }
}

// Downloads one segment and returns its frames from `write_position` on.
asio::awaitable<std::expected<std::vector<StereoFrame>, ErrorKind>> download_segment(const TransportInputs& inputs,
                                                                                     const SegmentSpan& segment,
                                                                                     std::uint16_t channels,
                                                                                     std::int64_t write_position) {
  auto path = segment_audio_path(inputs.broadcast_id, inputs.track, segment.start_sample);
  if (!path) co_return std::unexpected(path.error());
  sender_client::ApiRequest request;
  request.path = std::move(*path);
  request.timeout = kRequestTimeout;
  auto answer = co_await inputs.client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  // The client has mapped an error status to its kind already; of a successful answer
  // only a WAV file is taken.
  const auto type = answer->http.headers().find("Content-Type");
  // The value must match exactly; even an added parameter after the type would be refused.
  if (!type || *type != "audio/wav") co_return std::unexpected(ErrorKind::Server);
  auto body = co_await sender_client::read_body_limited(*answer, kSegmentAudioLimit);
  if (!body) co_return std::unexpected(body.error());
  // This early look separates an answer that is no WAV file at all (Server) from a WAV file of the
  // wrong shape, which parse_segment_wav reports as AudioFormat. The length test must come first,
  // since compare throws when its offset lies past the end.
  if (body->size() < kWavHeaderBytes || body->compare(0, 4, "RIFF") != 0 || body->compare(8, 4, "WAVE") != 0) {
    co_return std::unexpected(ErrorKind::Server);
  }
  const auto frames = static_cast<std::size_t>(segment.end_sample - segment.start_sample);
  auto decoded = parse_segment_wav(*body, channels, frames);
  if (!decoded) co_return std::unexpected(decoded.error());
  // Needs start_sample <= write_position < end_sample, which the loop's choice of segment ensures.
  // After a seek to 100,000 inside a segment from 96,000 to 192,000, the first 4,000 frames go and
  // 92,000 remain.
  decoded->erase(decoded->begin(), decoded->begin() + (write_position - segment.start_sample));
  co_return std::move(*decoded);
}

// What the loop reads under the lock at the start of a pass.
struct PassView {
  std::size_t frames = 0;
  std::uint64_t seek_generation = 0;
  std::int64_t write_position = 0;
  bool paused = false;
  bool over = false;  // stopped, or a failure is already stored
};

PassView read_pass(ArchivePlayerState& state) {
  std::lock_guard lock(state.mutex);
  PassView view;
  view.frames = state.ring.size();
  view.seek_generation = state.seek_generation;
  // The ring holds the frames that follow the playing position, so the next frame to fetch is
  // their sum: position 48,000 with 9,600 buffered frames gives 57,600. Whoever takes frames out
  // must advance position by the same number, or append_block will report a broken timeline.
  view.write_position = state.position + static_cast<std::int64_t>(view.frames);
  view.paused = state.paused;
  view.over = state.stopped || state.error.has_value();
  return view;
}

// Dropped means a seek made the block useless and the loop should go on with a fresh view; over
// means the task should end without an error of its own.
enum class Appended { added, dropped, over };

std::expected<Appended, ErrorKind> append_block(ArchivePlayerState& state, const PassView& pass,
                                                const std::vector<StereoFrame>& block) {
  std::lock_guard lock(state.mutex);
  // Stop and stored failures are tested before the seek generation, so that a stopped player ends
  // the loop instead of starting another pass.
  if (state.stopped || state.error) return Appended::over;
  if (state.seek_generation != pass.seek_generation) return Appended::dropped;
  // With an unchanged generation the write position must still be the one the block was made for.
  // A difference would put the audio at the wrong sample, so it is an error and not a reason to
  // retry.
  if (state.position + static_cast<std::int64_t>(state.ring.size()) != pass.write_position) {
    return std::unexpected(ErrorKind::AudioTimeline);
  }
  if (!state.ring.append(block.data(), block.size())) return std::unexpected(ErrorKind::AudioTimeline);
  return Appended::added;
}

// Renews the deadline first and then reads the track again. The segment list was checked against
// the first record, so any difference in the record ends playback with Conflict.
asio::awaitable<Step> recheck(const TransportInputs& inputs, ArchivePlayerState& state,
                              const core::json::Value& record) {
  auto checked = co_await refresh_playback_deadline(inputs, state);
  if (!checked) co_return checked;
  auto again = co_await find_recorded_track(inputs.client, inputs.broadcast_id, inputs.track);
  if (!again) co_return std::unexpected(again.error());
  if (again->record != record) co_return std::unexpected(ErrorKind::Conflict);
  co_return Step{};
}

// The transport's whole work; its failure is recorded by the caller.
asio::awaitable<Step> transport(const TransportInputs& inputs, ArchivePlayerState& state) {
  auto checked = co_await refresh_playback_deadline(inputs, state);
  if (!checked) co_return checked;
  auto track = co_await find_recorded_track(inputs.client, inputs.broadcast_id, inputs.track);
  if (!track) co_return std::unexpected(track.error());
  auto list = co_await load_segment_list(inputs, *track);
  if (!list) co_return std::unexpected(list.error());
  if (list->empty()) co_return std::unexpected(ErrorKind::Conflict);
  auto matches = check_segments_against_record(*list, track->record, inputs.track.kind, track->first_sample);
  if (!matches) co_return matches;
  // The record is read before and after the list is loaded. Only if both readings are equal can
  // the list be taken to belong to that record.
  auto again = co_await find_recorded_track(inputs.client, inputs.broadcast_id, inputs.track);
  if (!again) co_return std::unexpected(again.error());
  if (again->record != track->record) co_return std::unexpected(ErrorKind::Conflict);
  if (track->channels != 1 && track->channels != 2) co_return std::unexpected(ErrorKind::AudioFormat);
  const auto channels = static_cast<std::uint16_t>(track->channels);
  const std::int64_t end = track->end_sample;
  {
    std::lock_guard lock(state.mutex);
    // The player may have been stopped during the requests above; that is a normal end, and the
    // range must not be written any more.
    if (state.stopped || state.error) co_return Step{};
    state.start_sample = track->first_sample;
    state.end_sample = end;
    state.position = track->first_sample;
  }
  const PlayerClock& clock = state.clock;
  // Set back by 3 s, more than kCheckEvery, so the first pass rechecks at once, however long
  // loading the list took.
  auto last_check = clock.now() - kDeadlineAhead;

  while (true) {
    const PassView pass = read_pass(state);
    if (pass.over) co_return Step{};
    // This stands before the pause test so that the deadline is also renewed while the player is
    // paused or the ring is full. The view may be outdated after the recheck; append_block catches
    // that.
    if (clock.now() - last_check >= kCheckEvery) {
      auto fresh = co_await recheck(inputs, state, track->record);
      if (!fresh) co_return fresh;
      last_check = clock.now();
    }
    const auto room = kRingFrames - pass.frames;
    // No block is longer than kMaxBlockFrames, so with that much room any block fits whole.
    // Reaching the end does not finish the task, because a later seek can move the write position
    // back.
    if (pass.paused || room < kMaxBlockFrames || pass.write_position >= end) {
      co_await wait_for(clock, kPassWait);
      continue;
    }

    // The list is ordered and free of overlaps, so the first segment ending after the write
    // position either contains it or is the next one after a gap.
    const auto next = std::find_if(list->begin(), list->end(),
                                   [&](const SegmentSpan& s) { return s.end_sample > pass.write_position; });
    std::vector<StereoFrame> block;
    if (next == list->end() || next->start_sample > pass.write_position) {
      const std::int64_t next_start = next == list->end() ? end : next->start_sample;
      // A gap is filled with default frames up to the next segment or the track's end, at most one
      // block per pass; a longer gap takes several passes. The length is above zero, since both
      // limits lie past the write position here.
      const std::int64_t until =
          std::min(next_start, pass.write_position + static_cast<std::int64_t>(kMaxBlockFrames));
      block.assign(static_cast<std::size_t>(until - pass.write_position), StereoFrame{});
    } else {
      auto downloaded = co_await download_segment(inputs, *next, channels, pass.write_position);
      if (!downloaded) co_return std::unexpected(downloaded.error());
      block = std::move(*downloaded);
    }
    // A dropped block needs no handling of its own: the loop starts over and reads the new write
    // position.
    auto appended = append_block(state, pass, block);
    if (!appended) co_return std::unexpected(appended.error());
    if (*appended == Appended::over) co_return Step{};
  }
}

}  // namespace

// Sets the time up to which playback is allowed, never beyond the broadcast's expiry. On any
// failure the old deadline stays as it was.
asio::awaitable<Step> refresh_playback_deadline(const TransportInputs& inputs, ArchivePlayerState& state) {
  const sender_client::AccountView view = co_await inputs.client.current_account();
  if (view.server != inputs.scope.server_key) co_return std::unexpected(ErrorKind::AccountChanged);
  auto broadcast = co_await load_archive_event(inputs.client, inputs.scope, inputs.space_id, inputs.broadcast_id);
  if (!broadcast) co_return std::unexpected(broadcast.error());
  // A broadcast without an expiry time is refused rather than played without limit.
  if (!broadcast->expires_at) co_return std::unexpected(ErrorKind::Conflict);
  const __int128 remaining_ns = broadcast->expires_at->total_nanos() - inputs.utc_now().total_nanos();
  if (remaining_ns < 0) co_return std::unexpected(ErrorKind::Conflict);
  // With 1.2 s left the deadline lies 1.2 s ahead, with ten minutes left it lies 3 s ahead. The
  // cap also makes the narrowing to 64 bits below lossless.
  const auto ahead_ns = std::min<__int128>(remaining_ns, std::chrono::nanoseconds(kDeadlineAhead).count());
  const auto ahead = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(ahead_ns)));
  std::lock_guard lock(state.mutex);
  state.deadline = state.clock.now() + ahead;
  co_return Step{};
}

// Both parameters are taken by value so that the coroutine frame owns them across every
// suspension; transport and its helpers only hold references into this frame. An outcome without
// error means the player was stopped or a failure was already stored, so nothing is recorded.
asio::awaitable<void> run_archive_transport(TransportInputs inputs, std::shared_ptr<ArchivePlayerState> state) {
  auto outcome = co_await transport(inputs, *state);
  if (!outcome) {
    std::lock_guard lock(state->mutex);
    // A failure the caption fetcher stored first stays; it is what ended playback.
    record_player_failure(*state, outcome.error());
  }
}

}  // namespace quarn::app::archive
