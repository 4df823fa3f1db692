/*
 * Small inline builders turn a few arguments into ready-made values, so a test spells out just the
 * fields it is about. Ids follow from a number alone, and device names and labels are derived from
 * the id or number. The results are plain values that a test may alter further before handing them
 * to a synthetic system.
 */
#pragma once

// Builders shared by the audio tests: fixed ids, event configurations and scripted
// Windows-like sound systems.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/audio/synthetic_host.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::audio::testing {

// Equal n gives equal ids: id(3) is the byte B0, fourteen zero bytes, then 03.
inline core::Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0xB0;
  bytes[15] = n;
  return core::Uuid(bytes);
}

// Channels and gains are taken as given, with no check that the lists agree in length.
inline event_config::InputSource device_source(std::uint8_t n, std::vector<std::uint16_t> channels,
                                               std::vector<float> gains,
                                               event_config::OutputFormat format = event_config::OutputFormat::Mono) {
  event_config::InputSource source;
  source.id = id(n);
  source.label = "Quelle " + std::to_string(n);
  source.language = "de";
  source.input_kind = event_config::InputKind::Device;
  source.input_channels = std::move(channels);
  source.gains = std::move(gains);
  source.output_format = format;
  return source;
}

inline event_config::EventConfig config_with(std::vector<event_config::InputSource> sources) {
  event_config::EventConfig config;
  config.sources = std::move(sources);
  return config;
}

inline ConfigRange range(SampleFormat format, std::uint16_t channels, std::uint32_t min_rate,
                         std::uint32_t max_rate) {
  return ConfigRange{format, channels, min_rate, max_rate};
}

inline SyntheticDeviceSpec capture_device(std::string id, std::vector<ConfigRange> ranges) {
  SyntheticDeviceSpec spec;
  // Copied rather than moved, because the name below still reads it.
  spec.id = id;
  spec.name = "Mikrofon " + id;
  spec.capture = true;
  spec.input_ranges = std::move(ranges);
  return spec;
}

inline SyntheticDeviceSpec playback_device(std::string id, std::vector<ConfigRange> ranges) {
  SyntheticDeviceSpec spec;
  spec.id = id;
  spec.name = "Ausgang " + id;
  spec.capture = false;
  spec.playback = true;
  spec.output_ranges = std::move(ranges);
  return spec;
}

}  // namespace quarn::audio::testing
