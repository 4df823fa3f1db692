// The archive player's handle as the runtime holds it: the output stream, the shared
// state and the two tasks. The stream is open only while the player can still sound:
// it is closed once the player has ended, stopped or failed (the device is the
// operator's default output, which other programs want back), by the stop itself or
// by the runtime's next pass, and opened again when a seek takes an ended track back.
// Dropping the handle closes the stream first (no callback runs after that), then
// aborts the caption fetcher; the transport's handle is let go.

#include <functional>
#include <utility>
#include <variant>

#include "quarn/app/archive/player.hpp"
#include "quarn/app/archive/player_captions.hpp"
#include "quarn/app/archive/player_transport.hpp"
#include "quarn/audio_output/output_devices.hpp"

namespace quarn::app::archive {

using core::ErrorKind;

namespace {

// Builds and starts a stream on the player's device that renders the player's state.
using OutputOpener = std::function<std::expected<std::unique_ptr<audio::Stream>, ErrorKind>()>;

// Phases in which nothing more will sound unless a seek takes an ended track back; paused and
// buffering keep the device open.
bool output_done(PlayerPhase phase) {
  return phase == PlayerPhase::ended || phase == PlayerPhase::stopped || phase == PlayerPhase::failed;
}

// stream_ isn't guarded by a lock, so control(), stop() and release_finished_output() must not run
// at the same time. The output callback and the two tasks work on the shared state alone.
class ArchivePlayerHandle final : public ArchivePlayer {
 public:
  ArchivePlayerHandle(std::unique_ptr<audio::Stream> stream, OutputOpener open_output, std::string label,
                      std::shared_ptr<ArchivePlayerState> state, core::Uuid broadcast_id, ArchiveTrack track)
      : stream_(std::move(stream)),
        open_output_(std::move(open_output)),
        label_(std::move(label)),
        state_(std::move(state)),
        broadcast_id_(broadcast_id),
        track_(track) {}

  ~ArchivePlayerHandle() override {
    stream_.reset();
    captions_.abort();
  }
  ArchivePlayerHandle(const ArchivePlayerHandle&) = delete;
  ArchivePlayerHandle& operator=(const ArchivePlayerHandle&) = delete;

  void start_tasks(VoidTask captions, VoidTask transport) {
    captions_ = std::move(captions);
    transport_ = std::move(transport);
  }

  // read_player_status is more than a read: it also turns a reported device failure into the
  // player's error. The label, broadcast and track are fixed for the handle's life and added here.
  ArchivePlayerStatus status() const override {
    ArchivePlayerStatus status = read_player_status(*state_);
    status.label = label_;
    status.broadcast_id = broadcast_id_;
    status.track = track_;
    return status;
  }
  void release_finished_output() override { (void)follow_phase(); }
  void stop() override { (void)control(player_command::Stop{}); }
  // Moves the transport task out to the caller; the caption task stays here for the destructor to
  // abort.
  VoidTask take_task() override { return std::move(transport_); }
  // Applies the command to the shared state first, then brings the output in line with the new
  // phase. After a seek back from the end, the phase is no longer ended and stream_ may be empty,
  // so the output is opened again. A seek that comes before the stream was closed finds it open
  // and keeps it.
  std::expected<void, ErrorKind> control(const PlayerCommand& command) override {
    auto done = control_archive_player(*state_, command);
    if (!done) return done;
    const bool may_sound =
        std::holds_alternative<player_command::Seek>(command) || std::holds_alternative<player_command::Resume>(command);
    const PlayerPhase after = follow_phase();
    // A resume at the end of the track leaves the phase at ended, so it opens nothing.
    if (!may_sound || stream_ || output_done(after)) return done;
    auto reopened = open_output_();
    if (!reopened) {
      std::lock_guard lock(state_->mutex);
      record_player_failure(*state_, reopened.error());
      return std::unexpected(reopened.error());
    }
    stream_ = std::move(*reopened);
    return done;
  }

 private:
  // The output follows the phase: closed once the player can no longer sound.
  PlayerPhase follow_phase() {
    const PlayerPhase phase = read_player_status(*state_).phase;
    // read_player_status has released the state's mutex by now, so the stream isn't closed under
    // the lock its callback tries to take.
    if (output_done(phase)) stream_.reset();
    return phase;
  }

