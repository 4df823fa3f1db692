// The archive player's output callback. It runs on the audio layer's real-time thread:
// silence first, then a try-lock (a held lock means a silent buffer, never a wait), then
// one pass over the device frames that takes frames off the ring with a linear
// interpolation between the front two frames for the device's rate.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <type_traits>

#include "quarn/app/archive/player.hpp"

namespace quarn::app::archive {

namespace {

// Unsigned samples swing around 32768, so zero would be the lowest level there and not silence.
template <class T>
constexpr T silence() {
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    return 32'768;
  } else {
    return T{};
  }
}

// Scales -1 to 1 to the 16-bit range: 0.5 gives 16384, while 1.0 would give 32768 and is clamped
// to 32767. NaN is caught first because clamp lets it through and casting it to an integer is
// undefined.
std::int16_t to_i16(float v) {
  if (std::isnan(v)) return 0;
  const float scaled = std::clamp(v * 32'768.0F, -32'768.0F, 32'767.0F);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

template <class T>
T convert(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return to_i16(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    // Flipping the top bit moves the signed range to the unsigned one: -32768 becomes 0 and 0
    // becomes 32768.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(v)) ^ 0x8000U);
  } else {
    // Done in double, because float can't hold 2147483647 exactly and would round it up past the
    // range.
    const double scaled = static_cast<double>(v) * 2'147'483'648.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2'147'483'647.0) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= -2'147'483'648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
  }
}

template <class T>
void render(ArchivePlayerState& state, T* out, std::size_t count, std::uint16_t channels, std::uint32_t rate) {
  // The early returns below, a ring that runs empty and channels past the second rely on this
  // fill.
  std::fill(out, out + count, silence<T>());
  if (channels == 0 || rate == 0) return;
  if (state.device_failed.load(std::memory_order_acquire)) return;
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (state.stopped || state.paused || state.error || state.clock.now() > state.deadline) return;

  const std::size_t frames = count / channels;
  FrameRing& ring = state.ring;
  for (std::size_t frame = 0; frame < frames && !ring.empty(); ++frame) {
    const StereoFrame& s0 = ring.at(0);
    StereoFrame s = s0;
    if (ring.size() >= 2) {
      const StereoFrame& s1 = ring.at(1);
      // How far the output is between the front two frames, from 0 up to but not including 1, as
      // the loop below keeps the phase under rate.
      const float t = static_cast<float>(state.resample_phase) / static_cast<float>(rate);
      s.left = s0.left + t * (s1.left - s0.left);
      s.right = s0.right + t * (s1.right - s0.right);
    }
    T* slot = out + frame * channels;
    if (channels == 1) {
      slot[0] = convert<T>((s.left + s.right) * 0.5F);
    } else {
      slot[0] = convert<T>(s.left);
      slot[1] = convert<T>(s.right);
    }
    // With a device at twice the track rate, the phase goes from 0 to half of rate, then reaches
    // rate and one frame is popped, so each track frame gives two output frames.
    state.resample_phase += kTrackRate;
    while (state.resample_phase >= rate) {
      // At a low device rate one step can pop several frames and empty the ring. The phase is
      // still reduced, while position moves just for frames really taken.
      if (!ring.empty()) {
        ring.pop_front();
        ++state.position;
      }
      state.resample_phase -= rate;
    }
  }
}

}  // namespace

// The overloads cover the sample types callback_for is used with, and the template stays private
// here.
void render_player_output(ArchivePlayerState& state, float* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate) {
  render(state, out, count, channels, rate);
}
void render_player_output(ArchivePlayerState& state, std::int16_t* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate) {
  render(state, out, count, channels, rate);
}
void render_player_output(ArchivePlayerState& state, std::uint16_t* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate) {
  render(state, out, count, channels, rate);
}
void render_player_output(ArchivePlayerState& state, std::int32_t* out, std::size_t count, std::uint16_t channels,
                          std::uint32_t rate) {
  render(state, out, count, channels, rate);
}

}  // namespace quarn::app::archive
