#pragma once

// The audio device layer: what the engine needs of the platform's sound system, as one
// interface with two implementations: the real hosts (RtAudio) and a synthetic host
// that tests and the design preview script. Hosts are named by their display name
// ("wasapi", "asio", "alsa", "pulse", "jack"); devices by the host's own identifier.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::audio {

// Sample formats a device layer may report. Only four of them are ever offered.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, F32, F64 };

// "i16", "i32", "u16" or "f32"; none for every other format.
std::optional<std::string_view> sample_format_name(SampleFormat format);
// The inverse of sample_format_name for the four offered names.
std::optional<SampleFormat> sample_format_from_name(std::string_view name);

// One supported configuration range of a device: a format, a channel count and a
// closed range of sample rates.
struct ConfigRange {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  friend bool operator==(const ConfigRange&, const ConfigRange&) = default;
};

// The kinds of errors a running stream reports through its error callback.
enum class StreamErrorKind : std::uint8_t {
  DeviceBusy,
  Rerouted,
  DeviceNotAvailable,
  HostUnavailable,
  InvalidInput,
  PermissionDenied,
  RealtimeDenied,
  ResourceExhausted,
  StreamInvalidated,
  UnsupportedConfig,
  UnsupportedOperation,
  Xrun,
  BackendError,
  Other,
};

// Why a device-layer operation failed. The engine maps all of them to its own kinds;
// the distinction serves logs and tests.
enum class DeviceLayerError : std::uint8_t {
  HostUnavailable,
  DeviceUnavailable,
  IdentifierUnreadable,
  ConfigurationUnreadable,
  Unsupported,
  TimedOut,
  Backend,
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // the default buffer size is always used
};

// Data callbacks see interleaved samples of the stream's format; `samples` points to
// `count` values of that format (std::int16_t, std::int32_t, std::uint16_t or float).
// They run on the device layer's real-time thread.
using InputDataCallback = std::function<void(const void* samples, std::size_t count)>;
using OutputDataCallback = std::function<void(void* samples, std::size_t count)>;
using StreamErrorCallback = std::function<void(StreamErrorKind kind)>;

// A built stream. It runs after play() and stops, with no callback running any more,
// when it is destroyed.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, DeviceLayerError> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // The host's identifier of the device; none when it cannot be read.
  virtual std::optional<std::string> id() const = 0;
  // The display name; none when it cannot be read.
  virtual std::optional<std::string> name() const = 0;
  // Supported capture (input) and playback (output) configuration ranges, in the
  // layer's order. A device that cannot capture (or play) gives an empty list.
  virtual std::expected<std::vector<ConfigRange>, DeviceLayerError> input_ranges() const = 0;
  virtual std::expected<std::vector<ConfigRange>, DeviceLayerError> output_ranges() const = 0;
  // Creation of an input stream fails with TimedOut when the layer needs longer than
  // `timeout`.
  virtual std::expected<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputDataCallback data, StreamErrorCallback error,
      std::chrono::milliseconds timeout) = 0;
  virtual std::expected<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(
      const StreamConfig& config, SampleFormat format, OutputDataCallback data, StreamErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::string_view name() const = 0;
  // Devices that can capture, and devices that can play.
  virtual std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> input_devices() = 0;
  virtual std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> output_devices() = 0;
  // The system's default output device; none when there is none.
  virtual std::optional<std::shared_ptr<Device>> default_output_device() = 0;
};

// The sound system of the platform the build runs on.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // "linux", "windows", ...: the `platform` of every profile made here.
  virtual std::string_view platform() const = 0;
  // Hosts in the order capture devices are listed and opened.
  virtual std::vector<std::shared_ptr<Host>> capture_hosts() = 0;
  // Hosts in the order output devices are listed and looked up.
  virtual std::vector<std::shared_ptr<Host>> output_hosts() = 0;
  // The host whose default output device is the default output target.
  virtual std::shared_ptr<Host> default_output_host() = 0;
};

// How long the creation of a capture stream may take.
inline constexpr std::chrono::milliseconds kInputStreamCreationTimeout{5000};

}  // namespace quarn::audio
