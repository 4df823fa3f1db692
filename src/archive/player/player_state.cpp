/*
 * Holds the rules of the player's shared state: its scaled clock, the frame ring, the commands and
 * the status. control_archive_player locks the state and applies one command; read_player_status
 * locks it and works out the phase, which isn't stored but follows from the fields. The other
 * functions that take the state expect the caller to hold its mutex. The captions have a mutex of
 * their own, which is taken second when both are needed.
 */
#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/archive/player.hpp"

namespace quarn::app::archive {

using core::ErrorKind;
using std::chrono::steady_clock;

// Stretches the time since origin by scale: at scale 10, 2 real seconds after origin read as 20.
steady_clock::time_point PlayerClock::now() const {
  const auto real = steady_clock::now() - origin;
  if (scale == 1.0) return steady_clock::now();
  return origin + std::chrono::duration_cast<steady_clock::duration>(real * scale);
}

// The inverse of now(): at scale 10, a wait of 20 ms on this clock takes 2 real ms. The test for
// zero or less keeps the division from giving an endless or negative wait.
steady_clock::duration PlayerClock::real_wait(steady_clock::duration clock_time) const {
  if (scale <= 0.0 || scale == 1.0) return clock_time;
  return std::chrono::duration_cast<steady_clock::duration>(clock_time / scale);
}

void FrameRing::pop_front() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % frames_.size();
  --size_;
}

// All or nothing: a block larger than the free space is refused and the ring stays as it was.
// Indexes wrap, so with 8 slots, head 6 and size 1, two frames go to slots 7 and 0.
bool FrameRing::append(const StereoFrame* block, std::size_t count) {
  if (count > frames_.size() - size_) return false;
  for (std::size_t i = 0; i < count; ++i) frames_[(head_ + size_ + i) % frames_.size()] = block[i];
  size_ += count;
  return true;
}

// The deadline starts at the present, so nothing sounds and no captions are fetched until it is
// moved forward.
ArchivePlayerState::ArchivePlayerState(PlayerClock player_clock) : clock(player_clock), deadline(clock.now()) {
  captions.valid_until = deadline;
}

void record_player_failure(ArchivePlayerState& state, ErrorKind kind) {
  state.ring.clear();
  state.paused = true;
  if (!state.error) state.error = kind;
}

