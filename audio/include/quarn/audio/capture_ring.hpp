#pragma once

// The path from a capture device's real-time callback to the capture loop: fixed-size
// frames in a lock-free ring, with counters of what was dropped or repaired. The data
// callback never blocks, allocates or logs; a buffer that does not fit is dropped whole.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/audio/device_layer.hpp"
#include "quarn/audio/spsc_ring.hpp"

namespace quarn::audio {

inline constexpr std::size_t kMaxFrameChannels = 32;

// One device frame: channel i in samples[i], unused channels 0.0; frame_index counts
// from 0 at stream start, dropped frames included.
struct CaptureFrame {
  std::array<float, kMaxFrameChannels> samples{};
  std::uint64_t frame_index = 0;
};

// Counters shared by the data callback, the error callback and the consumer.
class CaptureStats {
 public:
  std::atomic<std::uint64_t> next_frame{0};
  std::atomic<std::uint64_t> dropped_frames{0};
  std::atomic<std::uint64_t> non_finite_samples{0};
  std::atomic<std::uint64_t> xruns{0};
  std::atomic<bool> misaligned{false};
  std::atomic<bool> stream_error{false};
  std::atomic<bool> counter_overflow{false};

  // The snake_case name of the first recorded stream error; empty when none.
  std::string_view first_error() const {
    const char* name = first_error_.load(std::memory_order_acquire);
    return name == nullptr ? std::string_view{} : std::string_view{name};
  }
  // Keeps the first name only (safe for concurrent first writers), then flags the error.
  void record_error(const char* name) {
    const char* expected = nullptr;
    first_error_.compare_exchange_strong(expected, name, std::memory_order_acq_rel);
    stream_error.store(true, std::memory_order_relaxed);
  }

 private:
  std::atomic<const char*> first_error_{nullptr};  // always a string literal
};

using CaptureRingProducer = SpscProducer<CaptureFrame>;
using CaptureRing = SpscConsumer<CaptureFrame>;

// The state owned by the data callback.
struct CaptureProducer {
  CaptureRingProducer ring;
  std::shared_ptr<CaptureStats> stats;
  std::uint16_t channels = 0;
  std::uint64_t frame_counter = 0;
};

struct CaptureRingEnds {
  CaptureProducer producer;
  CaptureRing consumer;
  std::shared_ptr<CaptureStats> stats;
};

// Nothing unless the rate is standard, channels 1 .. 32 and capacity 1 .. rate.
std::optional<CaptureRingEnds> create_capture_ring(std::uint32_t sample_rate, std::uint16_t channels,
                                                   std::size_t capacity);

// The data callback, one member per sample format; `samples` is one delivered buffer
// of interleaved samples.
void capture_callback(CaptureProducer& producer, std::span<const float> samples);
void capture_callback(CaptureProducer& producer, std::span<const std::int16_t> samples);
void capture_callback(CaptureProducer& producer, std::span<const std::int32_t> samples);
void capture_callback(CaptureProducer& producer, std::span<const std::uint16_t> samples);

// The error callback: records the first error's name or counts an xrun.
void capture_error_callback(CaptureStats& stats, StreamErrorKind kind);

}  // namespace quarn::audio
