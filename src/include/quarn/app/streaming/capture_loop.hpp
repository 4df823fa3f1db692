#pragma once

// The capture task of one capture device of a stream group: opens the device, drains
// its ring, ramps each source's live gain, runs every frame through the source's
// processor, encodes the 20 ms blocks of an uploading source as MP3 and queues the
// pieces on the source's member channel, watches the device for failures and silence,
// and publishes counters, meters and the status into the shared state at most every
// 100 ms. It runs on a thread of the blocking pool and never waits on a member.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quarn/app/streaming/member_channel.hpp"
#include "quarn/app/streaming/mp3_encoder.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/audio/device_layer.hpp"
#include "quarn/audio/source_processor.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::app {

inline constexpr std::size_t kFramesPerPass = 2048;

struct CaptureTimings {
  std::chrono::milliseconds publish_interval{100};
  std::chrono::milliseconds pass_pause{2};
  // No frame for longer than this is silence (exactly this is not yet).
  std::chrono::milliseconds silence_before_first_frame{30000};
  std::chrono::milliseconds silence_after_frame{2000};
};

using GainCells = std::map<core::Uuid, GainCell>;
using SenderMap = std::map<core::Uuid, ChunkSender>;

// One source's processor with what streaming adds to it.
struct StreamingProcessor {
  audio::SourceProcessor processor;
  core::Uuid source_id;
  GainCell gain_cell;
  std::optional<ChunkSender> sender;   // only when the group uploads
  std::optional<Mp3Encoder> encoder;   // made at the first block that is sent
  std::uint16_t encoder_channels = 1;  // from the source as the event configuration defines it
  float current_gain = 1.0F;
  float target_gain = 1.0F;
  std::uint32_t ramp_steps = 0;
  std::uint32_t ramp_length = 1;
  std::int16_t seen_gain = 0;
  std::vector<std::int16_t> samples;  // the block being encoded, reused
};

// 10^(gain_db / 20) in single precision.
float gain_factor(std::int16_t gain_db);

// The gain of the next frame: a new gain cell value starts a ramp of `ramp_length`
// frames from the current factor to the new one, which the last frame of the ramp
// reaches exactly.
float step_gain(StreamingProcessor& processor);

// The processors of one device group, one per selection in order, with their encoder
// channel counts (1 for a `mono`, 2 for a `stereo` source of `config`). The kind of
// `apply_selection_to_config`, NotFound, or the engine's mapped kind on failure.
std::expected<std::vector<StreamingProcessor>, core::ErrorKind> build_stream_processors(
    const std::vector<protocol::Selection>& selections, const event_config::EventConfig& config,
    const core::Uuid& capture_id);

// Gives each processor its gain cell, its sender (when `senders` holds one for its
// source), gains at the cell's value, no ramp, a ramp length of a hundredth of the
// device rate (at least one frame) and no encoder.
void finish_source_processors(std::vector<StreamingProcessor>& processors, std::uint32_t device_rate,
                              const GainCells& gain_cells, const SenderMap& senders);

// The block sink of an uploading source. Without a sender the block is dropped (ok).
// Otherwise the encoder is made at the first block (EncoderFormat when refused), the
// block is encoded (a mono block into a stereo encoder fills both channels alike) and
// the finished frames are queued; the first queueing error (AudioBackpressure) is the
// result.
std::expected<void, core::ErrorKind> encode_and_queue_block(const audio::AudioBlock& block,
                                                            StreamingProcessor& processor);

// Opens the device of `profile` and runs passes until the stop flag is set (then every
// processor is flushed and the encoders' rest is queued) or something fails (no
// flush). The stream is released at the end in every case.
std::expected<void, core::ErrorKind> run_capture_loop(audio::AudioSystem& system,
                                                      const protocol::DeviceProfile& profile,
                                                      std::vector<StreamingProcessor>& processors,
                                                      const StopFlag& stop_flag, SharedGroupState& shared,
                                                      const CaptureTimings& timings);

// What one capture task owns while it runs.
struct CaptureTaskInput {
  std::shared_ptr<audio::AudioSystem> system;
  std::vector<StreamingProcessor> processors;
  protocol::DeviceProfile profile;  // the first selection's
  SenderMap senders;                // empty in preview
  GainCells gain_cells;
  StopFlag stop_flag;
  std::shared_ptr<SharedGroupState> shared;
  CaptureTimings timings;
};

// Finishes the processors, runs the loop, and on failure records it as the group's
// error and sets the stop flag. The processors and senders are released before it
// returns, which closes the member channels of this device.
std::expected<void, core::ErrorKind> run_capture_task(CaptureTaskInput input);

}  // namespace quarn::app
