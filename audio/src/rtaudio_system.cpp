/*
 * Offers the machine's sound devices through RtAudio as hosts, devices and streams. The system
 * holds one host per API that is both in the platform's list and compiled in; a host probes
 * devices into snapshots, and a device opens a stream by looking its own name up again on a new
 * RtAudio instance. Once started, RtAudio calls back with a StreamContext pointer, and that
 * context passes samples and errors to the caller's callbacks. A stream has to be closed before
 * its context goes away, because RtAudio keeps the raw pointer.
 */
#include "quarn/audio/rtaudio_system.hpp"

#include <RtAudio.h>

#include <algorithm>
#include <limits>

#include "quarn/audio/device_gate.hpp"

namespace quarn::audio {

namespace {

#if defined(_WIN32)
constexpr std::string_view kPlatform = "windows";
// The order in which capture hosts are offered. output_hosts() gives the same list reversed, so
// here capture lists WASAPI first and output lists ASIO first.
constexpr RtAudio::Api kCaptureOrder[] = {RtAudio::WINDOWS_WASAPI, RtAudio::WINDOWS_ASIO};
constexpr RtAudio::Api kDefaultOutputApi = RtAudio::WINDOWS_WASAPI;
#elif defined(__APPLE__)
constexpr std::string_view kPlatform = "macos";
constexpr RtAudio::Api kCaptureOrder[] = {RtAudio::MACOSX_CORE, RtAudio::UNIX_JACK};
constexpr RtAudio::Api kDefaultOutputApi = RtAudio::MACOSX_CORE;
#else
constexpr std::string_view kPlatform = "linux";
constexpr RtAudio::Api kCaptureOrder[] = {RtAudio::LINUX_ALSA, RtAudio::LINUX_PULSE, RtAudio::UNIX_JACK};
constexpr RtAudio::Api kDefaultOutputApi = RtAudio::LINUX_PULSE;
#endif

// Stream buffers of this many frames; RtAudio may round them to what the host takes.
constexpr unsigned int kBufferFrames = 512;

// What a stream's callbacks reach. RtAudio's error callback carries no user pointer,
// so the data callback leaves the stream's context in a thread-local slot of the
// stream thread on which RtAudio reports that stream's errors.
struct StreamContext {
  InputDataCallback input;
  OutputDataCallback output;
  StreamErrorCallback error;
  // Samples per frame, needed to turn RtAudio's frame counts into sample counts; open_stream sets
  // it before RtAudio can call back.
  unsigned int channels = 0;
};

thread_local StreamContext* current_context = nullptr;

int rt_data_callback(void* output, void* input, unsigned int frames, double /*time*/, RtAudioStreamStatus status,
                     void* user) {
  auto* context = static_cast<StreamContext*>(user);
  // Set here because the error callback on this thread has no other way to find the stream; until
  // the first data callback the slot is null.
  current_context = context;
  if ((status & (RTAUDIO_INPUT_OVERFLOW | RTAUDIO_OUTPUT_UNDERFLOW)) != 0) context->error(StreamErrorKind::Xrun);
  // The callbacks count samples across channels, not frames: 512 frames of stereo give 1024.
  const std::size_t count = static_cast<std::size_t>(frames) * context->channels;
  if (input != nullptr && context->input) context->input(input, count);
  if (output != nullptr && context->output) context->output(output, count);
  return 0;
}

StreamErrorKind map_error(RtAudioError::Type type) {
  switch (type) {
    case RtAudioError::NO_DEVICES_FOUND:
    case RtAudioError::INVALID_DEVICE: return StreamErrorKind::DeviceNotAvailable;
    case RtAudioError::INVALID_PARAMETER:
    case RtAudioError::INVALID_USE: return StreamErrorKind::InvalidInput;
    case RtAudioError::MEMORY_ERROR: return StreamErrorKind::ResourceExhausted;
    case RtAudioError::WARNING:  // while a stream runs, RtAudio reports read and write failures as warnings
    case RtAudioError::DRIVER_ERROR:
    case RtAudioError::SYSTEM_ERROR: return StreamErrorKind::BackendError;
    default: return StreamErrorKind::Other;
  }
}

void rt_error_callback(RtAudioError::Type type, const std::string& /*text*/) {
  if (type == RtAudioError::DEBUG_WARNING) return;
  // An error raised on a thread that has run no data callback, such as the one opening the stream,
  // finds no context here and is dropped; open_stream and play() notice those failures by checking
  // the stream's state.
  if (current_context != nullptr) current_context->error(map_error(type));
}

std::optional<RtAudioFormat> rt_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return RTAUDIO_SINT8;
    case SampleFormat::I16: return RTAUDIO_SINT16;
    case SampleFormat::I24: return RTAUDIO_SINT24;
    case SampleFormat::I32: return RTAUDIO_SINT32;
    case SampleFormat::F32: return RTAUDIO_FLOAT32;
    case SampleFormat::F64: return RTAUDIO_FLOAT64;
    default: return std::nullopt;  // RtAudio has no unsigned formats
  }
}

