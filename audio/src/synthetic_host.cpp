/*
 * An audio system made of device descriptions held in memory, with no sound hardware behind it.
 * The hosts and devices it hands out share one State; building a stream on a device records it
 * there, and last_stream returns it so that a caller can feed it with deliver, drain it with pull
 * or let run_realtime drive it from a thread. Data passes only while a stream is playing and not
 * closed. The setters change what later enumerations see, including simulated failures.
 */
#include "quarn/audio/synthetic_host.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <tuple>

namespace quarn::audio {

// State of one realtime thread. A std::thread still joinable when destroyed terminates the
// program, so stop_thread joins it before letting the Runner go.
struct SyntheticStream::Runner {
  std::atomic<bool> stop{false};
  std::thread thread;
};

SyntheticStream::SyntheticStream(StreamDirection direction, StreamConfig config, SampleFormat format,
                                 InputDataCallback input, OutputDataCallback output, StreamErrorCallback error)
    : direction_(direction),
      config_(config),
      format_(format),
      input_(std::move(input)),
      output_(std::move(output)),
      error_(std::move(error)) {}

SyntheticStream::~SyntheticStream() { stop_thread(); }

bool SyntheticStream::playing() const {
  std::lock_guard lock(mutex_);
  return playing_ && !closed_;
}

bool SyntheticStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Runs the input callback under the mutex, so close() waits for a call in progress and no call
// starts after it. `count` is in samples, not frames; false means nothing was delivered.
bool SyntheticStream::deliver_raw(const void* samples, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (!playing_ || closed_ || direction_ != StreamDirection::Input) return false;
  input_(samples, count);
  return true;
}

// The element type has to match the stream's format, because the callback gets an untyped pointer;
// a mismatch returns false without calling it.
bool SyntheticStream::deliver(std::span<const float> samples) {
  return format_ == SampleFormat::F32 && deliver_raw(samples.data(), samples.size());
}
bool SyntheticStream::deliver(std::span<const std::int16_t> samples) {
  return format_ == SampleFormat::I16 && deliver_raw(samples.data(), samples.size());
}
bool SyntheticStream::deliver(std::span<const std::int32_t> samples) {
  return format_ == SampleFormat::I32 && deliver_raw(samples.data(), samples.size());
}
bool SyntheticStream::deliver(std::span<const std::uint16_t> samples) {
  return format_ == SampleFormat::U16 && deliver_raw(samples.data(), samples.size());
}

namespace {

template <class T>
std::vector<double> widen(const std::vector<T>& buffer) {
  return std::vector<double>(buffer.begin(), buffer.end());
}

// Evaluates the signal for frames first to first + frames - 1 and interleaves the channels. Full
// scale is symmetric, so -1.0 becomes -32767 for I16.
template <class T>
std::vector<T> make_signal_buffer(const SyntheticStream::Signal& signal, std::uint64_t first, std::size_t frames,
                                  std::uint16_t channels) {
  std::vector<T> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double v = std::clamp(static_cast<double>(signal(first + f, c)), -1.0, 1.0);
      T& slot = out[f * channels + c];
      if constexpr (std::is_same_v<T, float>) {
        slot = static_cast<float>(v);
      } else if constexpr (std::is_same_v<T, std::int16_t>) {
        slot = static_cast<std::int16_t>(std::lround(v * 32767.0));
      } else if constexpr (std::is_same_v<T, std::int32_t>) {
        slot = static_cast<std::int32_t>(std::llround(v * 2147483647.0));
      } else {
        // Unsigned samples are centred on 32768: -1.0 gives 1, 0.0 gives 32768 and 1.0 gives
        // 65535.
        slot = static_cast<std::uint16_t>(std::lround(v * 32767.0) + 32768);
      }
    }
  }
  return out;
}

}  // namespace

// Asks the output callback for `frames` frames and returns the samples interleaved, in the raw
// scale of the stream's format: an I16 sample of 16384 comes back as 16384.0, not 0.5. The result
// is empty unless the stream is an output that is playing. The callback runs under the mutex, as
// in deliver_raw.
std::vector<double> SyntheticStream::pull(std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!playing_ || closed_ || direction_ != StreamDirection::Output) return {};
  const std::size_t count = frames * config_.channels;
  switch (format_) {
    case SampleFormat::I16: {
      std::vector<std::int16_t> buffer(count, 0x5A5A);  // garbage the callback must overwrite
      output_(buffer.data(), count);
      return widen(buffer);
    }
    case SampleFormat::I32: {
      std::vector<std::int32_t> buffer(count, 0x5A5A5A5A);
      output_(buffer.data(), count);
      return widen(buffer);
    }
    case SampleFormat::U16: {
      std::vector<std::uint16_t> buffer(count, 0x5A5A);
      output_(buffer.data(), count);
      return widen(buffer);
    }
    default: {
      std::vector<float> buffer(count, 0.123F);
      output_(buffer.data(), count);
      return widen(buffer);
    }
  }
}

