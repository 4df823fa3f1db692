#pragma once

// A sound system made of scripted hosts and devices, for tests and the design preview.
// A script names the platform, the hosts (with their names and orders), each host's
// devices with identifiers, names, configuration ranges and failures, and stalls of
// stream creation. Built streams are driven either stepped (the script delivers
// buffers, reports errors and pulls output buffers itself) or in real time (a thread
// of the stream delivers a generated signal, or pulls and discards output, at the
// pace of the stream's rate).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/audio/device_layer.hpp"

namespace quarn::audio {

struct SyntheticDeviceSpec {
  std::optional<std::string> id;    // none: the identifier cannot be read
  std::optional<std::string> name;  // none: the name cannot be read
  bool capture = true;              // listed among the host's input devices
  bool playback = false;            // listed among the host's output devices
  std::vector<ConfigRange> input_ranges;
  std::vector<ConfigRange> output_ranges;
  bool input_ranges_fail = false;
  bool output_ranges_fail = false;
  bool build_fails = false;
  bool play_fails = false;
  // How long creating a stream takes; an input stream over its time-out fails
  // with TimedOut without anyone waiting for it.
  std::chrono::milliseconds creation_time{0};
  // Called on the creating thread when a stream of the device is created, before it is
  // built; a test blocks in it to stand for a driver that hangs there.
  std::function<void()> on_create;
};

struct SyntheticHostSpec {
  std::string name;
  std::vector<SyntheticDeviceSpec> devices;
  bool enumeration_fails = false;
  std::optional<std::string> default_output_id;  // identifier of the default output device
};

enum class StreamDirection : std::uint8_t { Input, Output };

// The script's side of one built stream. Calls after the engine dropped the stream do
// nothing.
class SyntheticStream {
 public:
  SyntheticStream(StreamDirection direction, StreamConfig config, SampleFormat format, InputDataCallback input,
                  OutputDataCallback output, StreamErrorCallback error);
  ~SyntheticStream();
  SyntheticStream(const SyntheticStream&) = delete;
  SyntheticStream& operator=(const SyntheticStream&) = delete;

  StreamDirection direction() const { return direction_; }
  const StreamConfig& config() const { return config_; }
  SampleFormat format() const { return format_; }
  bool playing() const;
  bool closed() const;

  // Stepped input: hands one buffer of interleaved samples (any count, also one that
  // is not a whole number of frames) to the data callback. The element type must be
  // the stream's format. False when the stream is not playing.
  bool deliver(std::span<const float> samples);
  bool deliver(std::span<const std::int16_t> samples);
  bool deliver(std::span<const std::int32_t> samples);
  bool deliver(std::span<const std::uint16_t> samples);
  // Stepped output: lets the data callback fill `frames` frames and returns them as
  // raw samples of the stream's format, widened to double for inspection.
  std::vector<double> pull(std::size_t frames);
  // Reports a stream error to the error callback.
  void report(StreamErrorKind kind);

  // Real-time driving: `signal(frame, channel)` in -1 .. 1 for inputs; outputs are
  // pulled and discarded. Buffers of `buffer_frames` frames at the stream's rate.
  // `ready`, when given, is asked before each input buffer with the number of frames
  // delivered so far: while it says no, the stream delivers nothing and asks again a
  // buffer later, then keeps its pace from there without making up for the wait. A
  // test uses it to keep the device from running ahead of a consumer that a busy
  // machine holds up (a real device would overrun its ring there).
  using Signal = std::function<float(std::uint64_t frame, std::uint16_t channel)>;
  using Ready = std::function<bool(std::uint64_t frames_delivered)>;
  void run_realtime(Signal signal, std::size_t buffer_frames = 480, Ready ready = {});

  // Called by the stream object the engine holds.
  bool start();
  void close();

 private:
  bool deliver_raw(const void* samples, std::size_t count);
  void stop_thread();

  const StreamDirection direction_;
  const StreamConfig config_;
  const SampleFormat format_;
  InputDataCallback input_;
  OutputDataCallback output_;
  StreamErrorCallback error_;
  mutable std::mutex mutex_;
  bool playing_ = false;
  bool closed_ = false;
  struct Runner;
  std::shared_ptr<Runner> runner_;
};

class SyntheticAudioSystem : public AudioSystem {
 public:
  // Hosts are listed for capture in `capture_order` and for output in `output_order`
  // (host names; a host missing from an order is not offered there); the default
  // output comes from the host named `default_output_host`.
  SyntheticAudioSystem(std::string platform, std::vector<SyntheticHostSpec> hosts,
                       std::vector<std::string> capture_order, std::vector<std::string> output_order,
                       std::string default_output_host);

  // The Windows arrangement: "wasapi" and "asio", capture WASAPI first, output ASIO
  // first, default output on WASAPI.
  static std::shared_ptr<SyntheticAudioSystem> windows(std::vector<SyntheticDeviceSpec> wasapi,
                                                       std::vector<SyntheticDeviceSpec> asio = {});

  std::string_view platform() const override;
  std::vector<std::shared_ptr<Host>> capture_hosts() override;
  std::vector<std::shared_ptr<Host>> output_hosts() override;
  std::shared_ptr<Host> default_output_host() override;

  // Script changes while the engine runs.
  void set_devices(std::string_view host, std::vector<SyntheticDeviceSpec> devices);
  void set_enumeration_fails(std::string_view host, bool fails);
  void set_default_output(std::string_view host, std::optional<std::string> id);

  // The stream built last for a device (by host name and identifier); none when none.
  std::shared_ptr<SyntheticStream> last_stream(std::string_view host, std::string_view device_id,
                                               StreamDirection direction) const;
  std::size_t streams_built() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::string> capture_order_;
  std::vector<std::string> output_order_;
  std::string default_output_host_;
};

}  // namespace quarn::audio
