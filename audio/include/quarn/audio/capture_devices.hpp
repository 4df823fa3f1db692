#pragma once

// The local capture devices with every capture configuration the engine accepts, and
// the opening of a capture stream for a saved configuration.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/audio/audio_error.hpp"
#include "quarn/audio/capture_ring.hpp"
#include "quarn/audio/device_layer.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::audio {

using protocol::DeviceProfile;
using protocol::InputFormat;
using protocol::Selection;

struct InputDevice {
  std::string id;       // host name, ":", the host's identifier
  std::string name;     // display name
  std::string backend;  // host name
  std::vector<DeviceProfile> profiles;  // in profile_order
  bool profiles_failed = false;         // reading the configurations failed; profiles empty
  friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

// What opening a capture stream gives. Capture stops when it is destroyed.
struct CaptureStream {
  CaptureRing ring;  // the consumer end
  std::shared_ptr<CaptureStats> stats;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::unique_ptr<Stream> stream;  // last, so it stops before the rest goes
};

// "host:identifier"; none when the identifier cannot be read.
std::optional<std::string> make_device_id(std::string_view host_name, const Device& device);

// A profile at 48000 Hz first; then fewer channels; then the format text byte-wise.
bool profile_order(const DeviceProfile& a, const DeviceProfile& b);

// Every accepted configuration of the device, in profile_order; `backend` is the host
// name the profiles carry.
std::expected<std::vector<DeviceProfile>, AudioError> supported_profiles(const AudioSystem& system,
                                                                         const Device& device,
                                                                         std::string_view backend);

// All capture devices of all hosts that could be enumerated; Device when none could.
std::expected<std::vector<InputDevice>, AudioError> list_input_devices(AudioSystem& system);

// The input stream of one sample format ("f32", "i16", "i32", "u16") feeding the
// producer; Format for another name, Device when the layer cannot build it.
std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(Device& device, std::string_view sample_format,
                                                                      const StreamConfig& config,
                                                                      CaptureProducer producer);

// Opens and starts a capture stream for the profile, as long as its device still
// offers exactly that configuration.
std::expected<CaptureStream, AudioError> open_capture_stream(AudioSystem& system, const DeviceProfile& profile);

}  // namespace quarn::audio
