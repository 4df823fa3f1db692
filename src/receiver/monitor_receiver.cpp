/*
 * Plays one monitored channel on an audio output: gets and validates a grant, joins the room
 * within a time limit, picks the publisher's track and writes its PCM to the output ring until
 * something ends it. Timers, room events, API answers and decoded frames come in through a shared
 * mailbox, and a single loop on one strand serves them, so the loop's state needs no lock. Media
 * crosses over from its own thread through an atomic stream pointer and a concurrent channel. When
 * the loop returns, the output is marked inactive, the room is closed and the ending goes into the
 * shared status.
 */
#include "quarn/app/receiver/monitor_receiver.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <random>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/receiver/monitor_grant.hpp"
#include "quarn/app/receiver/publisher_track.hpp"
#include "quarn/app/tasks/task_handle.hpp"
#include "quarn/audio_output/output_error.hpp"
#include "quarn/room_client/gst_peer_connection.hpp"
#include "quarn/sender_client/monitor_api.hpp"

namespace quarn::app::receiver {

namespace asio = boost::asio;
using core::ErrorKind;
using room_client::RoomEvent;
using room_client::RoomEventKind;

namespace {

// A cancelled wait comes back as an error code in a tuple instead of an exception. Cancelling is
// the normal way to wake a coroutine here, so a throwing wait would end it at the first wake-up.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using Ending = std::optional<ErrorKind>;
using Frame = std::vector<std::int16_t>;
using FrameChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Frame)>;
using ApiOutcome = std::expected<void, ErrorKind>;

// The audio stream of the played track: what the media thread decoded, at most
// kAudioQueueFrames frames queued; further frames are dropped until the loop takes some.
struct AudioStream {
  AudioStream(const asio::any_io_executor& executor, std::string track) : track_id(std::move(track)), frames(executor, kAudioQueueFrames) {}
  std::string track_id;
  FrameChannel frames;
};

// What the receive loop waits for, filled by the sources around it. Everything here
// belongs to the receiver's strand; the media thread only posts a wake-up.
struct Mailbox {
  explicit Mailbox(const asio::any_io_executor& executor)
      : wake(executor), fast_timer(executor), usage_timer(executor) {}

  // Cancelling ends only a wait that is already pending. A call while the loop is busy does
  // nothing, and nothing is lost: the loop looks at its sources again before it sleeps.
  void notify() { wake.cancel(); }
  // The flag goes up before the timers are cancelled, so that a tick source woken by the cancel
  // sees it and returns instead of arming its timer again. Requests still in flight find it when
  // their answer comes and leave without touching the results.
  void stop() {
    stopped = true;
    fast_timer.cancel();
    usage_timer.cancel();
    wake.cancel();
  }