namespace {

std::expected<void, ErrorKind> apply(ArchivePlayerState& state, const player_command::Pause&) {
  state.paused = true;
  return {};
}

std::expected<void, ErrorKind> apply(ArchivePlayerState& state, const player_command::Resume&) {
  if (state.stopped || state.error) return std::unexpected(ErrorKind::Conflict);
  state.paused = false;
  return {};
}

std::expected<void, ErrorKind> apply(ArchivePlayerState& state, const player_command::Seek& seek) {
  // The command carries an unsigned position; anything beyond the signed range is
  // outside every track anyway.
  if (seek.position > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(ErrorKind::Invalid);
  const auto position = static_cast<std::int64_t>(seek.position);
  // An end_sample of 0 means the track is still loading, so seeks are refused. The end is
  // exclusive: in a track from 0 to 1000, 999 is accepted and 1000 isn't.
  if (state.end_sample == 0 || state.stopped || state.error || position < state.start_sample ||
      position >= state.end_sample) {
    return std::unexpected(ErrorKind::Invalid);
  }
  // Queued frames and the partial resampling step belong to the old position. The new generation
  // makes caption answers for that position stale.
  state.ring.clear();
  state.position = position;
  state.resample_phase = 0;
  ++state.seek_generation;
  return {};
}

// Final: Resume and Seek both refuse a stopped player.
std::expected<void, ErrorKind> apply(ArchivePlayerState& state, const player_command::Stop&) {
  state.stopped = true;
  state.ring.clear();
  return {};
}

std::expected<void, ErrorKind> apply(ArchivePlayerState& state, const player_command::Caption& caption) {
  select_captions(state.captions, caption.choice != 0);
  return {};
}

}  // namespace

std::expected<void, ErrorKind> control_archive_player(ArchivePlayerState& state, const PlayerCommand& command) {
  std::lock_guard lock(state.mutex);
  return std::visit([&state](const auto& c) { return apply(state, c); }, command);
}

bool captions_active(const ArchivePlayerState& state, steady_clock::time_point now) {
  return !state.stopped && !state.error && state.position < state.end_sample && now <= state.deadline;
}

// The generation rises even when the setting is unchanged, so the answer to a fetch under way is
// dropped when it arrives.
void select_captions(CaptionFetchState& captions, bool on) {
  std::lock_guard lock(captions.mutex);
  captions.enabled = on;
  ++captions.selection_generation;
  captions.frame.reset();
  captions.error.reset();
}

CaptionStatus caption_status(ArchivePlayerState& state, steady_clock::time_point now) {
  CaptionFetchState& captions = state.captions;
  std::lock_guard lock(captions.mutex);
  CaptionStatus status;
  status.enabled = captions.enabled;
  const bool current = captions.enabled && captions.fetched_for_seek == state.seek_generation;
  if (current) status.error = captions.error;
  if (current && captions_active(state, now) && now < captions.valid_until && captions.frame &&
      captions.frame->at_sample <= state.position && state.position < captions.frame->until_sample) {
    status.frame = captions.frame;
  }
  return status;
}

namespace {

// The order of the tests decides between states that hold at once: a track paused at its end
// counts as ended, and a stopped player with an error as failed. An expired deadline counts as
// buffering, which matches the output callback's silence then.
PlayerPhase phase_of(ArchivePlayerState& state, steady_clock::time_point now) {
  if (state.device_failed.load(std::memory_order_acquire)) {
    state.ring.clear();
    state.paused = true;
    // The device failure replaces whatever stopped the stream's audio before: it is
    // what the operator has to act on now.
    state.error = ErrorKind::AudioDevice;
    return PlayerPhase::failed;
  }
  if (state.error) return PlayerPhase::failed;
  if (state.stopped) return PlayerPhase::stopped;
  if (state.end_sample == 0) return PlayerPhase::loading;
  if (state.position >= state.end_sample) return PlayerPhase::ended;
  if (state.paused) return PlayerPhase::paused;
  if (state.ring.empty()) return PlayerPhase::buffering;
  if (now > state.deadline) return PlayerPhase::buffering;
  return PlayerPhase::playing;
}

}  // namespace

// One lock spans the whole snapshot, so phase, position and captions belong to the same moment.
ArchivePlayerStatus read_player_status(ArchivePlayerState& state) {
  std::lock_guard lock(state.mutex);
  const auto now = state.clock.now();
  ArchivePlayerStatus status;
  status.phase = phase_of(state, now);
  status.captions = caption_status(state, now);
  status.start_sample = state.start_sample;
  status.end_sample = state.end_sample;
  status.position = state.position;
  status.paused = state.paused;
  status.error = state.error;
  return status;
}

std::string player_status_text(const ArchivePlayerStatus& status) {
  switch (status.phase) {
    case PlayerPhase::loading:
      return "Aufnahmespur wird geladen …";
    case PlayerPhase::playing:
      return fmt::format("{} · Standardausgang",
                         status.track.kind == protocol::RecordingKind::Input ? "Originaleingang" : "Sprachspur");
    case PlayerPhase::paused:
      return "Wiedergabe pausiert";
    case PlayerPhase::buffering:
      return "Audio wird nachgeladen …";
    case PlayerPhase::ended:
      return "Wiedergabe beendet";
    case PlayerPhase::stopped:
      return "Wiedergabe gestoppt";
    case PlayerPhase::failed:
      return fmt::format("Wiedergabe unterbrochen: {}",
                         core::error_kind_message(status.error.value_or(ErrorKind::AudioDevice)));
    case PlayerPhase::preview:
      return "Gestaltungsvorschau · Keine Audioausgabe";
  }
  // Reached for a value outside the listed phases; without a default label the compiler can warn
  // about a new phase that lacks a text.
  return {};
}

}  // namespace quarn::app::archive
