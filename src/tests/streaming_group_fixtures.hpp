#pragma once

// Event configurations, selections and a scripted sound system for the stream group
// tests: sources received over the network (what a broadcast uploads), selections of
// the synthetic devices "{mic}" (2 channels) and "{line}" (1 channel) at 48 kHz; the
// pace of a device that feeds an upload, and a status copy as a failure message.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quarn/app/streaming/stream_group.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app::testing {

inline core::Uuid source_uuid(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x5C;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = n;
  return core::Uuid(bytes);
}

inline event_config::InputSource network_source(std::uint8_t n, event_config::OutputFormat format) {
  event_config::InputSource source;
  source.id = source_uuid(n);
  source.label = "Quelle " + std::to_string(n);
  source.language = "de";
  source.input_kind = event_config::InputKind::Network;
  source.output_format = format;
  return source;
}

// Sources 1 (mono) and 2 (stereo), both received over the network, and source 3 read
// from a device directly (never uploaded).
inline event_config::EventConfig streaming_config() {
  event_config::EventConfig config;
  config.sources = {network_source(1, event_config::OutputFormat::Mono),
                    network_source(2, event_config::OutputFormat::Stereo)};
  event_config::InputSource device;
  device.id = source_uuid(3);
  device.label = "Direkt";
  device.language = "de";
  device.input_kind = event_config::InputKind::Device;
  device.input_channels = {0};
  device.gains = {1.0F};
  config.sources.push_back(device);
  return config;
}

inline protocol::DeviceProfile mic_profile(std::uint32_t rate = 48000, std::string format = "f32") {
  return protocol::DeviceProfile{"windows", "wasapi", "wasapi:{mic}", {rate, 2}, std::move(format)};
}
inline protocol::DeviceProfile line_profile() {
  return protocol::DeviceProfile{"windows", "wasapi", "wasapi:{line}", {48000, 1}, "f32"};
}

inline protocol::Selection selection(std::uint8_t source, protocol::DeviceProfile profile,
                                     std::vector<std::uint16_t> channels, std::int16_t gain_db = 0) {
  return protocol::Selection{source_uuid(source), std::move(profile), std::move(channels), gain_db};
}

inline std::shared_ptr<audio::SyntheticAudioSystem> synthetic_devices() {
  using audio::ConfigRange;
  using audio::SampleFormat;
  audio::SyntheticDeviceSpec mic;
  mic.id = "{mic}";
  mic.name = "Mikrofon";
  mic.input_ranges = {ConfigRange{SampleFormat::F32, 2, 8000, 48000}};
  audio::SyntheticDeviceSpec line;
  line.id = "{line}";
  line.name = "Line";
  line.input_ranges = {ConfigRange{SampleFormat::F32, 1, 48000, 48000}};
  return audio::SyntheticAudioSystem::windows({mic, line});
}

// What a status copy holds, for the message of a wait that did not end as expected:
// the status, the first error, and per member its state, bytes and capture counters.
inline std::string describe(const StreamGroupState& s) {
  std::string out = fmt::format("status \"{}\", error {}", s.status,
                                s.error ? core::error_kind_name(*s.error) : std::string_view("none"));
  for (const auto& m : s.members) {
    out += fmt::format("; member {} \"{}\": {} bytes sent", m.source_id.to_string(), m.state, m.bytes_sent);
    if (!m.capture) continue;
    const CaptureCounters& c = *m.capture;
    out += fmt::format(", frames {}, dropped {}, xruns {}, non-finite {}", c.next_frame, c.dropped_frames, c.xruns,
                       c.non_finite_samples);
    if (c.stream_error) out += ", stream error";
    if (c.misaligned) out += ", misaligned";
    if (c.counter_overflow) out += ", counter overflow";
    if (c.first_error) out += fmt::format(", first error \"{}\"", *c.first_error);
  }
  return out;
}

// The pace of a synthetic 48 kHz device that feeds an upload: at most a fifth of a
// second ahead of what every member has sent (128 kbit/s carry three frames a byte).
// A run that uploads then fills neither the quarter-second capture ring nor a member
// channel, however long a busy machine holds the capture loop or the members up; the
// tests of those limits drive them on purpose. Without members that upload (preview)
// the device keeps its own pace.
inline audio::SyntheticStream::Ready upload_pace(const StreamGroup& group) {
  return [&group](std::uint64_t frames_delivered) {
    const StreamGroupState s = stream_group_status(group);
    if (s.members.empty() || s.members.front().state == "preview") return true;
    std::uint64_t sent = s.members.front().bytes_sent;
    for (const auto& m : s.members) sent = std::min(sent, m.bytes_sent);
    constexpr std::uint64_t kLeadFrames = 48000 / 5;
    return frames_delivered <= 3 * sent + kLeadFrames;
  };
}

// The input stream built last for the device, once it plays; none after 60 s (a
// guard against a hang: before a broadcast opens its device, the checks and logins
// come first, and a starved machine may need long for them).
inline std::shared_ptr<audio::SyntheticStream> wait_for_stream(audio::SyntheticAudioSystem& system,
                                                               const std::string& device) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto stream = system.last_stream("wasapi", device, audio::StreamDirection::Input);
    if (stream && stream->playing()) return stream;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

}  // namespace quarn::app::testing