  asio::steady_timer wake;
  asio::steady_timer fast_timer;
  asio::steady_timer usage_timer;
  bool stopped = false;
  bool fast_tick = false;
  bool usage_tick = false;
  // A request in flight has its slot taken; its answer lands in the matching result
  // unless it was replaced (a newer generation) in between.
  bool usage_busy = false;
  bool check_busy = false;
  // Raised with each new report, which remembers the number it got. If report 4 is still out when
  // report 5 starts, it finds 5 here when its answer comes and drops that answer.
  std::uint64_t usage_generation = 0;
  std::uint64_t check_generation = 0;
  std::optional<ApiOutcome> usage_done;
  std::optional<ApiOutcome> check_done;
  std::deque<RoomEvent> room_events;
  std::shared_ptr<AudioStream> stream;
};

// Between the media thread and the loop: the stream the PCM of the played track goes to.
struct AudioTap {
  std::atomic<std::shared_ptr<AudioStream>> stream;
  // Weak, because the room is given the sink and the sink holds this tap: a wake-up posted late
  // must not keep the mailbox alive.
  std::weak_ptr<Mailbox> mailbox;
  asio::any_io_executor strand;
};

// Called on GStreamer's streaming thread: never blocks, never waits for the loop.
room_client::AudioSink audio_sink_for(std::shared_ptr<AudioTap> tap) {
  return [tap = std::move(tap)](const std::string& track_id, std::span<const std::int16_t> pcm) {
    // A shared_ptr of its own keeps the stream alive for this call even if the loop drops it
    // meanwhile. The acquire pairs with the release in open_stream(), so the stream is seen fully
    // built.
    std::shared_ptr<AudioStream> stream = tap->stream.load(std::memory_order_acquire);
    if (!stream || stream->track_id != track_id) return;
    // Fails on a full queue or a closed channel. No wake-up is needed then: frames already queued
    // had theirs, and a closed stream is no longer served.
    if (!stream->frames.try_send(boost::system::error_code{}, Frame(pcm.begin(), pcm.end()))) return;
    asio::post(tap->strand, [mailbox = tap->mailbox] {
      if (auto box = mailbox.lock()) box->notify();
    });
  };
}

asio::awaitable<void> tick_source(std::shared_ptr<Mailbox> box, asio::steady_timer& timer, Clock::duration period,
                                  bool Mailbox::*due) {
  PeriodicTicker ticker(period, Clock::now());
  while (!box->stopped) {
    timer.expires_at(ticker.next_due());
    auto [ec] = co_await timer.async_wait(kNoThrow);
    (void)ec;
    if (box->stopped) break;
    // A tick the loop has not served yet stays one tick: missed ticks are skipped.
    if (!ticker.take(Clock::now())) continue;
    (*box).*due = true;
    box->notify();
  }
}

asio::awaitable<void> room_event_source(std::shared_ptr<room_client::Room> room, std::shared_ptr<Mailbox> box) {
  while (!box->stopped) {
    RoomEvent event = co_await room->next_event();
    if (box->stopped) break;
    const bool last = event.kind == RoomEventKind::End;
    box->room_events.push_back(std::move(event));
    box->notify();
    if (last) break;
  }
}

enum class Source : std::uint8_t { UsageTick, UsageDone, FastTick, CheckDone, RoomEvent, Audio };

// Serves one source per round until a handler reports an ending. Handlers return an optional
// Ending, and its two levels mean different things: an empty outer optional carries on,
// Ending(std::nullopt) ends without an error, and Ending(kind) ends with one. Returning a bare
// std::nullopt where an end is meant would keep the loop running.
class ReceiveLoop {
 public:
  ReceiveLoop(const ReceiverSetup& setup, const protocol::MonitorGrant& grant, audio_output::RouteHandle& output,
              SharedReceiverStatus& status, std::shared_ptr<room_client::Room> room, asio::any_io_executor strand)
      : setup_(setup),
        grant_(grant),
        output_(output),
        status_(status),
        room_(std::move(room)),
        strand_(std::move(strand)),
        box_(std::make_shared<Mailbox>(strand_)),
        tap_(std::make_shared<AudioTap>()),
        random_(std::random_device{}()) {}

  // The mailbox and the tap can outlive the loop in spawned coroutines and in the room's sink.
  // Stopping the one and emptying the other makes late ticks, answers and frames come to nothing.
  ~ReceiveLoop() {
    box_->stop();
    drop_stream();
  }

