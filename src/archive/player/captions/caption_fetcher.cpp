/*
 * Keeps the caption frame for the playing position up to date in the player's shared state. One
 * endless coroutine repeats a pass: wait, decide whether a frame is needed, fetch it from the
 * server, store the outcome. Generation counters for seeks and caption selections, copied into a
 * Decision before the fetch, let the store step drop an answer that was overtaken while under way.
 * The player's mutex and the captions' mutex are taken one after the other here, and neither is
 * held across a co_await.
 */
#include <chrono>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/archive/player_captions.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/sender_client/archive_api.hpp"

namespace quarn::app::archive {

namespace asio = boost::asio;
using core::ErrorKind;
using std::chrono::steady_clock;

namespace {

constexpr auto kPassWait = std::chrono::milliseconds(20);
constexpr auto kFreshFor = std::chrono::seconds(1);
// A failed fetch waits this long on the player's clock, instead of repeating on the next 20 ms
// pass.
constexpr auto kRetryAfter = std::chrono::seconds(1);

struct Decision {
  std::int64_t position = 0;
  std::uint64_t seek_generation = 0;
  std::uint64_t selection_generation = 0;
};

// The fetcher's own memory between passes.
struct FetcherMemory {
  std::optional<bool> availability;  // recording captions offered; none: not asked yet
  std::uint64_t availability_generation = 0;
  steady_clock::time_point next_fetch_at;
};

// These fail the whole player; other errors just show up as a caption error while the audio goes
// on.
bool ends_playback(ErrorKind kind) {
  return kind == ErrorKind::Unauthorized || kind == ErrorKind::NotFound || kind == ErrorKind::AccountChanged;
}

// Steps 2 and 3 of a pass: whether to fetch, and for what.
std::optional<Decision> decide(ArchivePlayerState& state, FetcherMemory& memory) {
  Decision decision;
  bool active = false;
  {
    std::lock_guard lock(state.mutex);
    decision.position = state.position;
    decision.seek_generation = state.seek_generation;
    active = captions_active(state, state.clock.now());
  }
  CaptionFetchState& captions = state.captions;
  std::lock_guard lock(captions.mutex);
  const auto now = state.clock.now();
  if (!active || !captions.enabled) return std::nullopt;
  // A new selection drops the old answer together with its retry wait, so the user's change takes
  // effect on this pass.
  if (memory.availability && memory.availability_generation != captions.selection_generation) {
    memory.availability.reset();
    memory.next_fetch_at = now;
  }
  // Nothing to do while a fresh frame from this seek covers the position. The end is exclusive: a
  // frame from 1000 to 2000 serves 1999, and at 2000 a new one is needed.
  if (captions.fetched_for_seek == decision.seek_generation && now < captions.valid_until && captions.frame &&
      captions.frame->at_sample <= decision.position && decision.position < captions.frame->until_sample) {
    return std::nullopt;
  }
  if (now < memory.next_fetch_at) return std::nullopt;
  decision.selection_generation = captions.selection_generation;
  return decision;
}

asio::awaitable<std::expected<protocol::CaptionFrame, ErrorKind>> fetch(const CaptionFetcherInputs& inputs,
                                                                        FetcherMemory& memory,
                                                                        const Decision& decision) {
  const sender_client::AccountView view = co_await inputs.client.current_account();
  if (view.server != inputs.scope.server_key) co_return std::unexpected(ErrorKind::AccountChanged);
  if (!memory.availability) {
    auto broadcast = co_await load_archive_event(inputs.client, inputs.scope, inputs.space_id, inputs.broadcast_id);
    if (!broadcast) co_return std::unexpected(broadcast.error());
    auto media = co_await sender_client::get_archive_media(inputs.client, inputs.broadcast_id);
    // A server without archive media answers NotFound: it has no recording captions
    // either, which must not end playback.
    if (!media && media.error() != ErrorKind::NotFound) co_return std::unexpected(media.error());
    memory.availability = media && media->recording_captions;
    // The generation from the decision, not the present one: if the selection changed during the
    // awaits, decide() discards this answer.
    memory.availability_generation = decision.selection_generation;
  }
  if (!*memory.availability) co_return std::unexpected(ErrorKind::AudioUnavailable);
  if (decision.position < 0) co_return std::unexpected(ErrorKind::Invalid);
  auto frame = co_await sender_client::get_recording_captions(inputs.client, inputs.broadcast_id, inputs.track.kind,
                                                              inputs.track.track_id,
                                                              static_cast<std::uint64_t>(decision.position));
  co_return frame;
}

void store(ArchivePlayerState& state, FetcherMemory& memory, const Decision& decision,
           std::expected<protocol::CaptionFrame, ErrorKind> result) {
  std::int64_t position = 0;
  std::uint64_t seek_generation = 0;
  bool live = false;
  {
    std::lock_guard lock(state.mutex);
    position = state.position;
    seek_generation = state.seek_generation;
    live = !state.stopped && !state.error;
  }
  std::optional<ErrorKind> failure;
  {
    CaptionFetchState& captions = state.captions;
    std::lock_guard lock(captions.mutex);
    // If a seek during the fetch raised the generation from 3 to 4, an answer decided under 3 is
    // dropped, errors included.
    if (!captions.enabled || captions.selection_generation != decision.selection_generation ||
        seek_generation != decision.seek_generation || !live) {
      return;
    }
    // caption_status() compares this with the current seek, so a frame stored just as another seek
    // comes in isn't shown.
    captions.fetched_for_seek = seek_generation;
    const auto now = state.clock.now();
    if (!result) {
      captions.frame.reset();
      captions.error = result.error();
      memory.next_fetch_at = now + kRetryAfter;
      failure = result.error();
    } else if (result->at_sample <= position && position < result->until_sample) {
      // Shared and const, so status snapshots can hold the frame while this replaces it. A frame
      // that misses the present position is not kept, and next_fetch_at stays as it was, so the
      // next pass can ask again.
      captions.frame = std::make_shared<const protocol::CaptionFrame>(std::move(*result));
      captions.valid_until = now + kFreshFor;
      captions.error.reset();
    }
  }
  // Done after the captions' mutex is released: read_player_status takes the player's mutex first
  // and then the captions' one, so nesting them the other way round could deadlock.
  if (failure && ends_playback(*failure)) {
    std::lock_guard lock(state.mutex);
    record_player_failure(state, *failure);
  }
}

asio::awaitable<void> wait_pass(const PlayerClock& clock) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(clock.real_wait(kPassWait));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> run_caption_fetcher(CaptionFetcherInputs inputs, std::shared_ptr<ArchivePlayerState> state) {
  FetcherMemory memory;
  memory.next_fetch_at = state->clock.now();
  while (true) {
    co_await wait_pass(state->clock);
    const std::optional<Decision> decision = decide(*state, memory);
    if (!decision) continue;
    auto result = co_await fetch(inputs, memory, *decision);
    store(*state, memory, *decision, std::move(result));
  }
}

}  // namespace quarn::app::archive