  std::unique_ptr<audio::Stream> stream_;
  OutputOpener open_output_;
  std::string label_;
  std::shared_ptr<ArchivePlayerState> state_;
  core::Uuid broadcast_id_;
  ArchiveTrack track_;
  VoidTask captions_;
  VoidTask transport_;
};

// T must match the sample format given to the device, as the untyped buffer is cast to it. The
// callback holds its own share of the state, so the state lives at least as long as the callback.
template <class T>
audio::OutputDataCallback callback_for(std::shared_ptr<ArchivePlayerState> state, std::uint16_t channels,
                                       std::uint32_t rate) {
  return [state = std::move(state), channels, rate](void* samples, std::size_t count) {
    render_player_output(*state, static_cast<T*>(samples), count, channels, rate);
  };
}

// Pairs each format with the callback of the same sample type, so the two can't drift apart.
// Another format name ends in AudioFormat before a stream is built.
std::expected<std::pair<audio::SampleFormat, audio::OutputDataCallback>, ErrorKind> output_callback(
    const std::string& format, const std::shared_ptr<ArchivePlayerState>& state, std::uint16_t channels,
    std::uint32_t rate) {
  if (format == "f32") return std::pair{audio::SampleFormat::F32, callback_for<float>(state, channels, rate)};
  if (format == "i16") return std::pair{audio::SampleFormat::I16, callback_for<std::int16_t>(state, channels, rate)};
  if (format == "i32") return std::pair{audio::SampleFormat::I32, callback_for<std::int32_t>(state, channels, rate)};
  if (format == "u16") return std::pair{audio::SampleFormat::U16, callback_for<std::uint16_t>(state, channels, rate)};
  return std::unexpected(ErrorKind::AudioFormat);
}

// The body is kept in this coroutine's frame, since it must live until it finishes, and moved into
// the await because an awaitable can be awaited once. The monostate gives the task a value to
// return in place of void.
template <class Body>
boost::asio::awaitable<std::monostate> as_task(Body body) {
  co_await std::move(body);
  co_return std::monostate{};
}

}  // namespace

// Opens the output before a task is spawned, so a missing device, an unknown format or a failed
// play() returns an error with no task left running.
std::expected<std::unique_ptr<ArchivePlayer>, ErrorKind> start_archive_playback(ArchivePlaybackRequest request,
                                                                              PlayerClock clock) {
  auto state = std::make_shared<ArchivePlayerState>(clock);
  if (!request.system) return std::unexpected(ErrorKind::AudioDevice);
  auto device = audio_output::find_output_device(*request.system, request.target);
  if (!device) return std::unexpected(audio_output::to_error_kind(device.error()));

  const std::uint16_t channels = request.target.channels;
  const std::uint32_t rate = request.target.rate;
  // Kept by the handle for later reopening, so it captures its own copies and makes a new callback
  // for each stream.
  OutputOpener open_output = [device = *device, format = request.target.format, state, channels,
                              rate]() -> std::expected<std::unique_ptr<audio::Stream>, ErrorKind> {
    auto callback = output_callback(format, state, channels, rate);
    if (!callback) return std::unexpected(callback.error());
    // Sets an atomic flag and takes no lock, as this may run on an audio thread; the next
    // read_player_status turns it into the failed phase.
    audio::StreamErrorCallback on_error = [state](audio::StreamErrorKind) {
      state->device_failed.store(true, std::memory_order_release);
    };
    auto stream = device->build_output_stream(audio::StreamConfig{channels, rate}, callback->first,
                                              std::move(callback->second), std::move(on_error));
    if (!stream || !*stream) return std::unexpected(ErrorKind::AudioDevice);
    if (!(*stream)->play()) return std::unexpected(ErrorKind::AudioDevice);
    return std::move(*stream);
  };
  auto stream = open_output();
  if (!stream) return std::unexpected(stream.error());

  const ArchiveTrack track{request.kind, request.track_id};
  auto player = std::make_unique<ArchivePlayerHandle>(std::move(*stream), std::move(open_output), request.track.label,
                                                      state, request.broadcast_id, track);
  // Copies the client; the transport inputs below move it out of the request, so this must come
  // first.
  CaptionFetcherInputs caption_inputs{request.client, request.scope, request.event_space_id, request.broadcast_id,
                                      track};
  TransportInputs transport_inputs{std::move(request.client), request.scope, request.event_space_id,
                                   request.broadcast_id, track};
  VoidTask captions =
      VoidTask::spawn(request.executor, as_task(run_caption_fetcher(std::move(caption_inputs), state)));
  VoidTask transport =
      VoidTask::spawn(request.executor, as_task(run_archive_transport(std::move(transport_inputs), state)));
  player->start_tasks(std::move(captions), std::move(transport));
  return std::unique_ptr<ArchivePlayer>(std::move(player));
}

StartArchivePlayback archive_player_starter(PlayerClock clock) {
  return [clock](ArchivePlaybackRequest request) { return start_archive_playback(std::move(request), clock); };
}

}  // namespace quarn::app::archive