  asio::awaitable<Ending> run() {
    // The tap must be complete before the sink is set: from then on the media thread may call it,
    // and it reads the mailbox pointer and the strand without a lock.
    tap_->mailbox = box_;
    tap_->strand = strand_;
    room_->set_audio_sink(audio_sink_for(tap_));
    expected_ = co_await find_publisher_track(*room_, grant_);
    asio::co_spawn(strand_, room_event_source(room_, box_), asio::detached);
    asio::co_spawn(strand_, tick_source(box_, box_->fast_timer, setup_.timings.fast_tick, &Mailbox::fast_tick),
                   asio::detached);
    if (grant_.usage_id) {
      asio::co_spawn(strand_,
                     tick_source(box_, box_->usage_timer, setup_.timings.usage_period, &Mailbox::usage_tick),
                     asio::detached);
    }
    start_event_check();
    set_status_text(status_, kWaitingText);

    while (true) {
      // Asked at the start of each round. Nothing here wakes the loop when the output is released,
      // so that is noticed at the next wake-up, normally the next fast tick.
      if (!output_.active()) co_return std::nullopt;
      std::array<Source, 6> ready{};
      std::size_t count = 0;
      if (grant_.usage_id && box_->usage_tick) ready[count++] = Source::UsageTick;
      if (box_->usage_done) ready[count++] = Source::UsageDone;
      if (box_->fast_tick) ready[count++] = Source::FastTick;
      if (box_->check_done) ready[count++] = Source::CheckDone;
      if (!box_->room_events.empty()) ready[count++] = Source::RoomEvent;
      if (box_->stream && box_->stream->frames.ready()) ready[count++] = Source::Audio;
      if (count == 0) {
        // A time that is never reached makes the timer a pure wake-up signal, ended only by
        // cancel(). No wake-up slips in between the look at the sources and the wait, since both
        // run on the strand without a suspension between them.
        box_->wake.expires_at(Clock::time_point::max());
        auto [ec] = co_await box_->wake.async_wait(kNoThrow);
        (void)ec;
        continue;
      }
      // Several ready at once: served in random order, so none is starved.
      const Source source = ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random_)];
      std::optional<Ending> end;
      switch (source) {
        case Source::UsageTick: end = on_usage_tick(); break;
        case Source::UsageDone: end = on_usage_done(); break;
        case Source::FastTick: end = on_fast_tick(); break;
        case Source::CheckDone: end = on_check_done(); break;
        case Source::RoomEvent: {
          // Moved out and popped before the await: the event source may push to the deque while
          // the handler is suspended.
          RoomEvent event = std::move(box_->room_events.front());
          box_->room_events.pop_front();
          end = co_await on_room_event(event);
          break;
        }
        case Source::Audio: end = on_frame(); break;
      }
      if (end) co_return *end;
    }
  }

 private:
  std::optional<Ending> on_usage_tick() {
    box_->usage_tick = false;
    // A report still in flight is given up and replaced; its answer is ignored.
    const std::uint64_t generation = ++box_->usage_generation;
    box_->usage_busy = true;
    box_->usage_done.reset();
    // The closure copies all it needs and does not capture this, because the request may still run
    // when the loop is gone. The mailbox it shares tells it so through stopped.
    asio::co_spawn(
        strand_,
        [box = box_, client = setup_.client, event = setup_.event_id, channel = setup_.channel_id,
         usage = *grant_.usage_id, generation]() -> asio::awaitable<void> {
          auto reported = co_await sender_client::report_monitor_usage(client, event, channel, usage, true);
          if (box->stopped || generation != box->usage_generation) co_return;
          box->usage_done = reported;
          box->notify();
        },
        asio::detached);
    return std::nullopt;
  }

  std::optional<Ending> on_usage_done() {
    ApiOutcome outcome = *box_->usage_done;
    box_->usage_done.reset();
    box_->usage_busy = false;
    if (!outcome) return Ending(outcome.error());
    return std::nullopt;
  }

  void start_event_check() {
    const std::uint64_t generation = ++box_->check_generation;
    box_->check_busy = true;
    asio::co_spawn(
        strand_,
        [box = box_, client = setup_.client, event = setup_.event_id, channel = setup_.channel_id,
         generation]() -> asio::awaitable<void> {
          auto checked = co_await sender_client::get_monitor_event(client, event, channel);
          if (box->stopped || generation != box->check_generation) co_return;
          box->check_done = checked;
          box->notify();
        },
        asio::detached);
  }

  // A failed device ends the receiver before the other duties of the tick. Counting comes before
  // the lookup, so the first tick has number 1.
  std::optional<Ending> on_fast_tick() {
    box_->fast_tick = false;
    if (output_.failed()) return Ending(ErrorKind::AudioDevice);
    ++tick_;
    const FastTickDuties duties = fast_tick_duties(tick_);
    if (duties.event_check && !box_->check_busy) start_event_check();
    if (duties.mute_check) apply_mute_check(status_, check_publisher_tracks(room_->remote_participants(), grant_, expected_));
    return std::nullopt;
  }

  std::optional<Ending> on_check_done() {
    ApiOutcome outcome = *box_->check_done;
    box_->check_done.reset();
    box_->check_busy = false;
    if (!outcome) return Ending(outcome.error());
    if (!output_.active()) return Ending(std::nullopt);
    return std::nullopt;
  }

  std::string identity_of(const std::string& participant_sid) const {
    for (const auto& participant : room_->remote_participants()) {
      if (participant.sid == participant_sid) return participant.identity;
    }
    return {};
  }

  std::optional<room_client::TrackKind> kind_of(const std::string& track_id) const {
    for (const auto& participant : room_->remote_participants()) {
      for (const auto& publication : participant.publications) {
        if (publication.track_id == track_id) return publication.kind;
      }
    }
    return std::nullopt;
  }

  asio::awaitable<std::optional<Ending>> on_room_event(const RoomEvent& event) {
    switch (event.kind) {
      case RoomEventKind::End:
      case RoomEventKind::Disconnected: co_return Ending(ErrorKind::AudioUnavailable);
      // A reconnection is not ridden out: the runtime decides about a new receiver.
      case RoomEventKind::Reconnecting: co_return Ending(ErrorKind::Network);
      case RoomEventKind::TrackSubscribed:
        // Media without a known publication counts as audio: the room sends media only for
        // what was subscribed, and the check below still unsubscribes a stranger's track.
        if (kind_of(event.track_id).value_or(room_client::TrackKind::Audio) == room_client::TrackKind::Audio) {
          // The track may have been published after the last selection, so that is repeated before
          // comparing. Both must fit: the id has to be the selected one, and the participant has
          // to be the granted publisher.
          expected_ = co_await find_publisher_track(*room_, grant_);
          if (expected_ && event.track_id == *expected_ && identity_of(event.participant_sid) == grant_.publisher) {
            open_stream(event.track_id);
          } else {
            auto dropped = co_await room_->set_subscribed(event.track_id, false);
            (void)dropped;
          }
          co_return std::nullopt;
        }
        break;
      // The room client reports a publication that went away; for the played track that
      // is where its subscription ended.
      case RoomEventKind::TrackUnpublished:
        // Not an ending: the receiver stays in the room and shows the waiting text until a
        // matching track is subscribed and open_stream() runs again.
        if (expected_ && event.track_id == *expected_) {
          drop_stream();
          set_status_text(status_, kWaitingText);
          co_return std::nullopt;
        }
        break;
      default: break;
    }
    // Other events can change which publication is the right one. If track A plays and the
    // publisher adds a second audio publication B with the granted name, the new selection is
    // empty, differs from A, and the stream is dropped. An unchanged selection leaves the stream
    // playing.
    ExpectedTrack fresh = co_await find_publisher_track(*room_, grant_);
    if (fresh != expected_) drop_stream();
    expected_ = std::move(fresh);
    co_return std::nullopt;
  }

  void open_stream(const std::string& track_id) {
    drop_stream();
    box_->stream = std::make_shared<AudioStream>(strand_, track_id);
    tap_->stream.store(box_->stream, std::memory_order_release);
  }

  void drop_stream() {
    // Clearing the tap first keeps new frames from finding the stream. A media thread that already
    // holds it meets the closed channel, and its try_send() fails. With no stream open, all of
    // this has no effect.
    tap_->stream.store(nullptr, std::memory_order_release);
    if (box_->stream) box_->stream->frames.close();
    box_->stream.reset();
  }

  std::optional<Ending> on_frame() {
    std::optional<Frame> frame;
    // Takes one frame per round, so ticks and events get their turn between frames. The stream is
    // used unchecked because Source::Audio is chosen only while one is set, and nothing suspends
    // in between.
    box_->stream->frames.try_receive([&frame](boost::system::error_code ec, Frame samples) {
      if (!ec) frame = std::move(samples);
    });
    if (!frame) return std::nullopt;
    if (!output_.active()) return Ending(std::nullopt);
    constexpr std::uint16_t kChannels = 2;
    const Clock::time_point now = Clock::now();
    auto written = audio_output::write_output_ring(output_, *frame, kChannels, now);
    if (!written) {
      return Ending(written.error() == audio_output::OutputError::Backpressure ? ErrorKind::AudioBackpressure
                                                                                : ErrorKind::AudioFormat);
    }
    // Nothing of a frame given up was played, so the status does not move.
    if (*written == audio_output::RingWrite::Dropped) {
      // The output is still starting.
      if (!start_drop_logged_) {
        start_drop_logged_ = true;
        log_record(core::LogLevel::Warn, "receiver", "Ausgabe startet verzögert, wartendes Audio verworfen");
      }
      return std::nullopt;
    }
    // A hiccup filled the ring; what it cost shows in the minute's line below.
    if (*written == audio_output::RingWrite::Overflowed) return std::nullopt;
    record_written_frame(status_, *frame, kChannels, now);
    // Once a minute the output's delay, the writer's drift correction, the gaps the
    // device played and the audio the writer gave up so far, so that a long run shows
    // whether the route holds its fill.
    if (!delay_logged_ || now - *delay_logged_ >= std::chrono::minutes(1)) {
      delay_logged_ = now;
      // Under the runtime's own target: the log takes INFO only from the application's
      // targets. The channel tells a route's line from the monitor's when both play.
      log_record(core::LogLevel::Info, kTargetRuntime,
                 "Ausgabeverzögerung {} ms, Korrektur {:.0f} ppm, Lücken {} ms, Verworfen {} ms, Kanal {}",
                 std::chrono::duration_cast<std::chrono::milliseconds>(output_.delay()).count(), output_.correction() * 1e6,
                 output_.gaps().count(), output_.dropped().count(), setup_.channel_id.to_string());
    }
    return std::nullopt;
  }

  // These four are borrowed from run_monitor_receiver() and its caller, which must keep them for
  // as long as the loop exists. Spawned coroutines therefore copy what they need.
  const ReceiverSetup& setup_;
  const protocol::MonitorGrant& grant_;
  audio_output::RouteHandle& output_;
  SharedReceiverStatus& status_;
  std::shared_ptr<room_client::Room> room_;
  asio::any_io_executor strand_;
  std::shared_ptr<Mailbox> box_;
  std::shared_ptr<AudioTap> tap_;
  ExpectedTrack expected_;
  std::uint32_t tick_ = 0;
  std::minstd_rand random_;
  bool start_drop_logged_ = false;
  std::optional<Clock::time_point> delay_logged_;
};