// Turns a constructor failure into null, so callers test one pointer instead of handling
// exceptions. Warnings are switched off to keep the library from printing them to stderr.
std::unique_ptr<RtAudio> make_rtaudio(RtAudio::Api api) {
  try {
    auto rt = std::make_unique<RtAudio>(api);
    rt->showWarnings(false);
    return rt;
  } catch (...) {
    return nullptr;
  }
}

// The device index whose name is `name` on a fresh instance; none when gone.
std::optional<unsigned int> find_index(RtAudio& rt, const std::string& name, bool input) {
  try {
    const unsigned int count = rt.getDeviceCount();
    for (unsigned int i = 0; i < count; ++i) {
      RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
      // An entry that was not probed carries no usable details. When several devices share a name,
      // the lowest index with channels in the wanted direction wins, so an output-only entry does
      // not hide an input entry of the same name.
      if (!info.probed || info.name != name) continue;
      if ((input ? info.inputChannels : info.outputChannels) > 0) return i;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// An open RtAudio stream with its context. Closing joins RtAudio's stream thread.
struct OpenStream {
  std::unique_ptr<RtAudio> rt;
  // On the heap so that its address, which RtAudio holds as the callback's user pointer, stays the
  // same when the OpenStream is moved.
  std::unique_ptr<StreamContext> context;

  void close() {
    if (!rt) return;
    try {
      if (rt->isStreamRunning()) rt->abortStream();
      if (rt->isStreamOpen()) rt->closeStream();
    } catch (...) {
    }
    // The RtAudio instance goes before the context, because its callbacks may use the context
    // until the stream is gone.
    rt.reset();
    context.reset();
  }
};

// Looks the device up by name on the very instance that opens it, because indices from an earlier
// instance may have shifted as devices came and went. Fails with HostUnavailable without an
// instance, DeviceUnavailable when the name is gone, and Backend when opening fails.
std::expected<OpenStream, DeviceLayerError> open_stream(RtAudio::Api api, const std::string& device_name,
                                                        bool input, const StreamConfig& config, RtAudioFormat format,
                                                        std::unique_ptr<StreamContext> context) {
  OpenStream open{make_rtaudio(api), std::move(context)};
  if (!open.rt) return std::unexpected(DeviceLayerError::HostUnavailable);
  auto index = find_index(*open.rt, device_name, input);
  if (!index) return std::unexpected(DeviceLayerError::DeviceUnavailable);
  RtAudio::StreamParameters parameters;
  parameters.deviceId = *index;
  parameters.nChannels = config.channels;
  parameters.firstChannel = 0;
  unsigned int buffer_frames = kBufferFrames;
  open.context->channels = config.channels;
  try {
    // RtAudio takes the output parameters first and the input parameters second; null leaves that
    // direction out. It may change buffer_frames, but the data callback works from the frame count
    // it is passed, so the result is not kept.
    open.rt->openStream(input ? nullptr : &parameters, input ? &parameters : nullptr, format, config.sample_rate,
                        &buffer_frames, &rt_data_callback, open.context.get(), nullptr, &rt_error_callback);
  } catch (...) {
    return std::unexpected(DeviceLayerError::Backend);
  }
  // With an error callback installed, RtAudio can report a failure there and return normally, so a
  // call that did not throw does not yet mean an open stream.
  if (!open.rt->isStreamOpen()) return std::unexpected(DeviceLayerError::Backend);
  return open;
}

class RtStream final : public Stream {
 public:
  explicit RtStream(OpenStream open) : open_(std::move(open)) {}
  // The explicit close matters: left to themselves the members would be destroyed in reverse
  // order, the context before RtAudio.
  ~RtStream() override { open_.close(); }
  std::expected<void, DeviceLayerError> play() override {
    try {
      open_.rt->startStream();
    } catch (...) {
      return std::unexpected(DeviceLayerError::Backend);
    }
    if (!open_.rt->isStreamRunning()) return std::unexpected(DeviceLayerError::Backend);
    return {};
  }

 private:
  OpenStream open_;
};

// Holds a snapshot of the probed details and no RtAudio instance. The ranges come from the
// snapshot, while building a stream probes again.
class RtDevice final : public Device {
 public:
  RtDevice(RtAudio::Api api, RtAudio::DeviceInfo info) : api_(api), info_(std::move(info)) {}

  // The name doubles as the id, which open_stream searches for later. An empty name gives no id.
  std::optional<std::string> id() const override {
    if (info_.name.empty()) return std::nullopt;
    return info_.name;
  }
  std::optional<std::string> name() const override { return id(); }
  std::expected<std::vector<ConfigRange>, DeviceLayerError> input_ranges() const override {
    return ranges(info_.inputChannels);
  }
  std::expected<std::vector<ConfigRange>, DeviceLayerError> output_ranges() const override {
    return ranges(info_.outputChannels);
  }

  std::expected<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const StreamConfig& config, SampleFormat format, InputDataCallback data, StreamErrorCallback error,
      std::chrono::milliseconds /*timeout: the gate around this system keeps it*/) override {
    auto context = std::make_unique<StreamContext>();
    context->input = std::move(data);
    context->error = std::move(error);
    return build(true, config, format, std::move(context));
  }

  std::expected<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(const StreamConfig& config,
                                                                               SampleFormat format,
                                                                               OutputDataCallback data,
                                                                               StreamErrorCallback error) override {
    auto context = std::make_unique<StreamContext>();
    context->output = std::move(data);
    context->error = std::move(error);
    return build(false, config, format, std::move(context));
  }

 private:
  std::expected<std::unique_ptr<Stream>, DeviceLayerError> build(bool input, const StreamConfig& config,
                                                                 SampleFormat format,
                                                                 std::unique_ptr<StreamContext> context) {
    auto rt = rt_format(format);
    if (!rt) return std::unexpected(DeviceLayerError::Unsupported);
    auto open = open_stream(api_, info_.name, input, config, *rt, std::move(context));
    if (!open) return std::unexpected(open.error());
    return std::make_unique<RtStream>(std::move(*open));
  }

  // One range per native format and listed rate, at the device's full channel count.
  std::expected<std::vector<ConfigRange>, DeviceLayerError> ranges(unsigned int channels) const {
    std::vector<ConfigRange> out;
    if (channels == 0) return out;
    // Clamped before narrowing, as 65536 channels would otherwise wrap to 0.
    const auto count = static_cast<std::uint16_t>(std::min<unsigned int>(channels, 0xFFFF));
    static constexpr std::pair<RtAudioFormat, SampleFormat> kFormats[] = {
        {RTAUDIO_FLOAT32, SampleFormat::F32}, {RTAUDIO_SINT16, SampleFormat::I16},
        {RTAUDIO_SINT32, SampleFormat::I32},  {RTAUDIO_SINT24, SampleFormat::I24},
        {RTAUDIO_SINT8, SampleFormat::I8},    {RTAUDIO_FLOAT64, SampleFormat::F64}};
    std::vector<SampleFormat> formats;
    for (const auto& [bit, format] : kFormats) {
      if ((info_.nativeFormats & bit) != 0) formats.push_back(format);
    }
    // RtAudio converts to and from any of its formats, so a device without a native
    // format we use still plays and records float.
    if (std::none_of(formats.begin(), formats.end(), [](SampleFormat f) { return sample_format_name(f).has_value(); })) {
      // Put in front so that this range comes first; a device that lists no native formats ends up
      // with F32 alone.
      formats.insert(formats.begin(), SampleFormat::F32);
    }
    for (SampleFormat format : formats) {
      // Rates are discrete, so each range has equal ends: two formats and three rates give six
      // ranges.
      for (unsigned int rate : info_.sampleRates) out.push_back(ConfigRange{format, count, rate, rate});
    }
    return out;
  }

  RtAudio::Api api_;
  RtAudio::DeviceInfo info_;
};

class RtHost final : public Host {
 public:
  explicit RtHost(RtAudio::Api api) : api_(api), name_(RtAudio::getApiName(api)) {}

  std::string_view name() const override { return name_; }
  std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> input_devices() override {
    return devices(true);
  }
  std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> output_devices() override {
    return devices(false);
  }
  std::optional<std::shared_ptr<Device>> default_output_device() override {
    auto rt = make_rtaudio(api_);
    if (!rt) return std::nullopt;
    try {
      if (rt->getDeviceCount() == 0) return std::nullopt;
      RtAudio::DeviceInfo info = rt->getDeviceInfo(rt->getDefaultOutputDevice());
      if (!info.probed || info.outputChannels == 0) return std::nullopt;
      return std::make_shared<RtDevice>(api_, std::move(info));
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  // Probes the devices on a temporary instance and keeps those with channels in the wanted
  // direction; a device with both appears in both lists. An exception discards what was gathered,
  // so callers do not get a list cut short by it.
  std::expected<std::vector<std::shared_ptr<Device>>, DeviceLayerError> devices(bool input) {
    auto rt = make_rtaudio(api_);
    if (!rt) return std::unexpected(DeviceLayerError::HostUnavailable);
    std::vector<std::shared_ptr<Device>> out;
    try {
      const unsigned int count = rt->getDeviceCount();
      for (unsigned int i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info = rt->getDeviceInfo(i);
        if (!info.probed) continue;
        if ((input ? info.inputChannels : info.outputChannels) == 0) continue;
        out.push_back(std::make_shared<RtDevice>(api_, std::move(info)));
      }
    } catch (...) {
      return std::unexpected(DeviceLayerError::HostUnavailable);
    }
    return out;
  }

  RtAudio::Api api_;
  std::string name_;
};

class RtAudioSystem final : public AudioSystem {
 public:
  RtAudioSystem() {
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    // Walking the platform's list rather than the compiled one fixes the order of hosts_, whatever
    // order RtAudio reports.
    for (RtAudio::Api api : kCaptureOrder) {
      if (std::find(compiled.begin(), compiled.end(), api) != compiled.end()) {
        hosts_.push_back(std::make_shared<RtHost>(api));
        if (api == kDefaultOutputApi) default_output_ = hosts_.back();
      }
    }
    if (!default_output_ && !hosts_.empty()) default_output_ = hosts_.front();
  }

  std::string_view platform() const override { return kPlatform; }
  std::vector<std::shared_ptr<Host>> capture_hosts() override { return hosts_; }
  std::vector<std::shared_ptr<Host>> output_hosts() override { return {hosts_.rbegin(), hosts_.rend()}; }
  std::shared_ptr<Host> default_output_host() override { return default_output_; }

 private:
  std::vector<std::shared_ptr<Host>> hosts_;
  std::shared_ptr<Host> default_output_;
};

}  // namespace

// RtAudio's PulseAudio host probes its devices on a main loop it keeps in a global of
// the library: two probes at once (two capture devices opening on their own threads)
// stop each other's loop, and one of them then waits for ever. Every probe and every
// stream opening, on any host, therefore takes its turn at the gate, which also keeps
// a driver that hangs in one of them from holding up the callers.
std::shared_ptr<AudioSystem> make_rtaudio_system() { return make_gated_system(std::make_shared<RtAudioSystem>()); }

}  // namespace quarn::audio
