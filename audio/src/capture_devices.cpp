/*
 * Lists capture devices with the profiles they offer, and opens a running stream for one chosen
 * profile. The link between the two is the device id, "host:identifier", joined when listing and
 * split when opening. Opening asks the device for its profiles again, so a choice the device no
 * longer offers is refused before a ring or stream exists. From then on the device layer's
 * callback pushes samples into the ring's producer end, while the caller gets the consumer end
 * together with the stream.
 */
#include "quarn/audio/capture_devices.hpp"

#include <algorithm>

#include "quarn/audio/sample_rates.hpp"

namespace quarn::audio {

std::optional<std::string> make_device_id(std::string_view host_name, const Device& device) {
  std::optional<std::string> id = device.id();
  if (!id) return std::nullopt;
  std::string out(host_name);
  out += ':';
  out += *id;
  return out;
}

// Orders 48000 Hz first, then fewer channels, then the format name alphabetically ("f32" before
// "i16"). Other rates are not compared: 44100 and 96000 with equal channels and format tie.
bool profile_order(const DeviceProfile& a, const DeviceProfile& b) {
  const bool a48 = a.input.sample_rate == kInternalRate;
  const bool b48 = b.input.sample_rate == kInternalRate;
  if (a48 != b48) return a48;
  if (a.input.channels != b.input.channels) return a.input.channels < b.input.channels;
  return a.sample_format < b.sample_format;
}

// Fails only when the identifier or the ranges cannot be read; a device with no usable range gives
// an empty list, which is a success.
std::expected<std::vector<DeviceProfile>, AudioError> supported_profiles(const AudioSystem& system,
                                                                         const Device& device,
                                                                         std::string_view backend) {
  std::optional<std::string> device_id = make_device_id(backend, device);
  if (!device_id) return std::unexpected(AudioError::Device);
  auto ranges = device.input_ranges();
  if (!ranges) return std::unexpected(AudioError::Device);

  std::vector<DeviceProfile> profiles;
  for (const ConfigRange& range : *ranges) {
    const std::optional<std::string_view> format = sample_format_name(range.format);
    if (!format || range.channels < 1 || range.channels > kMaxFrameChannels) continue;
    for (std::uint32_t rate : kStandardRates) {
      // Both ends count: a range of 44100 to 96000 yields 48000, 44100, 96000 and 88200, in table
      // order.
      if (rate < range.min_rate || rate > range.max_rate) continue;
      DeviceProfile profile{std::string(system.platform()), std::string(backend), *device_id,
                            InputFormat{rate, range.channels}, std::string(*format)};
      // Overlapping ranges of one device can yield the same profile twice; the first is kept.
      if (std::find(profiles.begin(), profiles.end(), profile) == profiles.end()) {
        profiles.push_back(std::move(profile));
      }
    }
  }
  // Stability matters because tied rates must keep the order of kStandardRates within a range.
  std::stable_sort(profiles.begin(), profiles.end(), profile_order);
  return profiles;
}

std::expected<std::vector<InputDevice>, AudioError> list_input_devices(AudioSystem& system) {
  std::vector<InputDevice> out;
  bool any_host = false;
  for (const std::shared_ptr<Host>& host : system.capture_hosts()) {
    auto devices = host->input_devices();
    // One failing host does not hide the devices of the others; the listing fails only when no
    // host could be enumerated.
    if (!devices) continue;
    any_host = true;
    for (const std::shared_ptr<Device>& device : *devices) {
      std::optional<std::string> id = make_device_id(host->name(), *device);
      // Without an identifier the device could not be found again when opening, so it is left out.
      if (!id) continue;
      InputDevice listed;
      listed.id = std::move(*id);
      listed.backend = std::string(host->name());
      if (auto profiles = supported_profiles(system, *device, host->name())) {
        listed.profiles = std::move(*profiles);
      } else {
        // The device stays listed, with the flag telling unreadable profiles from an empty list.
        listed.profiles_failed = true;
      }
      listed.name = device->name().value_or(std::string{});
      out.push_back(std::move(listed));
    }
  }
  if (!any_host) return std::unexpected(AudioError::Device);
  return out;
}

namespace {

// T must be the sample type of the format the stream is built with, since the cast is unchecked.
// The producer is held by shared pointer because std::function needs a copyable callable, and
// copies must feed the same ring.
template <class T>
InputDataCallback data_callback_for(std::shared_ptr<CaptureProducer> producer) {
  return [producer = std::move(producer)](const void* samples, std::size_t count) {
    capture_callback(*producer, std::span<const T>(static_cast<const T*>(samples), count));
  };
}

}  // namespace

std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(Device& device, std::string_view sample_format,
                                                                      const StreamConfig& config,
                                                                      CaptureProducer producer) {
  auto shared = std::make_shared<CaptureProducer>(std::move(producer));
  InputDataCallback data;
  SampleFormat format{};
  if (sample_format == "f32") {
    format = SampleFormat::F32;
    data = data_callback_for<float>(shared);
  } else if (sample_format == "i16") {
    format = SampleFormat::I16;
    data = data_callback_for<std::int16_t>(shared);
  } else if (sample_format == "i32") {
    format = SampleFormat::I32;
    data = data_callback_for<std::int32_t>(shared);
  } else if (sample_format == "u16") {
    format = SampleFormat::U16;
    data = data_callback_for<std::uint16_t>(shared);
  } else {
    return std::unexpected(AudioError::Format);
  }
  // Holds only the statistics, so errors are counted without touching the producer.
  StreamErrorCallback error = [stats = shared->stats](StreamErrorKind kind) { capture_error_callback(*stats, kind); };
  auto stream = device.build_input_stream(config, format, std::move(data), std::move(error),
                                          kInputStreamCreationTimeout);
  // Every layer failure, a creation time-out included, becomes Device.
  if (!stream) return std::unexpected(AudioError::Device);
  return std::move(*stream);
}

std::expected<CaptureStream, AudioError> open_capture_stream(AudioSystem& system, const DeviceProfile& profile) {
  std::shared_ptr<Host> host;
  for (const std::shared_ptr<Host>& candidate : system.capture_hosts()) {
    if (candidate->name() == profile.backend) {
      host = candidate;
      break;
    }
  }
  if (!host) return std::unexpected(AudioError::Device);
  if (profile.platform != system.platform()) return std::unexpected(AudioError::Device);

  // Splits at the first colon, so an identifier may contain colons itself: "alsa:hw:0" gives
  // "hw:0".
  const std::size_t colon = profile.device_id.find(':');
  if (colon == std::string::npos) return std::unexpected(AudioError::Device);
  const std::string_view identifier = std::string_view(profile.device_id).substr(colon + 1);
  auto devices = host->input_devices();
  if (!devices) return std::unexpected(AudioError::Device);
  std::shared_ptr<Device> device;
  for (const std::shared_ptr<Device>& candidate : *devices) {
    // An unreadable identifier is an empty optional and never equals the wanted one.
    if (candidate->id() == identifier) {
      device = candidate;
      break;
    }
  }
  if (!device) return std::unexpected(AudioError::Device);

  auto offered = supported_profiles(system, *device, profile.backend);
  if (!offered) return std::unexpected(offered.error());
  if (std::find(offered->begin(), offered->end(), profile) == offered->end()) {
    return std::unexpected(AudioError::Format);
  }

  const std::uint32_t rate = profile.input.sample_rate;
  const std::uint16_t channels = profile.input.channels;
  // A quarter of a second in frames: 12000 at 48000 Hz, and 5512 at 22050 Hz by integer division.
  auto ends = create_capture_ring(rate, channels, rate / 4);
  if (!ends) return std::unexpected(AudioError::Format);

  auto stream = build_input_stream(*device, profile.sample_format, StreamConfig{channels, rate},
                                   std::move(ends->producer));
  if (!stream) return std::unexpected(stream.error());
  if (!(*stream)->play()) return std::unexpected(AudioError::Device);  // the stream is released here
  return CaptureStream{std::move(ends->consumer), std::move(ends->stats), rate, channels, std::move(*stream)};
}

}  // namespace quarn::audio