// The join, limited as a whole. A join that comes back after the limit is closed at once.
asio::awaitable<std::expected<std::shared_ptr<room_client::Room>, ErrorKind>> join_room(
    const ReceiverSetup& setup, const protocol::MonitorGrant& grant, std::uint32_t output_rate) {
  auto executor = co_await asio::this_coro::executor;
  struct JoinState {
    explicit JoinState(const asio::any_io_executor& e) : timer(e) {}
    asio::steady_timer timer;
    std::optional<RoomConnectResult> result;
    bool abandoned = false;
  };
  auto join = std::make_shared<JoinState>(executor);
  join->timer.expires_after(setup.timings.join_limit);
  asio::co_spawn(
      executor,
      [join, connect = setup.connect, url = grant.url, token = grant.token, output_rate]() -> asio::awaitable<void> {
        RoomConnectResult joined = co_await connect(url, token, output_rate);
        if (join->abandoned) {
          if (joined) co_await (*joined)->close(room_client::DisconnectReason::ClientInitiated);
          co_return;
        }
        join->result = std::move(joined);
        join->timer.cancel();
      },
      asio::detached);
  // The join may already be through. Its cancel() would then have met no pending wait, and waiting
  // now would use up the whole limit.
  if (!join->result) {
    auto [ec] = co_await join->timer.async_wait(kNoThrow);
    (void)ec;
  }
  // Decided by the result and not by the timer: a join that lands just as the limit runs out still
  // counts. Setting abandoned hands a later room to the spawned coroutine, which closes it.
  if (!join->result) {
    join->abandoned = true;
    co_return std::unexpected(ErrorKind::Network);
  }
  if (!*join->result) co_return std::unexpected(ErrorKind::AudioUnavailable);
  co_return std::move(**join->result);
}

