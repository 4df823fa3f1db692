#include "quarn/app/streaming/capture_loop.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "quarn/app/streaming/stream_plan.hpp"
#include "quarn/audio/capture_devices.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

using core::ErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

CaptureCounters counters_of(const audio::CaptureStats& stats) {
  CaptureCounters c;
  c.next_frame = stats.next_frame.load(std::memory_order_relaxed);
  c.dropped_frames = stats.dropped_frames.load(std::memory_order_relaxed);
  c.non_finite_samples = stats.non_finite_samples.load(std::memory_order_relaxed);
  const std::string_view first_error = stats.first_error();
  if (!first_error.empty()) c.first_error = std::string(first_error);
  c.xruns = stats.xruns.load(std::memory_order_relaxed);
  c.misaligned = stats.misaligned.load(std::memory_order_relaxed);
  c.stream_error = stats.stream_error.load(std::memory_order_relaxed);
  c.counter_overflow = stats.counter_overflow.load(std::memory_order_relaxed);
  return c;
}

// Counters, meters and the status, under the state's lock.
// The last publish of a loop passes only the counters: what the device reported up to
// its end (a stream error, say) stays readable after the run.
void publish(SharedGroupState& shared, std::vector<StreamingProcessor>& processors, const audio::CaptureStats& stats,
             bool frame_arrived, bool counters_only = false) {
  const CaptureCounters counters = counters_of(stats);
  // The meter readings are taken before the lock: taking them resets the processor's
  // window and touches nothing shared.
  std::vector<std::vector<audio::MeterReading>> readings;
  readings.reserve(processors.size());
  for (auto& p : processors) {
    readings.push_back(counters_only ? std::vector<audio::MeterReading>{} : audio::meter_snapshot(p.processor));
  }

  std::lock_guard lock(shared.mutex);
  StreamGroupState& state = shared.state;
  for (std::size_t i = 0; i < processors.size(); ++i) {
    const core::Uuid& source_id = processors[i].source_id;
    for (auto& member : state.members) {
      if (member.source_id == source_id) member.capture = counters;
    }
    if (counters_only) continue;
    std::erase_if(state.meters, [&](const audio::MeterReading& r) { return r.source_id == source_id; });
    state.meters.insert(state.meters.end(), readings[i].begin(), readings[i].end());
  }
  if (state.summary && !state.members.empty()) state.summary->capture = state.members.front().capture;
  if (!counters_only && frame_arrived && (state.status == "starting" || state.status == "capturing")) {
    const bool all_delivering = std::all_of(state.members.begin(), state.members.end(), [](const StreamMember& m) {
      return m.capture && m.capture->next_frame > 0;
    });
    if (all_delivering) state.status = "capturing";
  }
}

// The processor's own copy of a device frame with its gain of this frame applied. Only
// the device's channels are written: the others are 0 in every frame, as in `copy`.
void copy_with_gain(StreamingProcessor& p, const audio::CaptureFrame& device_frame, audio::CaptureFrame& copy,
                    std::size_t device_channels) {
  const float gain = step_gain(p);
  copy.frame_index = device_frame.frame_index;
  for (std::size_t c = 0; c < device_channels; ++c) copy.samples[c] = device_frame.samples[c] * gain;
}

}  // namespace

float step_gain(StreamingProcessor& p) {
  const std::int16_t cell = p.gain_cell ? p.gain_cell->load(std::memory_order_relaxed) : p.seen_gain;
  if (cell != p.seen_gain) {
    p.seen_gain = cell;
    p.target_gain = gain_factor(cell);
    p.ramp_steps = p.ramp_length;
  }
  if (p.ramp_steps > 0) {
    p.current_gain += (p.target_gain - p.current_gain) / static_cast<float>(p.ramp_steps);
    --p.ramp_steps;
  }
  return p.current_gain;
}

float gain_factor(std::int16_t gain_db) { return std::pow(10.0F, static_cast<float>(gain_db) / 20.0F); }