void SyntheticStream::report(StreamErrorKind kind) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  error_(kind);
}

// Starts a thread that feeds or pulls one buffer per period, replacing an earlier one. `ready` is
// asked for input streams, and an empty one counts as ready. The thread uses this stream and the
// Runner through plain pointers, which hold because the destructor and close() join it first.
void SyntheticStream::run_realtime(Signal signal, std::size_t buffer_frames, Ready ready) {
  stop_thread();
  auto runner = std::make_shared<Runner>();
  runner->thread = std::thread([this, raw = runner.get(), signal = std::move(signal), buffer_frames,
                                ready = std::move(ready)] {
    using clock = std::chrono::steady_clock;
    // 480 frames at 48000 Hz make a period of 10 ms.
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(static_cast<double>(buffer_frames) / config_.sample_rate));
    auto next = clock::now();
    std::uint64_t frame = 0;
    while (!raw->stop.load()) {
      // While not ready, `frame` stands still, so the signal resumes where it stopped. The
      // deadline is reset, otherwise the loop would rush through the missed periods to catch up.
      if (direction_ == StreamDirection::Input && ready && !ready(frame)) {
        std::this_thread::sleep_for(period);
        next = clock::now();
        continue;
      }
      if (direction_ == StreamDirection::Input) {
        switch (format_) {
          case SampleFormat::I16: {
            auto b = make_signal_buffer<std::int16_t>(signal, frame, buffer_frames, config_.channels);
            deliver_raw(b.data(), b.size());
            break;
          }
          case SampleFormat::I32: {
            auto b = make_signal_buffer<std::int32_t>(signal, frame, buffer_frames, config_.channels);
            deliver_raw(b.data(), b.size());
            break;
          }
          case SampleFormat::U16: {
            auto b = make_signal_buffer<std::uint16_t>(signal, frame, buffer_frames, config_.channels);
            deliver_raw(b.data(), b.size());
            break;
          }
          default: {
            auto b = make_signal_buffer<float>(signal, frame, buffer_frames, config_.channels);
            deliver_raw(b.data(), b.size());
            break;
          }
        }
      } else {
        pull(buffer_frames);
      }
      // Counts on even if the stream was not playing and the buffer was dropped, so the signal
      // follows time rather than deliveries.
      frame += buffer_frames;
      // Adding to the last deadline instead of to the current time keeps time spent in the
      // callback from adding up as drift.
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

// Takes the Runner out under the mutex but joins without it: the thread locks the same mutex in
// deliver_raw and pull, so joining with it held could wait for ever. It must not be called on the
// realtime thread, which cannot join itself.
void SyntheticStream::stop_thread() {
  std::shared_ptr<Runner> runner;
  {
    std::lock_guard lock(mutex_);
    runner = std::move(runner_);
  }
  if (runner) {
    runner->stop.store(true);
    if (runner->thread.joinable()) runner->thread.join();
  }
}

bool SyntheticStream::start() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  playing_ = true;
  return true;
}

// Sets the flags first, so the thread's remaining calls do nothing, and then joins it with the
// mutex released. Closing is final: start() refuses a closed stream.
void SyntheticStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    playing_ = false;
  }
  stop_thread();
}

// ---------------------------------------------------------------------------------

struct SyntheticAudioSystem::State {
  struct HostState {
    std::string name;
    std::vector<SyntheticDeviceSpec> devices;
    bool enumeration_fails = false;
    std::optional<std::string> default_output_id;
  };
  std::string platform;
  // Guards hosts, streams and streams_built. platform is written in the constructor alone and read
  // without it.
  mutable std::mutex mutex;
  std::vector<HostState> hosts;
  // Keeps the newest stream for each host, device id and direction, and keeps it alive after its
  // EngineStream is gone, so its state can still be inspected.
  std::map<std::tuple<std::string, std::string, StreamDirection>, std::shared_ptr<SyntheticStream>> streams;
  std::size_t streams_built = 0;

  // The caller holds the mutex while using the returned pointer, which is null for an unknown
  // name.
  HostState* host(std::string_view name) {
    for (HostState& h : hosts) {
      if (h.name == name) return &h;
    }
    return nullptr;
  }
};