// Closes the room, waiting at most the close limit; the close goes on on its own after.
asio::awaitable<void> close_room(std::shared_ptr<room_client::Room> room, Clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  struct CloseState {
    explicit CloseState(const asio::any_io_executor& e) : timer(e) {}
    asio::steady_timer timer;
    bool done = false;
  };
  auto closing = std::make_shared<CloseState>(executor);
  closing->timer.expires_after(limit);
  asio::co_spawn(
      executor,
      [room, closing]() -> asio::awaitable<void> {
        co_await room->close(room_client::DisconnectReason::ClientInitiated);
        closing->done = true;
        closing->timer.cancel();
      },
      asio::detached);
  if (!closing->done) {
    auto [ec] = co_await closing->timer.async_wait(kNoThrow);
    (void)ec;
  }
  if (!closing->done) log_record(core::LogLevel::Warn, "receiver", "Raum nicht rechtzeitig geschlossen");
}

class MonitorReceiver final : public RoomReceiver {
 public:
  MonitorReceiver(std::shared_ptr<audio_output::RouteShared> attachment, std::shared_ptr<SharedReceiverStatus> status,
                  TaskHandle<std::monostate> task)
      : attachment_(std::move(attachment)), status_(std::move(status)), task_(std::move(task)) {}

  ~MonitorReceiver() override {
    // Only this receiver's own attachment: a successor on the same route has its own.
    attachment_->active.store(false, std::memory_order_release);
  }