std::expected<std::vector<StreamingProcessor>, ErrorKind> build_stream_processors(
    const std::vector<protocol::Selection>& selections, const event_config::EventConfig& config,
    const core::Uuid& capture_id) {
  std::vector<StreamingProcessor> out;
  out.reserve(selections.size());
  for (const auto& selection : selections) {
    auto derived = apply_selection_to_config(config, selection);
    if (!derived) return std::unexpected(derived.error());
    const bool present = std::any_of(derived->sources.begin(), derived->sources.end(),
                                     [&](const auto& s) { return s.id == selection.source_id; });
    if (!present) return std::unexpected(ErrorKind::NotFound);
    auto built = audio::build_processor(selection.profile.input.sample_rate, selection.profile.input.channels, *derived,
                                        capture_id);
    if (!built) return std::unexpected(audio::to_error_kind(built.error()));
    StreamingProcessor p;
    p.processor = std::move(*built);
    p.source_id = selection.source_id;
    // The encoder follows the source as configured, not the derived one: a single
    // channel of a stereo source goes out as stereo with the same signal on both sides.
    const auto* original = event_config::find_source(config, selection.source_id);
    p.encoder_channels = original && original->output_format == event_config::OutputFormat::Stereo ? 2 : 1;
    out.push_back(std::move(p));
  }
  return out;
}

void finish_source_processors(std::vector<StreamingProcessor>& processors, std::uint32_t device_rate,
                              const GainCells& gain_cells, const SenderMap& senders) {
  for (auto& p : processors) {
    const auto cell = gain_cells.find(p.source_id);
    p.gain_cell = cell != gain_cells.end() ? cell->second : GainCell{};
    const std::int16_t gain_db = p.gain_cell ? p.gain_cell->load() : 0;
    const auto sender = senders.find(p.source_id);
    if (sender != senders.end()) p.sender = sender->second;
    p.current_gain = p.target_gain = gain_factor(gain_db);
    p.ramp_steps = 0;
    p.ramp_length = std::max<std::uint32_t>(1, device_rate / 100);
    p.seen_gain = gain_db;
    p.encoder.reset();
  }
}

std::expected<void, ErrorKind> encode_and_queue_block(const audio::AudioBlock& block, StreamingProcessor& p) {
  if (!p.sender) return {};
  if (!p.encoder) {
    auto made = Mp3Encoder::create(p.encoder_channels);
    if (!made) return std::unexpected(ErrorKind::EncoderFormat);
    p.encoder.emplace(std::move(*made));
  }
  // The block's samples are little-endian 16-bit.
  const std::size_t count = block.pcm.size() / 2;
  p.samples.resize(count);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p.samples.data(), block.pcm.data(), count * 2);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      p.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(block.pcm[2 * i]) |
                                               static_cast<std::uint16_t>(block.pcm[2 * i + 1] << 8));
    }
  }
  auto piece = p.encoder->encode(p.samples, block.channels);
  if (!piece) return std::unexpected(ErrorKind::EncoderFormat);
  if (piece->empty()) return {};
  return queue_encoded_chunk(*p.sender, std::move(*piece), MonotonicClock::now());
}

