#pragma once

// Small builders shared by the tests of the configuration checks.

#include <cstdint>
#include <string>

#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::event_config::testing {

// A fixed, readable id: n in the last byte (and a marker in the first so no id is nil).
inline core::Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0xA0;
  bytes[15] = n;
  return core::Uuid(bytes);
}

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

inline InputSource device_source(std::uint8_t n, std::string language = "de") {
  InputSource source;
  source.id = id(n);
  source.label = "Kanzel " + std::to_string(n);
  source.language = std::move(language);
  source.input_kind = InputKind::Device;
  source.input_channels = {0};
  source.gains = {1.0F};
  source.output_format = OutputFormat::Mono;
  return source;
}

inline InputSource network_source(std::uint8_t n, OutputFormat format = OutputFormat::Mono) {
  InputSource source;
  source.id = id(n);
  source.label = "Netz " + std::to_string(n);
  source.language = "de";
  source.input_kind = InputKind::Network;
  source.output_format = format;
  return source;
}

inline ListenerChannel direct_channel(std::uint8_t n, std::uint8_t source, std::string language = "de") {
  return ListenerChannel{id(n), "Kanal " + std::to_string(n), std::move(language), DirectRoute{id(source)}};
}

inline ListenerChannel translation_channel(std::uint8_t n, std::uint8_t source, std::string language) {
  TranslationRoute route;
  route.source_id = id(source);
  route.voice = "alloy";
  route.pipeline = PipelineSelection{"whisper", "deepl", "piper"};
  return ListenerChannel{id(n), "Kanal " + std::to_string(n), std::move(language), route};
}

// One device source (id 1) heard directly on one channel (id 11), which is also the
// original source. Valid.
inline EventConfig base_config() {
  EventConfig config;
  config.sources = {device_source(1)};
  config.channels = {direct_channel(11, 1)};
  config.original_source_id = id(1);
  return config;
}

}  // namespace quarn::event_config::testing