  MonitorReceiverStatus status_snapshot() const override {
    const bool running = attachment_->active.load(std::memory_order_acquire) && !task_.finished();
    return receiver_status_snapshot(*status_, running, Clock::now());
  }

  bool finished() const override { return task_.finished(); }

 private:
  std::shared_ptr<audio_output::RouteShared> attachment_;
  std::shared_ptr<SharedReceiverStatus> status_;
  TaskHandle<std::monostate> task_;
};

// Owns setup, output and status in its coroutine frame, so the references passed down stay valid
// for the whole run. The flag is cleared here again because early returns, such as the one for a
// refused grant, do not pass the clearing after the loop.
asio::awaitable<std::monostate> run_receiver_task(ReceiverSetup setup, audio_output::RouteHandle output,
                                                  std::shared_ptr<SharedReceiverStatus> status) {
  const Ending ending = co_await run_monitor_receiver(setup, output, *status);
  output.shared().active.store(false, std::memory_order_release);
  record_end(*status, ending);
  co_return std::monostate{};
}

}  // namespace

RoomConnector room_service_connector(std::vector<std::string> local_addresses) {
  return [local_addresses = std::move(local_addresses)](std::string url, core::SecretString token,
                                                        std::uint32_t output_rate) -> asio::awaitable<RoomConnectResult> {
    auto executor = co_await asio::this_coro::executor;
    room_client::RoomOptions options;
    options.auto_subscribe = false;
    room_client::GstPeerOptions media;
    media.output_rate = output_rate;
    media.local_addresses = local_addresses;
    room_client::RoomLog log = [](core::LogLevel level, std::string_view target, const std::string& text) {
      // The text is passed as an argument, not as the format, so braces in a room message are
      // printed as they are.
      if (level >= core::LogLevel::Warn) log_record(level, target, "{}", text);
    };
    auto factory = room_client::gst_peer_connection_factory(executor, std::move(media));
    auto connected = co_await room_client::Room::connect(std::move(url), std::move(token), std::move(options),
                                                         std::move(factory), std::move(log));
    co_return connected;
  };
}