namespace {

class EngineStream final : public Stream {
 public:
  EngineStream(std::shared_ptr<SyntheticStream> stream, bool play_fails)
      : stream_(std::move(stream)), play_fails_(play_fails) {}
  // The State may still hold the SyntheticStream, so it is closed explicitly here rather than by
  // its last reference going away.
  ~EngineStream() override { stream_->close(); }
  std::expected<void, DeviceLayerError> play() override {
    if (play_fails_ || !stream_->start()) return std::unexpected(DeviceLayerError::Backend);
    return {};
  }

 private:
  std::shared_ptr<SyntheticStream> stream_;
  bool play_fails_;
};

// Carries its own copy of the description taken when it was enumerated, so later calls to
// set_devices do not change it.
class SyntheticDevice final : public Device {
 public:
  SyntheticDevice(std::shared_ptr<SyntheticAudioSystem::State> state, std::string host, SyntheticDeviceSpec spec)
      : state_(std::move(state)), host_(std::move(host)), spec_(std::move(spec)) {}

  std::optional<std::string> id() const override { return spec_.id; }
  std::optional<std::string> name() const override { return spec_.name; }
  std::expected<std::vector<ConfigRange>, DeviceLayerError> input_ranges() const override {
    if (spec_.input_ranges_fail) return std::unexpected(DeviceLayerError::ConfigurationUnreadable);
    if (!spec_.capture) return std::vector<ConfigRange>{};
    return spec_.input_ranges;
  }
  std::expected<std::vector<ConfigRange>, DeviceLayerError> output_ranges() const override {
    if (spec_.output_ranges_fail) return std::unexpected(DeviceLayerError::ConfigurationUnreadable);
    if (!spec_.playback) return std::vector<ConfigRange>{};
    return spec_.output_ranges;
  }

  std::expected<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputDataCallback data, StreamErrorCallback error,
      std::chrono::milliseconds timeout) override {
    // Simulates a slow open without waiting: a creation time of 500 ms against a timeout of 300 ms
    // fails at once, while equal values pass.
    if (spec_.creation_time > timeout) return std::unexpected(DeviceLayerError::TimedOut);
    return build(StreamDirection::Input, config, format, std::move(data), {}, std::move(error));
  }
  std::expected<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(const StreamConfig& config,
                                                                               SampleFormat format,
                                                                               OutputDataCallback data,
                                                                               StreamErrorCallback error) override {
    return build(StreamDirection::Output, config, format, {}, std::move(data), std::move(error));
  }

 private:
  std::expected<std::unique_ptr<Stream>, DeviceLayerError> build(StreamDirection direction,
                                                                 const StreamConfig& config, SampleFormat format,
                                                                 InputDataCallback input, OutputDataCallback output,
                                                                 StreamErrorCallback error) {
    // Called before the failure checks and without the State's mutex held here, so the hook may
    // itself use the system.
    if (spec_.on_create) spec_.on_create();
    if (spec_.build_fails || !spec_.id) return std::unexpected(DeviceLayerError::Backend);
    const auto& ranges = direction == StreamDirection::Input ? spec_.input_ranges : spec_.output_ranges;
    const bool fits = std::any_of(ranges.begin(), ranges.end(), [&](const ConfigRange& r) {
      return r.format == format && r.channels == config.channels && r.min_rate <= config.sample_rate &&
             config.sample_rate <= r.max_rate;
    });
    if (!fits) return std::unexpected(DeviceLayerError::Unsupported);
    auto stream = std::make_shared<SyntheticStream>(direction, config, format, std::move(input), std::move(output),
                                                    std::move(error));
    {
      std::lock_guard lock(state_->mutex);
      state_->streams[{host_, *spec_.id, direction}] = stream;
      ++state_->streams_built;
    }
    return std::make_unique<EngineStream>(std::move(stream), spec_.play_fails);
  }

  std::shared_ptr<SyntheticAudioSystem::State> state_;
  std::string host_;
  SyntheticDeviceSpec spec_;
};

// Stores a name and looks the host up whenever devices are asked for, so changes made through the
// setters show up in views already handed out.
class SyntheticHostView final : public Host {
 public:
  SyntheticHostView(std::shared_ptr<SyntheticAudioSystem::State> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> input_devices() override {
    return devices([](const SyntheticDeviceSpec& d) { return d.capture; });
  }
  std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> output_devices() override {
    return devices([](const SyntheticDeviceSpec& d) { return d.playback; });
  }
  std::optional<std::shared_ptr<Device>> default_output_device() override {
    std::lock_guard lock(state_->mutex);
    auto* host = state_->host(name_);
    if (host == nullptr || !host->default_output_id) return std::nullopt;
    for (const SyntheticDeviceSpec& d : host->devices) {
      // The default id is known to be set here, so a device without an id cannot match. A stale
      // id, or one of a device without playback, gives no default.
      if (d.playback && d.id == host->default_output_id) return std::make_shared<SyntheticDevice>(state_, name_, d);
    }
    return std::nullopt;
  }

 private:
  // Copies matching descriptions into new devices under the mutex. An unknown host name is
  // reported like a host whose enumeration fails.
  template <class Pred>
  std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> devices(Pred pred) {
    std::lock_guard lock(state_->mutex);
    auto* host = state_->host(name_);
    if (host == nullptr || host->enumeration_fails) return std::unexpected(DeviceLayerError::HostUnavailable);
    std::vector<std::shared_ptr<Device>> out;
    for (const SyntheticDeviceSpec& d : host->devices) {
      if (pred(d)) out.push_back(std::make_shared<SyntheticDevice>(state_, name_, d));
    }
    return out;
  }

  std::shared_ptr<SyntheticAudioSystem::State> state_;
  std::string name_;
};

}  // namespace

