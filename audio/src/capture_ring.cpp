/*
 * Turns interleaved device samples into fixed-width float frames and passes them to a consumer
 * through a single-producer, single-consumer ring. create_capture_ring hands out both ends
 * together with shared statistics; the capture_callback overloads then convert their sample type
 * and push frame by frame. Frames lost for lack of room still use up their index, so the consumer
 * can tell a gap from the numbering. Trouble with a buffer shows only in the statistics, as the
 * callbacks return nothing.
 */
#include "quarn/audio/capture_ring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn/audio/sample_rates.hpp"

namespace quarn::audio {

namespace {

inline float to_float(float x) { return x; }
// Scaling by 2^-15 maps -32768 to exactly -1.0 and 32767 to about 0.99997.
inline float to_float(std::int16_t x) { return static_cast<float>(x) * 0x1p-15F; }
// A float keeps 24 significant bits, so large values round: 2147483647 becomes exactly 1.0.
inline float to_float(std::int32_t x) { return static_cast<float>(x) * 0x1p-31F; }
// The midpoint 32768 stands for silence: 0 gives -1.0, 32768 gives 0.0.
inline float to_float(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * 0x1p-15F; }

template <class T>
void capture_buffer(CaptureProducer& producer, std::span<const T> samples) {
  CaptureStats& stats = *producer.stats;
  const std::size_t channels = producer.channels;
  // Five samples for two channels make no whole number of frames, so the buffer is refused and the
  // counter stays put. The zero test must come first: it guards the remainder here and the
  // division below.
  if (channels == 0 || samples.size() % channels != 0) {
    stats.misaligned.store(true, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t frames = samples.size() / channels;
  // Subtracting from the maximum, rather than adding to the counter, keeps the test itself from
  // wrapping.
  if (frames > std::numeric_limits<std::uint64_t>::max() - producer.frame_counter) {
    stats.counter_overflow.store(true, std::memory_order_relaxed);
    return;
  }
  if (producer.ring.free_slots() < frames) {
    // Never write a buffer in part: the consumer sees one gap where it was lost.
    stats.dropped_frames.fetch_add(frames, std::memory_order_relaxed);
    // With 480 frames lost at counter 960, the next stored frame carries index 1440.
    producer.frame_counter += frames;
    stats.next_frame.store(producer.frame_counter, std::memory_order_relaxed);
    return;
  }
  const std::size_t used_channels = std::min(channels, kMaxFrameChannels);
  std::uint64_t non_finite = 0;
  CaptureFrame frame;
  for (std::uint64_t f = 0; f < frames; ++f) {
    // Slots beyond the channels in use must read as silence.
    frame.samples.fill(0.0F);
    const T* in = samples.data() + f * channels;
    for (std::size_t c = 0; c < used_channels; ++c) {
      float v = to_float(in[c]);
      // std::clamp would let a NaN through, so non-finite values are caught first.
      if (!std::isfinite(v)) {
        v = 0.0F;
        ++non_finite;
      } else {
        v = std::clamp(v, -16.0F, 16.0F);
      }
      frame.samples[c] = v;
    }
    frame.frame_index = producer.frame_counter;
    if (!producer.ring.push(frame)) stats.dropped_frames.fetch_add(1, std::memory_order_relaxed);
    ++producer.frame_counter;
  }
  if (non_finite != 0) stats.non_finite_samples.fetch_add(non_finite, std::memory_order_relaxed);
  stats.next_frame.store(producer.frame_counter, std::memory_order_relaxed);
}

}  // namespace

// Capacity counts frames and may not exceed one second of audio: at 48000 Hz, 48000 passes and
// 48001 gives none. The producer and the returned ends share one statistics object.
std::optional<CaptureRingEnds> create_capture_ring(std::uint32_t sample_rate, std::uint16_t channels,
                                                   std::size_t capacity) {
  if (!is_standard_rate(sample_rate) || channels < 1 || channels > kMaxFrameChannels || capacity < 1 ||
      capacity > sample_rate) {
    return std::nullopt;
  }
  auto [producer_end, consumer_end] = make_spsc_ring<CaptureFrame>(capacity);
  auto stats = std::make_shared<CaptureStats>();
  return CaptureRingEnds{CaptureProducer{std::move(producer_end), stats, channels, 0}, std::move(consumer_end),
                         stats};
}

void capture_callback(CaptureProducer& producer, std::span<const float> samples) {
  capture_buffer(producer, samples);
}
void capture_callback(CaptureProducer& producer, std::span<const std::int16_t> samples) {
  capture_buffer(producer, samples);
}
void capture_callback(CaptureProducer& producer, std::span<const std::int32_t> samples) {
  capture_buffer(producer, samples);
}
void capture_callback(CaptureProducer& producer, std::span<const std::uint16_t> samples) {
  capture_buffer(producer, samples);
}

void capture_error_callback(CaptureStats& stats, StreamErrorKind kind) {
  const char* name = nullptr;
  switch (kind) {
    case StreamErrorKind::DeviceBusy: name = "device_busy"; break;
    case StreamErrorKind::Rerouted: return;
    case StreamErrorKind::DeviceNotAvailable: name = "device_not_available"; break;
    case StreamErrorKind::HostUnavailable: name = "host_unavailable"; break;
    case StreamErrorKind::InvalidInput: name = "invalid_input"; break;
    case StreamErrorKind::PermissionDenied: name = "permission_denied"; break;
    case StreamErrorKind::RealtimeDenied: return;
    case StreamErrorKind::ResourceExhausted: name = "resource_exhausted"; break;
    case StreamErrorKind::StreamInvalidated: name = "stream_invalidated"; break;
    case StreamErrorKind::UnsupportedConfig: name = "unsupported_config"; break;
    case StreamErrorKind::UnsupportedOperation: name = "unsupported_operation"; break;
    case StreamErrorKind::Xrun:
      stats.xruns.fetch_add(1, std::memory_order_relaxed);
      return;
    case StreamErrorKind::BackendError: name = "backend_error"; break;
    case StreamErrorKind::Other: name = "other"; break;
  }
  // Reached with no name only for a value outside the listed enumerators.
  if (name == nullptr) name = "other";
  stats.record_error(name);
}

}  // namespace quarn::audio
