/*
 * Turns single frames captured at the device's rate into 48 kHz blocks of 16-bit PCM, one block
 * per route, and meters each route on the way. build_processor checks the format and sets up the
 * buffers; process_capture_frame then mixes each frame into chunk_in, and a full chunk goes
 * through convert_and_emit to emit_audio_blocks and the sink. flush_processor pushes out the rest
 * and ends the processor, after which further frames are refused. The meters are separate from the
 * blocks, and meter_snapshot reads and clears them. The frame counters in SourceProcessor tie
 * output positions to the input's frame indices.
 */
#include "quarn/audio/source_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quarn/audio/sample_rates.hpp"
#include "quarn/event_config/validation.hpp"

namespace quarn::audio {

namespace {

using event_config::InputKind;
using event_config::InputSource;
using event_config::OutputFormat;

using u128 = unsigned __int128;

std::size_t route_channels(const InputSource& route) { return route.output_format == OutputFormat::Stereo ? 2 : 1; }
std::size_t block_bytes(const InputSource& route) { return kBlockFrames * 2 * route_channels(route); }

// ⌊frames · 48000 / rate⌋; none when it does not fit into 64 bits.
std::optional<std::uint64_t> to_internal(std::uint64_t frames, std::uint32_t rate) {
  // The product can need more than 64 bits before the division brings it back down. 1764 frames at
  // 44100 Hz give 1920.
  const u128 p = static_cast<u128>(frames) * kInternalRate / rate;
  if (p > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(p);
}

// Every frame index up to this maps into 64 bits at any standard rate (the lowest,
// 8000 Hz, multiplies by 6), so the 128-bit division of `to_internal` is left for the
// first frame, a gap, and indices beyond it.
constexpr std::uint64_t kAlwaysMappable = std::numeric_limits<std::uint64_t>::max() / (kInternalRate / 8000);

std::vector<std::uint8_t> empty_block(const InputSource& route) {
  std::vector<std::uint8_t> block;
  block.reserve(block_bytes(route));
  return block;
}

// pcm16_from_float, inline for the per-block conversion below.
inline std::int16_t to_pcm16(float value) {
  // NaN fails the comparison, an infinity exceeds the largest float: both give 0.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) return 0;
  const float clamped = value > 1.0F ? 1.0F : (value < -1.0F ? -1.0F : value);
  // Both steps are exact in double (a float times a power of two, then plus a half
  // wherever that can reach the next integer), so the truncation rounds half away
  // from zero exactly as std::round does, without a call into libm.
  const double scaled = static_cast<double>(clamped) * 32768.0;
  // For example 1.0 scales to 32768 and is cut to 32767 on the next line, while -1.0 gives
  // -32768.5, which truncates to -32768.
  const auto rounded = static_cast<std::int32_t>(scaled + std::copysign(0.5, scaled));
  return static_cast<std::int16_t>(rounded > 32767 ? 32767 : rounded);
}

// Appends `count` frames of a route from `first` on: its channels' samples from
// `chunk` (one buffer per channel), interleaved, as little-endian 16 bits.
void append_frames(std::vector<std::uint8_t>& block, std::span<const std::vector<float>> chunk, std::size_t first,
                   std::size_t count) {
  const std::size_t channels = chunk.size();
  const std::size_t start = block.size();
  block.resize(start + count * channels * 2);
  std::uint8_t* out = block.data() + start;
  for (std::size_t k = 0; k < channels; ++k) {
    const float* in = chunk[k].data() + first;
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = static_cast<std::uint16_t>(to_pcm16(in[i]));
      // Two bytes per sample: frame 3 of the second stereo channel, both counted from the block's
      // part being appended, lands at byte (3 * 2 + 1) * 2 = 14.
      std::uint8_t* at = out + (i * channels + k) * 2;
      at[0] = static_cast<std::uint8_t>(bits & 0xFF);
      at[1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
}

std::expected<void, AudioError> emit_audio_blocks(SourceProcessor& p, BlockSink& sink) {
  // Checked before anything changes, so a Timeline error leaves blocks and counters as they were.
  if (p.position > std::numeric_limits<std::uint64_t>::max() - kBlockFrames ||
      p.sequence == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(AudioError::Timeline);
  }
  for (std::size_t r = 0; r < p.routes.size(); ++r) {
    // The filled block is moved out and a new one put in its place even when the sink has already
    // failed, so the next block starts empty.
    std::vector<std::uint8_t> pcm = std::exchange(p.blocks[r], empty_block(p.routes[r]));
    // A failed delivery stays in sink.status and stops further deliveries, but the timeline moves
    // on and the function still succeeds; the caller has to look at the status.
    if (!sink.status) continue;
    AudioBlock block{std::move(pcm), p.capture_id, p.routes[r].id, p.sequence, p.position,
                     static_cast<std::uint16_t>(route_channels(p.routes[r]))};
    sink.status = sink.deliver(std::move(block));
  }
  p.position += kBlockFrames;
  p.sequence += 1;
  p.block_fill = 0;
  return {};
}

// Starts a new run at `position` after a gap. Input and output gathered but not yet emitted are
// dropped, the counters restart, and the converter's delay has to be skipped again because it was
// reset. The sequence keeps counting and the meters are left alone.
void resync_processor(SourceProcessor& p, std::uint64_t position) {
  if (p.converter) {
    p.converter->reset();
    p.skip = p.converter->output_delay();
  }
  p.chunk_fill = 0;
  p.block_fill = 0;
  for (std::size_t r = 0; r < p.routes.size(); ++r) p.blocks[r].clear();
  p.position = position;
  p.frames_in = 0;
  p.frames_out = 0;
}

// Converts (or copies) the full input chunk and emits its frames, discarding the
// converter's delay and whatever lies beyond the frames the input accounts for.
std::expected<void, AudioError> convert_and_emit(SourceProcessor& p, BlockSink& sink) {
  std::size_t produced = kBlockFrames;
  if (p.converter) {
    if (!p.converter->process(p.converter_in, p.converter_out)) return std::unexpected(AudioError::Resampling);
    produced = p.converter->output_frames();
  } else {
    for (std::size_t c = 0; c < p.chunk_in.size(); ++c) {
      std::copy(p.chunk_in[c].begin(), p.chunk_in[c].end(), p.chunk_out[c].begin());
    }
  }
  p.chunk_fill = 0;

  // frames_in counts from the start or the last resync, so this is the total number of frames that
  // run may have put out, not a count for this chunk.
  const std::optional<std::uint64_t> limit = to_internal(p.frames_in, p.device_rate);
  if (!limit) return std::unexpected(AudioError::Timeline);
  // The delay may be longer than one chunk's output, so what is left of it carries over. With 100
  // to skip and 1920 produced, 1820 frames remain and the other 100 come out of the next chunk or
  // the flush.
  const std::uint64_t skipped = std::min<std::uint64_t>(p.skip, produced);
  p.skip -= skipped;
  // Runs of frames up to the end of the current block, each converted route by route.
  std::size_t i = skipped;
  while (i < produced && p.frames_out < *limit) {
    const std::size_t run = static_cast<std::size_t>(
        std::min<std::uint64_t>({produced - i, *limit - p.frames_out, kBlockFrames - p.block_fill}));
    // chunk_out holds the routes' channels one after another, in the order process_capture_frame
    // writes them to chunk_in.
    std::size_t channel = 0;
    for (std::size_t r = 0; r < p.routes.size(); ++r) {
      const std::size_t channels = route_channels(p.routes[r]);
      append_frames(p.blocks[r], std::span(p.chunk_out).subspan(channel, channels), i, run);
      channel += channels;
    }
    i += run;
    p.frames_out += run;
    p.block_fill += run;
    if (p.block_fill == kBlockFrames) {
      if (auto emitted = emit_audio_blocks(p, sink); !emitted) return emitted;
    }
  }
  return {};
}

void meter_sample(MeterAccumulator& m, float u) {
  const float magnitude = std::fabs(u);
  m.peak = std::max(m.peak, magnitude);
  m.sum_squares += static_cast<double>(u) * u;
  m.samples += 1;
  m.clip = m.clip || magnitude > 1.0F;
}

}  // namespace

std::int16_t pcm16_from_float(float value) { return to_pcm16(value); }

// A twenty-fifth of a second, rounded down and then made even: 44100 Hz gives 1764 frames, 11025
// Hz gives 441 and so 442.
std::uint64_t converter_chunk_frames(std::uint32_t device_rate) {
  const std::uint64_t q = device_rate / 25;
  return q + (q % 2);
}

std::expected<SourceProcessor, AudioError> build_processor(std::uint32_t device_rate, std::uint16_t device_channels,
                                                           const event_config::EventConfig& config,
                                                           const core::Uuid& capture_id) {
  if (!is_standard_rate(device_rate) || device_channels < 1 || device_channels > kMaxFrameChannels) {
    return std::unexpected(AudioError::Format);
  }
  if (event_config::validate_event_config(config)) return std::unexpected(AudioError::Routing);

  SourceProcessor p;
  for (const InputSource& source : config.sources) {
    if (source.input_kind == InputKind::Device) p.routes.push_back(source);
  }
  std::size_t output_channels = 0;
  for (const InputSource& route : p.routes) {
    for (std::uint16_t index : route.input_channels) {
      if (index >= device_channels) return std::unexpected(AudioError::Routing);
    }
    output_channels += route_channels(route);
  }

  p.device_rate = device_rate;
  p.device_channels = device_channels;
  p.capture_id = capture_id;
  std::size_t out_frames = kBlockFrames;
  if (device_rate == kInternalRate) {
    // Without conversion one chunk is one block, which convert_and_emit relies on when it copies
    // chunk_in to chunk_out.
    p.chunk_frames = kBlockFrames;
  } else {
    p.chunk_frames = converter_chunk_frames(device_rate);
    if (output_channels > 0) {
      auto converter = FixedRatioResampler::create(device_rate, kInternalRate, p.chunk_frames, output_channels);
      if (!converter) return std::unexpected(AudioError::Resampling);
      out_frames = converter->output_frames();
      p.skip = converter->output_delay();
      p.converter.emplace(std::move(*converter));
    } else {
      // No route: nothing to convert, but the timeline still runs on the same chunks.
      out_frames = 0;
    }
  }

  p.chunk_in.assign(output_channels, std::vector<float>(p.chunk_frames, 0.0F));
  p.chunk_out.assign(output_channels, std::vector<float>(out_frames, 0.0F));
  for (std::size_t c = 0; c < output_channels; ++c) {
    // These refer to the chunk buffers rather than holding samples, so the buffers must not be
    // resized from here on. Moving the processor keeps them valid, since a moved vector keeps its
    // storage.
    p.converter_in.emplace_back(p.chunk_in[c]);
    p.converter_out.emplace_back(p.chunk_out[c]);
  }
  for (const InputSource& route : p.routes) p.blocks.push_back(empty_block(route));
  p.meters.assign(p.routes.size(), MeterAccumulator{});
  return p;
}

// Takes one frame and returns whether a gap came before it. Indices may jump forward but not back:
// with 1000 expected, 1500 resyncs and returns true, 999 is a Timeline error.
std::expected<bool, AudioError> process_capture_frame(SourceProcessor& p, const CaptureFrame& frame,
                                                      BlockSink& sink) {
  if (p.finished) return std::unexpected(AudioError::Timeline);
  if (p.has_frame && frame.frame_index < p.expected_frame) return std::unexpected(AudioError::Timeline);
  const bool in_order = p.has_frame && frame.frame_index == p.expected_frame;
  if (!in_order || frame.frame_index > kAlwaysMappable) {
    const std::optional<std::uint64_t> position = to_internal(frame.frame_index, p.device_rate);
    if (!position) return std::unexpected(AudioError::Timeline);
    // A frame in order needs no position: the block positions run on from the first.
    if (p.has_frame && !in_order) resync_processor(p, *position);
    if (!p.has_frame) p.position = *position;
  }
  const bool gap = p.has_frame && !in_order;
  p.has_frame = true;
  p.expected_frame = frame.frame_index + 1;
  p.frames_in += 1;

  std::size_t channel = 0;
  for (std::size_t r = 0; r < p.routes.size(); ++r) {
    const InputSource& route = p.routes[r];
    // A channel without a gain is not read and contributes 0.
    const std::size_t c = std::min(route.input_channels.size(), route.gains.size());
    float v0 = 0.0F;
    float v1 = 0.0F;
    if (c >= 1) {
      const float sample = frame.samples[route.input_channels[0]];
      if (!std::isfinite(sample)) return std::unexpected(AudioError::Format);
      v0 = sample * route.gains[0];
    }
    if (c >= 2) {
      const float sample = frame.samples[route.input_channels[1]];
      if (!std::isfinite(sample)) return std::unexpected(AudioError::Format);
      v1 = sample * route.gains[1];
    }
    // Metering sees the samples after gain but before conversion and clamping, so levels above 1.0
    // still show up as clipping.
    MeterAccumulator& m = p.meters[r];
    if (route.output_format == OutputFormat::Stereo) {
      meter_sample(m, v0);
      meter_sample(m, v1);
      m.sum_left_squares += static_cast<double>(v0) * v0;
      m.sum_right_squares += static_cast<double>(v1) * v1;
      m.sum_left_right += static_cast<double>(v0) * v1;
      m.pairs += 1;
      p.chunk_in[channel++][p.chunk_fill] = v0;
      p.chunk_in[channel++][p.chunk_fill] = v1;
    } else {
      const float u = route.input_channels.size() == 2 ? (v0 + v1) * 0.5F : v0;
      meter_sample(m, u);
      p.chunk_in[channel++][p.chunk_fill] = u;
    }
  }

  if (++p.chunk_fill == p.chunk_frames) {
    if (auto emitted = convert_and_emit(p, sink); !emitted) return std::unexpected(emitted.error());
  }
  return gap;
}

std::expected<std::uint64_t, AudioError> flush_processor(SourceProcessor& p, BlockSink& sink) {
  if (p.finished) return std::unexpected(AudioError::Timeline);
  const std::optional<std::uint64_t> target = to_internal(p.frames_in, p.device_rate);
  if (!target) return std::unexpected(AudioError::Timeline);
  // frames_in stays fixed, so the target does too. The first pass pads the chunk begun with zeros,
  // later passes feed pure silence until the converter has given up its delayed frames. Without
  // routes there are no buffers and the loop is skipped.
  while (p.frames_out < *target && !p.chunk_in.empty()) {
    for (std::vector<float>& buffer : p.chunk_in) {
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(p.chunk_fill), buffer.end(), 0.0F);
    }
    if (auto emitted = convert_and_emit(p, sink); !emitted) return std::unexpected(emitted.error());
  }
  std::uint64_t silent = 0;
  // Fills the last block with silence up to full length and tells the caller how many of its
  // frames are padding.
  if (p.block_fill > 0) {
    silent = kBlockFrames - p.block_fill;
    for (std::size_t r = 0; r < p.routes.size(); ++r) p.blocks[r].resize(block_bytes(p.routes[r]), 0);
    if (auto emitted = emit_audio_blocks(p, sink); !emitted) return std::unexpected(emitted.error());
  }
  // Set last, so a flush that failed does not mark the processor as finished.
  p.finished = true;
  return silent;
}

std::vector<MeterReading> meter_snapshot(SourceProcessor& p) {
  std::vector<MeterReading> out;
  out.reserve(p.routes.size());
  for (std::size_t r = 0; r < p.routes.size(); ++r) {
    MeterAccumulator& m = p.meters[r];
    MeterReading reading;
    reading.source_id = p.routes[r].id;
    reading.peak = m.peak;
    reading.clip = m.clip;
    reading.rms = m.samples == 0 ? 0.0F : static_cast<float>(std::sqrt(m.sum_squares / m.samples));
    if (p.routes[r].output_format == OutputFormat::Stereo && m.pairs > 0) {
      // Correlation of the two sides: equal signals give 1, opposite ones -1. With a silent side
      // the product is 0 and the result is set to 0 instead of dividing by it.
      const double product = m.sum_left_squares * m.sum_right_squares;
      reading.stereo = StereoReading{static_cast<float>(std::sqrt(m.sum_left_squares / m.pairs)),
                                     static_cast<float>(std::sqrt(m.sum_right_squares / m.pairs)),
                                     product > 0.0 ? static_cast<float>(m.sum_left_right / std::sqrt(product)) : 0.0F};
    }
    out.push_back(reading);
    // Each snapshot therefore covers the time since the one before.
    m = MeterAccumulator{};
  }
  return out;
}

}  // namespace quarn::audio
