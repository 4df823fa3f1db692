#pragma once

// The monitor receiver's shared status and the small pieces of timekeeping around it:
// the status texts, the decaying peak meter, the snapshot rule that lets a stale meter
// fall to zero, and the periodic ticks of the receive loop. Everything here takes the
// current instant as an argument, so it runs the same under a test's clock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app::receiver {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kConnectingText = "Verbinden …";
inline constexpr std::string_view kWaitingText = "Warte auf Audiosignal";
inline constexpr std::string_view kPlayingText = "Audio läuft";
inline constexpr std::string_view kServerSilentText = "Server sendet momentan keinen Ton";
inline constexpr std::string_view kStoppedText = "Gestoppt";
inline constexpr std::string_view kFailedText = "Fehler";

// How much of the old peak survives each written frame.
inline constexpr float kPeakDecay = 0.85F;
// A meter whose last frame is older than this shows 0 in the snapshot.
inline constexpr std::chrono::milliseconds kPeakFreshness{300};

struct ReceiverStatus {
  std::string status_text{kConnectingText};
  std::optional<Clock::time_point> last_audio_at;
  std::uint64_t received_frames = 0;
  float peak_level = 0.0F;
  std::optional<core::ErrorKind> failure;
};

// The status with its one lock, shared by the receiver task, its supervisor and the
// runtime. Every writer holds the lock only for the few fields it changes.
struct SharedReceiverStatus {
  mutable std::mutex mutex;
  ReceiverStatus status;
};

// The largest magnitude of the frame's samples, -32768 counting as 32768, times 2^-15.
float frame_peak(std::span<const std::int16_t> samples);

// What one written frame does to the status (one pass over the samples, one lock):
// "Audio läuft" unless the server-mute text is shown, the frames counted, the peak
// meter decayed and raised, the instant kept.
void record_written_frame(SharedReceiverStatus& shared, std::span<const std::int16_t> samples,
                          std::uint16_t channels, Clock::time_point now);

// The 500 ms mute check's effect on the text: the server-mute text while the expected
// track is muted; when the mute is lifted, back to waiting (never over another text).
void apply_mute_check(SharedReceiverStatus& shared, bool muted);

// Sets the text under the lock.
void set_status_text(SharedReceiverStatus& shared, std::string_view text);

// The end of the receiver as the operator sees it: "Gestoppt", or "Fehler" with the kind.
void record_end(SharedReceiverStatus& shared, std::optional<core::ErrorKind> failure);

// The receiver's part of the snapshot. `running`: the output is active and the task has
// not finished. The meter shows only while running and fresh (an instant later than
// `now` counts as fresh).
MonitorReceiverStatus receiver_status_snapshot(const SharedReceiverStatus& shared, bool running,
                                               Clock::time_point now);

// A periodic tick that fires for the first time at its start and then every `period`.
// A tick that comes late fires once; the ticks it overran are skipped and the next one
// falls on the original grid, so a stalled loop gets no burst of catch-up ticks.
class PeriodicTicker {
 public:
  PeriodicTicker(Clock::duration period, Clock::time_point start) : period_(period), next_(start) {}
  Clock::time_point next_due() const { return next_; }
  // True when a tick is due at `now`; the next one is then the first grid instant after
  // `now`.
  bool take(Clock::time_point now);

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

// The loop's 100 ms tick counter: which of its duties fall on this tick.
struct FastTickDuties {
  bool event_check = false;  // ticks 1, 11, 21, ... (about once a second)
  bool mute_check = false;   // every 5th tick (every 500 ms)
};
FastTickDuties fast_tick_duties(std::uint32_t tick);

}  // namespace quarn::app::receiver
