/*
 * Keeps the receiver's playback status in one shared record and turns it into snapshots for
 * display. Writers and the snapshot reader hold the record's mutex, so a snapshot never mixes two
 * updates. Whether audio still counts as fresh is decided only when a snapshot is taken, from the
 * time of the last written frame. The ticker and tick duties pace periodic work and touch none of
 * this state.
 */
#include "quarn/app/receiver/receiver_status.hpp"

#include <algorithm>

namespace quarn::app::receiver {

float frame_peak(std::span<const std::int16_t> samples) {
  std::uint32_t largest = 0;
  for (const std::int16_t sample : samples) {
    // Widened first because -32768 has no positive 16-bit counterpart; it becomes 32768 and scales
    // to exactly 1.0.
    const std::int32_t wide = sample;
    largest = std::max(largest, static_cast<std::uint32_t>(wide < 0 ? -wide : wide));
  }
  return static_cast<float>(largest) * 0x1p-15F;
}

void record_written_frame(SharedReceiverStatus& shared, std::span<const std::int16_t> samples,
                          std::uint16_t channels, Clock::time_point now) {
  const float peak = frame_peak(samples);
  // 960 samples on two channels count as 480 frames; zero channels count as none instead of
  // dividing by zero.
  const std::uint64_t frames = channels == 0 ? 0 : samples.size() / channels;
  std::lock_guard lock(shared.mutex);
  ReceiverStatus& status = shared.status;
  // Arriving frames do not clear the silent-server text; that is left to apply_mute_check.
  if (status.status_text != kServerSilentText) status.status_text = std::string(kPlayingText);
  status.received_frames += frames;
  status.peak_level = std::max(peak, kPeakDecay * status.peak_level);
  status.last_audio_at = now;
}

void apply_mute_check(SharedReceiverStatus& shared, bool muted) {
  std::lock_guard lock(shared.mutex);
  std::string& text = shared.status.status_text;
  if (muted) {
    text = std::string(kServerSilentText);
  } else if (text == kServerSilentText) {
    text = std::string(kWaitingText);
  }
}

void set_status_text(SharedReceiverStatus& shared, std::string_view text) {
  std::lock_guard lock(shared.mutex);
  shared.status.status_text = std::string(text);
}

void record_end(SharedReceiverStatus& shared, std::optional<core::ErrorKind> failure) {
  std::lock_guard lock(shared.mutex);
  shared.status.status_text = std::string(failure ? kFailedText : kStoppedText);
  // An end without a failure also clears an earlier one.
  shared.status.failure = failure;
}

MonitorReceiverStatus receiver_status_snapshot(const SharedReceiverStatus& shared, bool running,
                                               Clock::time_point now) {
  MonitorReceiverStatus snapshot;
  std::lock_guard lock(shared.mutex);
  const ReceiverStatus& status = shared.status;
  snapshot.status = status.status_text;
  snapshot.state = status.failure ? "failed" : (running ? "running" : "stopped");
  snapshot.active = running;
  snapshot.last_audio_at = status.last_audio_at;
  snapshot.received_frames = status.received_frames;
  snapshot.failure = status.failure;
  // A writer can store a time later than the caller's now, which was taken before the lock; that
  // counts as fresh.
  const bool fresh = status.last_audio_at && (*status.last_audio_at > now || now - *status.last_audio_at <= kPeakFreshness);
  snapshot.peak_level = running && fresh ? status.peak_level : 0.0F;
  snapshot.playing = running && fresh;
  return snapshot;
}

bool PeriodicTicker::take(Clock::time_point now) {
  if (now < next_) return false;
  const auto overrun = (now - next_) / period_;
  // With period 10, next_ 0 and now 25, overrun is 2 and next_ becomes 30: missed ticks merge into
  // one.
  next_ += period_ * (overrun + 1);
  return true;
}

FastTickDuties fast_tick_duties(std::uint32_t tick) { return {tick % 10 == 1, tick % 5 == 0}; }

}  // namespace quarn::app::receiver