// Returns the error that ended the receiver, or nothing for an end without one. A grant that fails
// or is refused returns before the usage guard exists, so no final report is sent for it.
asio::awaitable<std::optional<ErrorKind>> run_monitor_receiver(const ReceiverSetup& setup,
                                                               audio_output::RouteHandle& output,
                                                               SharedReceiverStatus& status) {
  auto requested = co_await request_monitor_grant(setup.client, setup.event_id, setup.channel_id);
  if (!requested) co_return requested.error();
  const protocol::MonitorGrant grant = std::move(*requested);
  if (auto valid = validate_monitor_grant(grant, setup.event_id, setup.channel_id, setup.client.base_url()); !valid) {
    co_return valid.error();
  }
  auto strand = co_await asio::this_coro::executor;
  // From here on, however the receiver ends, the server hears that it stopped.
  const MonitorUsageGuard usage(strand, setup.client, setup.event_id, setup.channel_id, grant.usage_id);
  if (!output.active()) co_return std::nullopt;

  auto joined = co_await join_room(setup, grant, output.sample_rate());
  if (!joined) co_return joined.error();
  std::shared_ptr<room_client::Room> room = std::move(*joined);

  Ending ending;
  {
    // The inner scope destroys the loop before the room is closed, so its sources are stopped and
    // the sink has no stream while the close runs.
    ReceiveLoop loop(setup, grant, output, status, room, strand);
    ending = co_await loop.run();
  }
  output.shared().active.store(false, std::memory_order_release);
  co_await close_room(room, setup.timings.close_limit);
  co_return ending;
}

ReceiverHandle start_monitor_receiver(asio::any_io_executor executor, ReceiverSetup setup,
                                      audio_output::RouteHandle output) {
  // Nowhere to run: no receiver (the runtime reports the subsystem as unavailable).
  if (!executor) return nullptr;
  if (!setup.connect) setup.connect = room_service_connector();
  auto status = std::make_shared<SharedReceiverStatus>();
  // Taken before output is moved into the task. The receiver needs the cell for its snapshots and
  // to clear the active flag in its destructor.
  std::shared_ptr<audio_output::RouteShared> attachment = output.shared_cell();
  auto task = TaskHandle<std::monostate>::spawn(executor, run_receiver_task(std::move(setup), std::move(output), status));
  return std::make_unique<MonitorReceiver>(std::move(attachment), std::move(status), std::move(task));
}

// The returned function can be called repeatedly: connector and timings are copied into each
// setup, not moved. An empty connector is replaced by the room service's own in
// start_monitor_receiver().
StartMonitorReceiver monitor_receiver_starter(RoomConnector connect, ReceiverTimings timings) {
  return [connect = std::move(connect), timings](asio::any_io_executor executor, sender_client::ApiClient client,
                                                 core::Uuid event_id, core::Uuid channel_id,
                                                 audio_output::RouteHandle output) -> ReceiverHandle {
    ReceiverSetup setup{std::move(client), event_id, channel_id, connect, timings};
    return start_monitor_receiver(std::move(executor), std::move(setup), std::move(output));
  };
}

}  // namespace quarn::app::receiver
