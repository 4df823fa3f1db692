#pragma once

// The archive player: one recorded track of an archived broadcast played on the default
// output device. Four pieces share one state record:
//   - the state itself (ring of 48 kHz stereo frames, range, position, deadline, flags),
//     guarded by one mutex;
//   - the output stream, whose callback only ever try-locks that mutex, so a buffer in
//     which the lock is held is silence;
//   - the segment transport (player_transport.hpp), which fills the ring;
//   - the caption fetcher (player_captions.hpp), with a mutex of its own that is always
//     taken after the player's.
// Nothing here holds a lock across a request or a wait.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/protocol/captions.hpp"

namespace quarn::app::archive {

inline constexpr std::uint32_t kTrackRate = 48'000;
inline constexpr std::size_t kRingFrames = 192'000;     // 4 s
inline constexpr std::size_t kMaxBlockFrames = 96'000;  // 2 s, the longest segment

// The time the player's pieces go by. Tests run it faster than real time: `scale`
// clock seconds pass per real second, and a wait of d clock time lasts d / scale. A
// plain value, so the audio callback can read it without allocating.
struct PlayerClock {
  double scale = 1.0;
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now() const;
  std::chrono::steady_clock::duration real_wait(std::chrono::steady_clock::duration clock_time) const;
};

struct StereoFrame {
  float left = 0.0F;
  float right = 0.0F;
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// A double-ended queue of frames whose storage is allocated once; it never grows, so
// the audio callback can take frames from it without touching the heap.
class FrameRing {
 public:
  explicit FrameRing(std::size_t capacity = kRingFrames) : frames_(capacity) {}
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return frames_.size(); }
  bool empty() const { return size_ == 0; }
  const StereoFrame& at(std::size_t index) const { return frames_[(head_ + index) % frames_.size()]; }
  void pop_front();
  void clear() { head_ = size_ = 0; }
  // False (nothing added) when the block does not fit.
  bool append(const StereoFrame* block, std::size_t count);

 private:
  std::vector<StereoFrame> frames_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The caption part of the player's state; its own mutex, taken only after the
// player's when both are needed.
struct CaptionFetchState {
  std::mutex mutex;
  std::chrono::steady_clock::time_point valid_until;
  std::uint64_t selection_generation = 0;
  std::uint64_t fetched_for_seek = 0;
  std::shared_ptr<const protocol::CaptionFrame> frame;
  bool enabled = false;
  std::optional<core::ErrorKind> error;
};

struct ArchivePlayerState {
  explicit ArchivePlayerState(PlayerClock player_clock = {});

  PlayerClock clock;  // fixed at creation

  std::mutex mutex;
  FrameRing ring;
  std::chrono::steady_clock::time_point deadline;  // audio plays only while now ≤ deadline
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;  // 0 until the track is loaded
  std::int64_t position = 0;    // the sample the device plays next
  std::uint64_t seek_generation = 0;
  std::uint32_t resample_phase = 0;
  bool paused = false;
  bool stopped = false;
  std::optional<core::ErrorKind> error;

  std::atomic<bool> device_failed{false};  // set by the stream's error callback
  CaptionFetchState captions;
};

// Records a failure that ends playback: the ring empties and the player pauses. A
// failure already stored stays: the first one is the one the operator is told.
// The caller holds the player's lock.
void record_player_failure(ArchivePlayerState& state, core::ErrorKind kind);

// The output callback, one member per device sample format. Fills `count` samples of
// interleaved `channels`-channel audio at `rate` Hz; silence when the device failed, the
// lock is held elsewhere, or playback is held. Never blocks, allocates or logs.
void render_player_output(ArchivePlayerState& state, float* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate);
void render_player_output(ArchivePlayerState& state, std::int16_t* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate);
void render_player_output(ArchivePlayerState& state, std::uint16_t* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate);
void render_player_output(ArchivePlayerState& state, std::int32_t* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate);

// Pause, resume, seek, stop or switch captions, each under the player's lock.
std::expected<void, core::ErrorKind> control_archive_player(ArchivePlayerState& state, const PlayerCommand& command);

// What the player shows: the phase (a device failure noticed here is recorded as
// AudioDevice), range, position, flags and the captions of the position. The label,
// broadcast and track come from the caller.
ArchivePlayerStatus read_player_status(ArchivePlayerState& state);

// The one German status line of the workspace.
std::string player_status_text(const ArchivePlayerStatus& status);

// Turns captions on or off: a new selection drops the stored frame and error. Called
// with the player's lock held.
void select_captions(CaptionFetchState& captions, bool on);

// The caption part of the status, read with the player's lock held.
CaptionStatus caption_status(ArchivePlayerState& state, std::chrono::steady_clock::time_point now);

// Whether the player is active for captions: not stopped, no error, before its end and
// within its deadline. The caller holds the player's lock.
bool captions_active(const ArchivePlayerState& state, std::chrono::steady_clock::time_point now);

}  // namespace quarn::app::archive

#include "quarn/app/runtime/runtime_services.hpp"

namespace quarn::app::archive {

// Opens the target's output stream, starts it, and spawns the caption fetcher and the
// segment transport on the request's executor; nothing plays until the transport has
// loaded the track and moved the deadline ahead. Failures: the kind of the device
// lookup, AudioFormat for an unknown sample format, AudioDevice when the stream cannot
// be built or started; no player remains then.
std::expected<std::unique_ptr<ArchivePlayer>, core::ErrorKind> start_archive_playback(ArchivePlaybackRequest request,
                                                                                    PlayerClock clock = {});

// The runtime's seam.
StartArchivePlayback archive_player_starter(PlayerClock clock = {});

}  // namespace quarn::app::archive
