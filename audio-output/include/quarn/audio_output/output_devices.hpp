#pragma once

// The local output devices, each with the channel pairs of its best configuration.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/audio/device_layer.hpp"
#include "quarn/audio_output/output_error.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::audio_output {

using protocol::Target;

struct OutputDevice {
  std::string label;            // "<name> · <HOST>"
  std::vector<Target> targets;  // one per channel pair, pair 0 first
  friend bool operator==(const OutputDevice&, const OutputDevice&) = default;
};

// Upper-case ASCII copy of a host name ("wasapi" → "WASAPI").
std::string upper_host_name(std::string_view host);

// Channels 1 .. 32, rate 8000 .. 192000, 2 · pair < channels, one of the four formats.
std::expected<void, OutputError> validate_target(const Target& target);

// 48000 Hz first; then more channels first; then "f32" before the other formats.
bool target_order(const Target& a, const Target& b);

// One copy of the configuration per pair 0 .. ⌈channels / 2⌉ − 1.
std::vector<Target> pair_targets(const Target& configuration);

// Devices without a usable configuration are left out; hosts that cannot be
// enumerated are skipped.
std::vector<OutputDevice> list_output_devices(audio::AudioSystem& system);
// The same listing, failing with Device when there are output hosts but none of them
// could be enumerated (as the capture listing does), so a refresh can keep its old list.
std::expected<std::vector<OutputDevice>, OutputError> list_output_targets(audio::AudioSystem& system);

// Pair 0 of the default output device of the default output host, as listed.
std::expected<Target, OutputError> default_output_target(audio::AudioSystem& system,
                                                         const std::vector<OutputDevice>& devices);

// The device a target names.
std::expected<std::shared_ptr<audio::Device>, OutputError> find_output_device(audio::AudioSystem& system,
                                                                             const Target& target);

}  // namespace quarn::audio_output