std::expected<void, ErrorKind> run_capture_loop(audio::AudioSystem& system, const protocol::DeviceProfile& profile,
                                                std::vector<StreamingProcessor>& processors, const StopFlag& stop_flag,
                                                SharedGroupState& shared, const CaptureTimings& timings) {
  auto opened = audio::open_capture_stream(system, profile);
  if (!opened) return std::unexpected(audio::to_error_kind(opened.error()));
  audio::CaptureStream stream = std::move(*opened);
  const audio::CaptureStats& stats = *stream.stats;
  const std::size_t device_channels = std::min<std::size_t>(stream.channels, audio::kMaxFrameChannels);

  // One sink per processor, made once: the processor calls it for every finished block.
  std::vector<audio::BlockSink> sinks(processors.size());
  for (std::size_t i = 0; i < processors.size(); ++i) {
    StreamingProcessor* p = &processors[i];
    sinks[i].deliver = [p](audio::AudioBlock block) { return encode_and_queue_block(block, *p); };
  }

  auto last_frame_at = Clock::now();
  auto last_publish_at = last_frame_at;
  bool frame_arrived = false;
  audio::CaptureFrame frame;

  const auto result = [&]() -> std::expected<void, ErrorKind> {
    while (!stop_flag->load(std::memory_order_acquire)) {
      // The frames are read in their ring slots, each given back once every processor
      // has taken its copy: no frame is copied whole.
      bool popped_any = false;
      for (std::size_t taken = 0; taken < kFramesPerPass;) {
        const std::span<const audio::CaptureFrame> run = stream.ring.front_run();
        if (run.empty()) break;
        popped_any = true;
        for (const audio::CaptureFrame& device_frame : run.first(std::min(run.size(), kFramesPerPass - taken))) {
          for (std::size_t i = 0; i < processors.size(); ++i) {
            copy_with_gain(processors[i], device_frame, frame, device_channels);
            sinks[i].status = {};
            auto processed = audio::process_capture_frame(processors[i].processor, frame, sinks[i]);
            if (!processed) return std::unexpected(audio::to_error_kind(processed.error()));
            if (*processed) return std::unexpected(ErrorKind::AudioOverflow);  // a gap in the frame indices
            if (!sinks[i].status) return std::unexpected(sinks[i].status.error());
          }
          stream.ring.consume_front();
          ++taken;
        }
      }

      // One clock reading a pass: the last frame of a pass arrived at its end, as far as
      // the silence limits (seconds) can tell.
      const auto now = Clock::now();
      if (popped_any) {
        last_frame_at = now;
        frame_arrived = true;
      }

      if (stats.misaligned.load() || stats.stream_error.load() || stats.counter_overflow.load()) {
        return std::unexpected(ErrorKind::AudioInputFailed);
      }
      if (stats.dropped_frames.load() > 0) return std::unexpected(ErrorKind::AudioOverflow);
      const auto quiet = now - last_frame_at;
      if (quiet > (frame_arrived ? timings.silence_after_frame : timings.silence_before_first_frame)) {
        return std::unexpected(ErrorKind::AudioInputSilent);
      }
      if (now - last_publish_at >= timings.publish_interval) {
        publish(shared, processors, stats, frame_arrived);
        last_publish_at = now;
      }
      std::this_thread::sleep_for(timings.pass_pause);
    }

    // Stopped: the last partial blocks are padded and sent, then what the encoders hold.
    for (std::size_t i = 0; i < processors.size(); ++i) {
      StreamingProcessor& p = processors[i];
      sinks[i].status = {};
      auto flushed = audio::flush_processor(p.processor, sinks[i]);
      if (!flushed) return std::unexpected(audio::to_error_kind(flushed.error()));
      if (!sinks[i].status) return std::unexpected(sinks[i].status.error());
      if (p.encoder && p.sender) {
        auto rest = p.encoder->flush();
        if (!rest) return std::unexpected(ErrorKind::EncoderFormat);
        if (!rest->empty()) {
          auto queued = queue_encoded_chunk(*p.sender, std::move(*rest), MonotonicClock::now());
          if (!queued) return queued;
        }
      }
    }
    return {};
  }();
  publish(shared, processors, stats, frame_arrived, true);
  // The stream (and with it the device) stops when `stream` goes out of scope here.
  return result;
}

std::expected<void, ErrorKind> run_capture_task(CaptureTaskInput input) {
  finish_source_processors(input.processors, input.profile.input.sample_rate, input.gain_cells, input.senders);
  std::expected<void, ErrorKind> result =
      input.system ? run_capture_loop(*input.system, input.profile, input.processors, input.stop_flag, *input.shared,
                                      input.timings)
                   : std::unexpected(ErrorKind::AudioDevice);
  if (!result) {
    record_group_error(*input.shared, result.error());
    input.stop_flag->store(true, std::memory_order_release);
  }
  // Dropping the senders closes this device's member channels: each member sends what
  // is queued and ends.
  input.processors.clear();
  input.senders.clear();
  input.shared.reset();
  return result;
}

}  // namespace quarn::app