// The names in the order lists become host views later, whether or not `hosts` contains them; one
// that is missing reports HostUnavailable when its devices are listed.
SyntheticAudioSystem::SyntheticAudioSystem(std::string platform, std::vector<SyntheticHostSpec> hosts,
                                           std::vector<std::string> capture_order,
                                           std::vector<std::string> output_order, std::string default_output_host)
    : state_(std::make_shared<State>()) {
  state_->platform = std::move(platform);
  for (SyntheticHostSpec& h : hosts) {
    state_->hosts.push_back(State::HostState{std::move(h.name), std::move(h.devices), h.enumeration_fails,
                                             std::move(h.default_output_id)});
  }
  capture_order_ = std::move(capture_order);
  output_order_ = std::move(output_order);
  default_output_host_ = std::move(default_output_host);
}

// Two hosts with no default output device until set_default_output names one. Capture lists wasapi
// first, output asio first, and the default output host is wasapi.
std::shared_ptr<SyntheticAudioSystem> SyntheticAudioSystem::windows(std::vector<SyntheticDeviceSpec> wasapi,
                                                                    std::vector<SyntheticDeviceSpec> asio) {
  std::vector<SyntheticHostSpec> hosts;
  hosts.push_back(SyntheticHostSpec{"wasapi", std::move(wasapi), false, std::nullopt});
  hosts.push_back(SyntheticHostSpec{"asio", std::move(asio), false, std::nullopt});
  return std::make_shared<SyntheticAudioSystem>("windows", std::move(hosts), std::vector<std::string>{"wasapi", "asio"},
                                                std::vector<std::string>{"asio", "wasapi"}, "wasapi");
}

std::string_view SyntheticAudioSystem::platform() const { return state_->platform; }

std::vector<std::shared_ptr<Host>> SyntheticAudioSystem::capture_hosts() {
  std::vector<std::shared_ptr<Host>> out;
  for (const std::string& name : capture_order_) out.push_back(std::make_shared<SyntheticHostView>(state_, name));
  return out;
}

std::vector<std::shared_ptr<Host>> SyntheticAudioSystem::output_hosts() {
  std::vector<std::shared_ptr<Host>> out;
  for (const std::string& name : output_order_) out.push_back(std::make_shared<SyntheticHostView>(state_, name));
  return out;
}

std::shared_ptr<Host> SyntheticAudioSystem::default_output_host() {
  return std::make_shared<SyntheticHostView>(state_, default_output_host_);
}

// An unknown host is silently ignored, as in the two setters below. Streams already open are not
// touched.
void SyntheticAudioSystem::set_devices(std::string_view host, std::vector<SyntheticDeviceSpec> devices) {
  std::lock_guard lock(state_->mutex);
  if (auto* h = state_->host(host)) h->devices = std::move(devices);
}

void SyntheticAudioSystem::set_enumeration_fails(std::string_view host, bool fails) {
  std::lock_guard lock(state_->mutex);
  if (auto* h = state_->host(host)) h->enumeration_fails = fails;
}

void SyntheticAudioSystem::set_default_output(std::string_view host, std::optional<std::string> id) {
  std::lock_guard lock(state_->mutex);
  if (auto* h = state_->host(host)) h->default_output_id = std::move(id);
}

// Returns the newest stream built for this key, even if it has been closed since; null when none
// was built.
std::shared_ptr<SyntheticStream> SyntheticAudioSystem::last_stream(std::string_view host, std::string_view device_id,
                                                                   StreamDirection direction) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->streams.find({std::string(host), std::string(device_id), direction});
  return it == state_->streams.end() ? nullptr : it->second;
}

std::size_t SyntheticAudioSystem::streams_built() const {
  std::lock_guard lock(state_->mutex);
  return state_->streams_built;
}

}  // namespace quarn::audio
