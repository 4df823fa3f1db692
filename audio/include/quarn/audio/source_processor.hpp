#pragma once

// Turns the frames of one capture device into 20 ms blocks of 48 kHz 16-bit audio for
// each event source it feeds: channel pick, per-channel gain, mono mix, level meters,
// conversion to 48000 Hz, numbering on the 48 kHz time base, and the final flush. One
// processor serves one capture run on one thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <optional>
#include <vector>

#include "quarn/audio/audio_error.hpp"
#include "quarn/audio/capture_ring.hpp"
#include "quarn/audio/resampler.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::audio {

inline constexpr std::uint64_t kBlockFrames = 960;  // 20 ms at 48 kHz

// 20 ms of one source: 960 frames of interleaved little-endian signed 16-bit samples.
struct AudioBlock {
  std::vector<std::uint8_t> pcm;  // 1920 bytes mono, 3840 bytes stereo
  core::Uuid capture_id;
  core::Uuid source_id;
  std::uint64_t sequence = 0;
  std::uint64_t sample_position = 0;  // 48 kHz position of the first frame
  std::uint16_t channels = 1;
};

struct StereoReading {
  float rms_left = 0.0F;
  float rms_right = 0.0F;
  float correlation = 0.0F;
  friend bool operator==(const StereoReading&, const StereoReading&) = default;
};

// The level figures of one source since the last reading.
struct MeterReading {
  std::optional<StereoReading> stereo;  // a stereo route that had frames
  core::Uuid source_id;
  float peak = 0.0F;
  float rms = 0.0F;
  bool clip = false;
  friend bool operator==(const MeterReading&, const MeterReading&) = default;
};

struct MeterAccumulator {
  double sum_squares = 0.0;
  std::uint64_t samples = 0;
  double sum_left_squares = 0.0;
  double sum_right_squares = 0.0;
  double sum_left_right = 0.0;
  std::uint64_t pairs = 0;
  float peak = 0.0F;
  bool clip = false;
};

// Where finished blocks go. The caller sets `status` to ok before each call into the
// processor and reads it afterwards; the processor hands blocks to `deliver` only while
// the status is ok, stores each answer in it, and discards the blocks finished after a
// failure.
struct BlockSink {
  std::function<std::expected<void, core::ErrorKind>(AudioBlock)> deliver;
  std::expected<void, core::ErrorKind> status;
};

struct SourceProcessor {
  std::vector<event_config::InputSource> routes;  // the device sources, in configuration order
  std::vector<std::vector<float>> chunk_in;       // converter input, one per output channel
  std::vector<std::vector<float>> chunk_out;      // converter output, one per output channel
  std::vector<std::vector<std::uint8_t>> blocks;  // the block being filled, one per route
  std::vector<MeterAccumulator> meters;           // one per route
  std::optional<FixedRatioResampler> converter;   // present unless the device runs at 48000 Hz
  std::uint32_t device_rate = 0;
  std::uint16_t device_channels = 0;
  core::Uuid capture_id;
  std::uint64_t chunk_frames = 0;
  std::uint64_t chunk_fill = 0;
  std::uint64_t skip = 0;
  std::uint64_t block_fill = 0;
  std::uint64_t position = 0;
  std::uint64_t sequence = 0;
  std::uint64_t frames_in = 0;
  std::uint64_t frames_out = 0;
  bool has_frame = false;
  std::uint64_t expected_frame = 0;
  bool finished = false;

  // Views of the chunk buffers for the converter, made at build time.
  std::vector<std::span<const float>> converter_in;
  std::vector<std::span<float>> converter_out;
};

// The converter's input chunk at a device rate: q + (q mod 2) frames, q = rate / 25.
std::uint64_t converter_chunk_frames(std::uint32_t device_rate);

std::expected<SourceProcessor, AudioError> build_processor(std::uint32_t device_rate, std::uint16_t device_channels,
                                                           const event_config::EventConfig& config,
                                                           const core::Uuid& capture_id);

// Whether a gap in the frame indices was found (the timeline then restarted at this
// frame).
std::expected<bool, AudioError> process_capture_frame(SourceProcessor& processor, const CaptureFrame& frame,
                                                      BlockSink& sink);

// The number of silent frames that completed the last block (0 when none was open).
std::expected<std::uint64_t, AudioError> flush_processor(SourceProcessor& processor, BlockSink& sink);

// One reading per route, in route order; starts a new metering window.
std::vector<MeterReading> meter_snapshot(SourceProcessor& processor);

// A converted sample as 16 bits: non-finite gives 0, else clamp to -1 .. 1, scale by
// 32768 rounding half away from zero, clamp to the i16 range.
std::int16_t pcm16_from_float(float value);

}  // namespace quarn::audio
