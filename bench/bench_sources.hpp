#pragma once

// What the streaming benches feed: one source received over the network (as a broadcast
// uploads it), mono or stereo, and a 1000 Hz / 1500 Hz tone at a quarter of full scale.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::bench {

inline constexpr std::size_t kRate = 48000;

inline core::Uuid fixed_id() {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x5C;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = 1;
  return core::Uuid(bytes);
}

inline event_config::EventConfig source_config(std::uint16_t channels) {
  event_config::InputSource source;
  source.id = fixed_id();
  source.label = "Saal";
  source.language = "de";
  source.input_kind = event_config::InputKind::Network;
  source.output_format = channels == 2 ? event_config::OutputFormat::Stereo : event_config::OutputFormat::Mono;
  event_config::EventConfig config;
  config.sources = {source};
  return config;
}

inline float tone(std::uint64_t frame, std::size_t channel) {
  const double f = channel == 0 ? 1000.0 : 1500.0;
  return static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(frame) / kRate));
}

}  // namespace quarn::bench
