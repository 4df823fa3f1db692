/*
 * Keeps one LiveKit room session alive on top of a signal web socket and one or two peer
 * connections. Room::connect opens the session, hands it to RoomImpl through adopt, then starts
 * three coroutines: one reads signal messages, one sends pings, one watches for silence. Losses
 * are repaired inside the read loop, so nothing else reads the socket while it is being replaced.
 * Other parts ask for a reconnection by closing the signal connection, which makes the pending
 * receive fail. Results reach the caller as queued events, taken one by one with next_event.
 */
#include "quarn/room_client/room.hpp"

#include <chrono>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/core/json/json.hpp"
#include "quarn/room_client/connect_policy.hpp"

namespace quarn::room_client {

namespace {

// Timer waits made with this token yield the error code as a value, so a cancelled timer is an
// ordinary result here and throws nothing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far above any real room: what a hostile service sends beyond them is dropped.
constexpr std::size_t kCandidatesPerConnection = 500;
// Measured on the whole JSON text of the trickle message, before it is parsed: 4096 bytes still
// pass, 4097 do not.
constexpr std::size_t kCandidateSizeLimit = 4096;
// Applies to new entries only: with 1000 participants in the table a further one is left out,
// while updates and departures of the known ones still work.
constexpr std::size_t kParticipantLimit = 1000;
constexpr std::size_t kTracksPerParticipant = 32;

// The join response's ping interval and time-out in seconds, or the defaults when it
// names none. A time-out shorter than two intervals would miss pongs that are on time.
struct PingWindow {
  milliseconds interval;
  milliseconds timeout;
};

// Values of zero or less in the join response leave the configured timing in place; larger ones
// are cut to 60 and 300 seconds. An interval of 90 and a time-out of 100, for example, become 60 s
// and then 120 s, because the last step raises the time-out to two intervals.
PingWindow ping_window(const livekit::JoinResponse& join, const RoomTimings& timings) {
  PingWindow window{timings.ping_interval, timings.ping_timeout};
  if (join.ping_interval() > 0) window.interval = std::chrono::seconds(std::min(join.ping_interval(), 60));
  if (join.ping_timeout() > 0) window.timeout = std::chrono::seconds(std::min(join.ping_timeout(), 300));
  // The floor also covers the configured defaults: an interval of zero would make the ping loop
  // send without pause. It must come before the next line, which derives the smallest time-out
  // from the interval.
  window.interval = std::max(window.interval, milliseconds(10));
  window.timeout = std::max(window.timeout, 2 * window.interval);
  return window;
}

// A new entry starts as not subscribed, since the track info is not asked about it.
// update_participants carries the flag over for known tracks; after a full restart every flag
// begins at false again.
TrackPublication publication_of(const livekit::TrackInfo& track) {
  return {track.sid(), track.name(), track.type() == livekit::VIDEO ? TrackKind::Video : TrackKind::Audio,
          track.muted(), track.stereo(), false};
}

// At most kTracksPerParticipant publications; `capped` tells when some were left out.
RemoteParticipant participant_of(const livekit::ParticipantInfo& info, bool& capped) {
  RemoteParticipant participant{info.sid(), info.identity(), info.name(), {}};
  for (const auto& track : info.tracks()) {
    // Checked before adding, so exactly 32 tracks do not count as capped; only a 33rd sets the
    // flag. The flag is never cleared here, which lets one variable collect the outcome of many
    // calls.
    if (participant.publications.size() == kTracksPerParticipant) {
      capped = true;
      break;
    }
    participant.publications.push_back(publication_of(track));
  }
  return participant;
}

// The spawned loops hold the room strongly, so it lives until it is closed even if the caller
// drops its pointer. Handlers stored in the peer connections hold it weakly, because the room owns
// those connections and a strong pointer would form a cycle.
class RoomImpl final : public Room, public std::enable_shared_from_this<RoomImpl> {
 public:
  RoomImpl(asio::any_io_executor executor, SignalAddress address, core::SecretString token, RoomOptions options,
           PeerConnectionFactory factory, RoomLog log)
      : address_(std::move(address)),
        token_(std::move(token)),
        options_(std::move(options)),
        factory_(std::move(factory)),
        log_(std::move(log)),
        wake_(executor),
        backoff_(executor),
        ping_(executor),
        silence_(executor),
        close_guard_(executor),
        media_watch_(executor),
        write_lock_(executor) {}

  // Used for the first session and again after a full restart, so everything tied to one session
  // is rebuilt: participants, ping window, candidate counts and handlers. Queued events, the
  // attempt count and the table warning carry on. It needs a room already owned by a shared_ptr,
  // since the handlers take a pointer from shared_from_this.
  void adopt(SessionStart start) {
    session_ = std::move(start);
    participants_.clear();
    bool capped = false;
    for (const auto& info : session_.join.other_participants()) add_participant(info, capped);
    if (capped) warn_tables_capped();
    ping_window_ = ping_window(session_.join, options_.timings);
    last_heard_ = Clock::now();
    candidates_ = {};
    install_offer_handler();
    install_media_handlers();
  }

  // A media connection that does not connect within the limit (the service never
  // answered its offer, or ICE found no way) is reported like a lost signal connection:
  // the room reconnects, and a full restart makes a new one.
  void watch_media() {
    if (!media_connection()) return;
    // Setting a new expiry cancels an earlier wait, whose handler then leaves on its error code.
    // Calling this again therefore restarts the limit and never leaves two watches running.
    media_watch_.expires_after(options_.timings.media_connect_limit);
    media_watch_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      // During a reconnection the watch does nothing, as recover arms it again after success.
      // Closing the signal connection here would cut off the one just being set up.
      if (ec || !self || self->closed_ || self->reconnecting_) return;
      auto* media = self->media_connection();
      if (media == nullptr || media->connected() || !self->session_.signal) return;
      self->log(core::LogLevel::Warn,
                fmt::format("the media connection did not connect within {} ms; reconnecting",
                            self->options_.timings.media_connect_limit.count()));
      self->session_.signal->close();
    });
  }

  // Call once, after adopt: the read loop uses session_.signal without a null check. The captured
  // self keeps the room alive until each loop has started and holds a pointer of its own.
  void start() {
    auto self = shared_from_this();
    asio::co_spawn(wake_.get_executor(), [self]() { return self->read_loop(); }, asio::detached);
    asio::co_spawn(wake_.get_executor(), [self]() { return self->ping_loop(); }, asio::detached);
    asio::co_spawn(wake_.get_executor(), [self]() { return self->silence_loop(); }, asio::detached);
    watch_media();
  }

  std::vector<RemoteParticipant> remote_participants() const override { return participants_; }

  // An unknown track id, or a track already in the wanted state, counts as success and sends
  // nothing. The request names the track twice, in the flat list and again under its participant.
  asio::awaitable<std::expected<void, RoomError>> set_subscribed(std::string track_id, bool subscribed) override {
    for (auto& participant : participants_) {
      for (auto& publication : participant.publications) {
        if (publication.track_id != track_id) continue;
        if (publication.subscribed == subscribed) co_return std::expected<void, RoomError>{};
        livekit::SignalRequest request;
        auto* update = request.mutable_subscription();
        update->add_track_sids(track_id);
        update->set_subscribe(subscribed);
        auto* tracks = update->add_participant_tracks();
        tracks->set_participant_sid(participant.sid);
        tracks->add_track_sids(track_id);
        auto sent = co_await send(request);
        if (sent) publication.subscribed = subscribed;
        co_return sent;
      }
    }
    co_return std::expected<void, RoomError>{};
  }

  void set_audio_sink(AudioSink sink) override {
    // Kept as well as passed on, so that the media connection made by a later full restart gets
    // the same sink.
    audio_sink_ = std::move(sink);
    if (auto* media = media_connection()) media->set_audio_sink(audio_sink_);
  }

  asio::awaitable<RoomEvent> next_event() override {
    // The loop is needed because a wake-up only means that something may have changed. Events
    // still queued are delivered before End, and once the queue is empty after the end, each
    // further call returns End again.
    while (events_.empty()) {
      if (ended_) co_return RoomEvent{RoomEventKind::End};
      // An expiry that is never reached turns the timer into a plain signal: the wait ends when
      // push or close_session cancels it.
      wake_.expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await wake_.async_wait(kNoThrow);
      (void)ec;
    }
    RoomEvent event = std::move(events_.front());
    events_.pop_front();
    co_return event;
  }

  asio::awaitable<void> close(DisconnectReason reason) override {
    co_await close_session(reason, true);
  }

  bool closed() const override { return closed_; }

 private:
  void push(RoomEvent event) {
    // Queue first, then wake, so that the waiting reader finds the event when it looks again.
    events_.push_back(std::move(event));
    wake_.cancel();
  }

  // Sends our own offers and answers to the service; holds the room only weakly.
  DescriptionSender description_sender() {
    // The weak pointer is locked only when a description is to be sent. From then on the strong
    // one in the coroutine keeps the room alive until the write is finished.
    std::weak_ptr<RoomImpl> weak = shared_from_this();
    return [weak](SessionDescription description) -> asio::awaitable<std::expected<void, RoomError>> {
      auto self = weak.lock();
      if (!self) co_return std::unexpected(RoomError::connection("room closed"));
      livekit::SignalRequest request;
      auto* sdp = description.type == SdpType::Offer ? request.mutable_offer() : request.mutable_answer();
      sdp->set_type(std::string(sdp_type_name(description.type)));
      sdp->set_sdp(description.sdp);
      auto sent = co_await self->send(request);
      co_return sent;
    };
  }

  void install_offer_handler() {
    if (session_.publisher) session_.publisher->set_offer_handler(description_sender());
  }

  // The connection remote media arrives on: the publisher connection in single peer
  // connection mode, the subscriber connection on the older path.
  PeerConnection* media_connection() {
    // The subscriber is asked first because a session on the older path may have both connections,
    // and remote tracks then arrive on this one.
    if (session_.subscriber) return session_.subscriber.get();
    if (session_.publisher) return &session_.publisher->connection();
    return nullptr;
  }

  // Local candidates trickle to the service; arriving media becomes TrackSubscribed.
  void install_media_handlers() {
    std::weak_ptr<RoomImpl> weak = weak_from_this();
    // The target travels with each candidate, so the service knows which of the two connections it
    // belongs to. A connection the session lacks is skipped.
    auto install = [&](PeerConnection& connection, livekit::SignalTarget target) {
      connection.set_ice_candidate_handler([weak, target](IceCandidate candidate) {
        if (auto self = weak.lock()) self->trickle(std::move(candidate), target);
      });
    };
    if (session_.publisher) install(session_.publisher->connection(), livekit::PUBLISHER);
    if (session_.subscriber) install(*session_.subscriber, livekit::SUBSCRIBER);
    if (auto* media = media_connection()) {
      media->set_track_handler([weak](RemoteTrack track) {
        if (auto self = weak.lock()) self->track_arrived(track);
      });
      // A new connection is given the sink only when one has been set.
      if (audio_sink_) media->set_audio_sink(audio_sink_);
    }
  }

  void trickle(IceCandidate candidate, livekit::SignalTarget target) {
    // Gathering can go on while the room closes; candidates found then are dropped instead of
    // queueing behind the leave.
    if (closed_) return;
    livekit::SignalRequest request;
    auto* trickle = request.mutable_trickle();
    // The browser's RTCIceCandidateInit, as LiveKit's servers read it.
    const core::json::Value init(core::json::Object{{"candidate", candidate.candidate},
                                                    {"sdpMid", candidate.sdp_mid},
                                                    {"sdpMLineIndex", candidate.sdp_mline_index}});
    trickle->set_candidateinit(core::json::to_text(init));
    trickle->set_target(target);
    auto self = shared_from_this();
    // The handler is a plain callback and cannot wait for the write lock, so the send runs in a
    // coroutine of its own. That coroutine holds the room and a copy of the request, as this
    // function has returned by the time the write happens.
    asio::co_spawn(
        wake_.get_executor(),
        [self, request]() -> asio::awaitable<void> {
          auto sent = co_await self->send(request);
          if (!sent) self->log(core::LogLevel::Warn, "ICE candidate not sent: " + display_text(sent.error()));
        },
        asio::detached);
  }

  // Every trickle message counts, decodable or not, so a flood costs one WARN line.
  bool take_candidate(const livekit::TrickleRequest& trickle, bool subscriber) {
    CandidateCount& count = subscriber ? candidates_.subscriber : candidates_.publisher;
    // The count rises only for messages let through, so the 500th is taken and the 501st is
    // dropped. An oversized message is dropped without using up the allowance.
    if (count.taken < kCandidatesPerConnection && trickle.candidateinit().size() <= kCandidateSizeLimit) {
      ++count.taken;
      return true;
    }
    if (!count.warned) {
      count.warned = true;
      log(core::LogLevel::Warn, fmt::format("ICE candidates from the service beyond {} per connection or {} bytes "
                                            "are dropped",
                                            kCandidatesPerConnection, kCandidateSizeLimit));
    }
    return false;
  }

  void remote_candidate(const livekit::TrickleRequest& trickle) {
    // A candidate aimed at the subscriber goes to the publisher connection when the session has no
    // subscriber, and is then counted against the publisher's allowance too.
    const bool to_subscriber = trickle.target() == livekit::SUBSCRIBER && session_.subscriber;
    PeerConnection* connection = to_subscriber ? session_.subscriber.get()
                                               : (session_.publisher ? &session_.publisher->connection() : nullptr);
    if (connection == nullptr) return;
    // The limits come before the parse, so dropped messages cost no JSON work.
    if (!take_candidate(trickle, to_subscriber)) return;
    const auto init = core::json::parse(trickle.candidateinit());
    const core::json::Value* text = init && init->is_object() ? init->find("candidate") : nullptr;
    if (text == nullptr || !text->is_string()) {
      log(core::LogLevel::Warn, "ICE candidate from the service does not decode");
      return;
    }
    // The section id and index are optional: a missing or unusable value leaves the empty id and
    // index 0 set here, and the candidate is still added.
    IceCandidate candidate{text->as_string(), {}, 0};
    if (const auto* mid = init->find("sdpMid"); mid != nullptr && mid->is_string()) {
      candidate.sdp_mid = mid->as_string();
    }
    // A browser sends the index as a small unsigned number; anything else means the first section.
    if (const auto* index = init->find("sdpMLineIndex");
        index != nullptr && index->kind() == core::json::Value::Kind::Unsigned && index->as_unsigned() < 1024) {
      candidate.sdp_mline_index = static_cast<int>(index->as_unsigned());
    }
    if (candidate.candidate.empty()) return;  // end of candidates
    if (auto added = connection->add_ice_candidate(candidate); !added) {
      log(core::LogLevel::Warn, "ICE candidate not added: " + display_text(added.error()));
    }
  }

  // LiveKit names the stream "<participant sid>|<track sid>" and the track by its sid.
  void track_arrived(const RemoteTrack& track) {
    if (closed_) return;
    // For "PA_1|TR_2" this gives "PA_1"; without a separator the whole stream id is kept. It is
    // only the fallback: if the participant table already lists the track, the loop below takes
    // the sid from there.
    std::string participant_sid = track.stream_id.substr(0, track.stream_id.find('|'));
    for (const auto& participant : participants_) {
      for (const auto& publication : participant.publications) {
        if (publication.track_id == track.track_id) participant_sid = participant.sid;
      }
    }
    push({RoomEventKind::TrackSubscribed, track.track_id, DisconnectReason::UnknownReason,
          std::move(participant_sid)});
  }

  // One write at a time on the web socket (pings, subscriptions and offers come from
  // different tasks), and never while a reconnection swaps the connection.
  asio::awaitable<std::expected<void, RoomError>> send(const livekit::SignalRequest& request) {
    // The request is held by reference across both waits, so the caller must keep it alive until
    // the send completes, as awaiting the send from the frame that owns it does.
    auto guard = co_await write_lock_.lock();
    // Tested only once the lock is held, because a reconnection may have replaced the connection
    // during the wait for it.
    if (!session_.signal) co_return std::unexpected(RoomError::connection("no signal connection"));
    auto sent = co_await session_.signal->send(request);
    co_return sent;
  }

  asio::awaitable<void> replace_signal(std::unique_ptr<SignalConnection> signal) {
    auto guard = co_await write_lock_.lock();
    // Waiting for the lock lets a write in progress finish before its connection is closed and
    // destroyed. No receive is pending either, as this runs inside the read loop's own recovery.
    if (session_.signal) session_.signal->close();
    session_.signal = std::move(signal);
  }

  asio::awaitable<void> close_session(DisconnectReason reason, bool tell_service) {
    if (closed_) co_return;
    // Set before the first wait, so a second close or a leave arriving meanwhile returns at once,
    // without waiting for this one to finish. The loops see the flag when their cancelled timers
    // or the closed socket wake them. send does not look at it, so the leave can still go out.
    closed_ = true;
    reconnect_allowed_ = false;
    backoff_.cancel();
    ping_.cancel();
    silence_.cancel();
    media_watch_.cancel();
    // A service that stops reading would hold the leave (or a write before it) for ever:
    // after the limit the socket is closed, and the pending writes fail.
    close_guard_.expires_after(options_.timings.close_limit);
    close_guard_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || !self->session_.signal) return;
      self->log(core::LogLevel::Warn, "the service did not take the leave in time; closing the signal connection");
      self->session_.signal->close();
    });
    if (tell_service) {
      livekit::SignalRequest request;
      // Reasons are cast by number here and back again in handle, so DisconnectReason must keep
      // the same values as LiveKit's enum.
      request.mutable_leave()->set_reason(static_cast<livekit::DisconnectReason>(reason));
      request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
      auto sent = co_await send(request);
      (void)sent;  // the service may be gone already
    }
    {
      // Taking the lock again lets writes that were queued before this point end before the socket
      // is closed.
      auto guard = co_await write_lock_.lock();
      if (session_.signal) session_.signal->close();
    }
    close_guard_.cancel();
    if (session_.publisher) session_.publisher->connection().close();
    if (session_.subscriber) session_.subscriber->close();
    // Disconnected is queued before ended_ is set, so the reader gets the reason first and End
    // afterwards.
    push({RoomEventKind::Disconnected, {}, reason});
    ended_ = true;
    wake_.cancel();
  }

  asio::awaitable<void> ping_loop() {
    auto self = shared_from_this();
    while (!closed_) {
      ping_.expires_after(ping_window_.interval);
      auto [ec] = co_await ping_.async_wait(kNoThrow);
      // continue, not break: a close is caught by the loop condition, while during a reconnection
      // only this ping is skipped and the next interval begins.
      if (ec || closed_ || reconnecting_) continue;
      livekit::SignalRequest request;
      // The ping carries wall-clock milliseconds since the epoch, unlike the deadlines in this
      // class, which use the steady clock and do not move when the system time is set.
      request.set_ping(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
      auto sent = co_await send(request);
      (void)sent;  // a dead connection shows up in the read loop
    }
  }

  // Every message of the service (pongs above all) shows the connection alive; after a
  // whole time-out without one the signal connection is closed, and the read loop
  // reconnects. Web-socket control frames do not count: they prove a socket, not a service.
  asio::awaitable<void> silence_loop() {
    auto self = shared_from_this();
    while (!closed_) {
      // New messages do not touch the timer; they only move last_heard_. With a 15 s time-out and
      // a message at 5 s, the timer wakes at 15 s, finds the deadline now at 20 s and waits the
      // remaining 5 s.
      silence_.expires_at(last_heard_ + ping_window_.timeout);
      auto [ec] = co_await silence_.async_wait(kNoThrow);
      (void)ec;  // a cancelled wait looks again at the time heard last
      if (closed_) break;
      if (Clock::now() < last_heard_ + ping_window_.timeout) continue;
      // A reconnection bounds its own steps; the watch starts again once it is over.
      last_heard_ = Clock::now();
      if (reconnecting_ || !session_.signal) continue;
      // Set before the close, so that the read loop can report a ping time-out in place of the
      // plain closed-socket error it receives.
      silent_ = true;
      // Closed without the write lock, which a stuck write could be holding.
      session_.signal->close();
    }
  }

  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    while (!closed_) {
      auto message = co_await session_.signal->receive();
      // Tested before the error, so that a socket closed by close_session is not mistaken for a
      // loss and reconnected.
      if (closed_) break;
      if (!message) {
        RoomError loss = std::move(message.error());
        if (silent_) {
          loss = RoomError::signal_failure(
              {.kind = SignalFailureKind::Timeout,
               .detail = fmt::format("no answer to pings for {} ms", ping_window_.timeout.count())});
        }
        silent_ = false;
        // Awaited in place: no message is read until the reconnection is over, and the next
        // receive uses whatever connection it left in session_.signal.
        co_await recover(loss);
        continue;
      }
      last_heard_ = Clock::now();
      co_await handle(*message);
    }
  }

  void warn_tables_capped() {
    if (tables_warned_) return;
    tables_warned_ = true;
    log(core::LogLevel::Warn, fmt::format("participants beyond {} and tracks beyond {} per participant are dropped",
                                          kParticipantLimit, kTracksPerParticipant));
  }

  // The table is full only at exactly 1000 because entries are added nowhere else.
  void add_participant(const livekit::ParticipantInfo& info, bool& capped) {
    if (participants_.size() == kParticipantLimit) {
      capped = true;
      return;
    }
    participants_.push_back(participant_of(info, capped));
  }

  // An update is partial: participants it does not name stay as they are, and a departure comes as
  // an entry in the DISCONNECTED state. However many entries it has, one ParticipantsChanged
  // follows at the end, after any mute events.
  void update_participants(const livekit::ParticipantUpdate& update) {
    bool capped = false;
    for (const auto& info : update.participants()) {
      // The service may list the local participant too; the table holds remote ones only.
      if (info.sid() == session_.join.participant().sid()) continue;
      auto it = std::find_if(participants_.begin(), participants_.end(),
                             [&info](const RemoteParticipant& p) { return p.sid == info.sid(); });
      if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (it != participants_.end()) participants_.erase(it);
        continue;
      }
      if (it == participants_.end()) {
        add_participant(info, capped);
        continue;
      }
      RemoteParticipant fresh = participant_of(info, capped);
      {
        for (auto& publication : fresh.publications) {
          for (const auto& old : it->publications) {
            // Mute events come only from tracks present both before and after. A track that first
            // appears muted shows this in the table alone.
            if (old.track_id != publication.track_id) continue;
            publication.subscribed = old.subscribed;
            if (old.muted != publication.muted) {
              push({publication.muted ? RoomEventKind::TrackMuted : RoomEventKind::TrackUnmuted, publication.track_id});
            }
          }
        }
        *it = std::move(fresh);
      }
    }
    if (capped) warn_tables_capped();
    push({RoomEventKind::ParticipantsChanged});
  }

  void log(core::LogLevel level, const std::string& text) {
    if (log_) log_(level, kEngineLogTarget, text);
  }

  asio::awaitable<void> handle(const livekit::SignalResponse& message) {
    if (message.has_update()) {
      update_participants(message.update());
    } else if (message.has_leave()) {
      const auto& leave = message.leave();
      // Only a DISCONNECT action ends the room; no leave is sent back, as the service has already
      // ended the session. Any other action starts the same recovery as a lost socket.
      if (leave.action() == livekit::LeaveRequest::DISCONNECT) {
        co_await close_session(static_cast<DisconnectReason>(leave.reason()), false);
      } else {
        co_await recover(RoomError::signal_failure({.kind = SignalFailureKind::Closed, .detail = "leave with resume"}));
      }
    } else if (message.has_answer() && session_.publisher) {
      // A named value, not a temporary: GCC 12 destroys temporaries passed by value to a
      // coroutine that really suspends twice.
      SessionDescription answer{SdpType::Answer, message.answer().sdp()};
      auto applied = co_await session_.publisher->apply_answer(std::move(answer));
      if (!applied) log(core::LogLevel::Error, "failed to handle signal message: " + display_text(applied.error()));
    } else if (message.has_trickle()) {
      remote_candidate(message.trickle());
    } else if (message.has_offer()) {
      if (!session_.subscriber) {
        log(core::LogLevel::Warn, "subscriber offer ignored in single peer connection mode");
        co_return;
      }
      // A named local, because the coroutine this sender returns reads its captured pointer from
      // the closure, which must therefore outlive the call.
      const DescriptionSender send_answer = description_sender();
      SessionDescription offer{SdpType::Offer, message.offer().sdp()};
      auto answered =
          co_await answer_subscriber_offer(*session_.subscriber, false, std::move(offer), send_answer, log_);
      if (!answered) log(core::LogLevel::Error, "failed to handle signal message: " + display_text(answered.error()));
    }
  }

  // The steps capture this without owning it and are valid only while a coroutine holding the room
  // awaits them, as the read loop does. Both resume and restart count their attempt before trying,
  // so failures count as well.
  ReconnectSteps steps() {
    return {
        .engine_closed = [this] { return closed_; },
        .resume = [this]() -> asio::awaitable<std::expected<void, RoomError>> {
          ++attempts_spent_;
          const ResumeRequest resume{session_.path, session_.join.participant().sid()};
          auto reopened = co_await signal_resume(address_, token_, options_, resume);
          if (!reopened) co_return std::unexpected(std::move(reopened.error()));
          // The new socket must be in place before the negotiation below, since the publisher's
          // offer goes out through session_.signal. Participants, handlers and peer connections
          // are kept.
          co_await replace_signal(std::move(*reopened));
          if (session_.publisher) {
            auto negotiated = co_await session_.publisher->negotiate(OfferOptions{.ice_restart = true});
            if (!negotiated) co_return std::unexpected(std::move(negotiated.error()));
          }
          co_return std::expected<void, RoomError>{};
        },
        .restart = [this]() -> asio::awaitable<std::expected<void, RoomError>> {
          ++attempts_spent_;
          // The old session is left untouched until the new one is fully open, so a failed attempt
          // changes nothing but the count.
          auto started = co_await session_connect(address_, token_, options_, factory_, log_);
          if (!started) co_return std::unexpected(std::move(started.error()));
          // Held across the closing and the swap, so no send can meet a half-replaced session.
          auto guard = co_await write_lock_.lock();
          if (session_.signal) session_.signal->close();
          if (session_.publisher) session_.publisher->connection().close();
          if (session_.subscriber) session_.subscriber->close();
          adopt(std::move(*started));
          guard.release();
          push({RoomEventKind::ParticipantsChanged});
          co_return std::expected<void, RoomError>{};
        },
        .forbid_reconnect = [this] { reconnect_allowed_ = false; },
        .close = [this](DisconnectReason reason) -> asio::awaitable<void> {
          co_await close_session(reason, true);
        },
        .backoff = [this](int next) -> asio::awaitable<void> {
          // close_session cancels this timer, which ends the pause early. The error is dropped
          // because engine_closed tells whether the room was closed.
          backoff_.expires_after(
              reconnect_backoff(next, options_.timings.backoff_first, options_.timings.backoff_cap));
          auto [ec] = co_await backoff_.async_wait(kNoThrow);
          (void)ec;
        },
    };
  }

  // Runs within the read loop, either after a failed receive or on a leave that asks to reconnect.
  // It returns with a working session or with the room closed.
  asio::awaitable<void> recover(const RoomError& loss) {
    if (!reconnect_allowed_) {
      co_await close_session(DisconnectReason::UnknownReason, false);
      co_return;
    }
    log(core::LogLevel::Warn, "signal connection lost (" + display_text(loss) + "); reconnecting");
    reconnecting_ = true;
    push({RoomEventKind::Reconnecting});
    // A connection restored by the reconnection before that did not hold: its attempts
    // still count, and it was no working resume.
    if (attempts_spent_ > 0 && Clock::now() - recovered_at_ >= options_.timings.recovery_hold) attempts_spent_ = 0;
    // After a stable period the count is 0: start with a resume, as attempt 1. If that connection
    // is lost again within the hold time, the count is still 1, so recovery starts with a full
    // restart as attempt 2.
    const ReconnectKind first = attempts_spent_ == 0 ? ReconnectKind::Resume : ReconnectKind::FullRestart;
    const ReconnectSteps reconnect_steps = steps();
    auto result = co_await reconnect(first, reconnect_steps, log_, attempts_spent_ + 1);
    reconnecting_ = false;
    // Time spent reconnecting must not count as silence of the restored connection.
    last_heard_ = Clock::now();
    if (result) {
      recovered_at_ = Clock::now();
      candidates_ = {};  // the restarted ICE gathers afresh
      watch_media();
      push({RoomEventKind::Reconnected});
      co_return;
    }
    log(core::LogLevel::Error, "reconnect failed: " + display_text(result.error()));
    if (!closed_) co_await close_session(DisconnectReason::SignalClose, true);
  }

  SignalAddress address_;
  core::SecretString token_;
  RoomOptions options_;
  PeerConnectionFactory factory_;
  RoomLog log_;
  AudioSink audio_sink_;
  // A full restart replaces it as a whole, while a resume swaps only the signal connection within
  // it.
  SessionStart session_;
  std::vector<RemoteParticipant> participants_;
  std::deque<RoomEvent> events_;
  // Wakes next_event; its executor is also the one the room's coroutines are spawned on.
  asio::steady_timer wake_;
  asio::steady_timer backoff_;
  asio::steady_timer ping_;
  asio::steady_timer silence_;
  asio::steady_timer close_guard_;
  asio::steady_timer media_watch_;
  // Orders writes to the signal connection and guards its replacement. Lock it before sending or
  // swapping.
  sender_client::FifoMutex write_lock_;
  PingWindow ping_window_{};
  Clock::time_point last_heard_ = Clock::now();
  bool silent_ = false;  // the silence watch closed the signal connection
  struct CandidateCount {
    std::size_t taken = 0;
    bool warned = false;
  };
  // Cleared after each successful recovery, which renews both the allowance and the single warning
  // per connection.
  struct {
    CandidateCount publisher;
    CandidateCount subscriber;
  } candidates_;
  bool tables_warned_ = false;
  int attempts_spent_ = 0;  // reconnect attempts since the connection last held
  // Read only when attempts_spent_ is above zero, so its initial value is never compared.
  Clock::time_point recovered_at_{};
  // Set when closing begins, whereas ended_ follows once the connections are closed and the last
  // event is queued.
  bool closed_ = false;
  bool ended_ = false;
  bool reconnect_allowed_ = true;
  bool reconnecting_ = false;
};

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Room>, RoomError>> Room::connect(std::string url, core::SecretString token,
                                                                                RoomOptions options,
                                                                                PeerConnectionFactory factory,
                                                                                RoomLog log) {
  // The service may repeat the token in any text (a refusal's body above all); the room
  // removes it from every record and every failure it hands out.
  if (log) {
    // The wrapper takes copies of the original log and the token, and replaces log before anything
    // else uses it, so the room and the connection attempts below write through it.
    log = [log, token](core::LogLevel level, std::string_view target, const std::string& text) {
      log(level, target, without_secret(text, token.expose()));
    };
  }
  auto address = parse_signal_address(url);
  if (!address) co_return std::unexpected(without_secret(std::move(address.error()), token.expose()));
  auto executor = co_await asio::this_coro::executor;
  // Token, options and factory are copied into the room because a later full restart opens a new
  // session from them.
  auto room = std::make_shared<RoomImpl>(executor, *address, token, options, factory, log);
  std::optional<SessionStart> started;
  // The attempt leaves its session in started, as the retry helper passes back only success or
  // failure. Capturing by reference works because this coroutine waits for the retries to end.
  const ConnectAttempt attempt = [&](int) -> asio::awaitable<std::expected<void, RoomError>> {
    auto start = co_await session_connect(*address, token, options, factory, log);
    if (!start) co_return std::unexpected(std::move(start.error()));
    started = std::move(*start);
    co_return std::expected<void, RoomError>{};
  };
  auto connected = co_await connect_with_retries(options.join_retries, attempt, log);
  if (!connected) {
    // Scheme, host and port only: the address's path and the failure's body stay out.
    if (log) log(core::LogLevel::Warn, kEngineLogTarget, "room connect to " + address->display() + " failed");
    co_return std::unexpected(without_secret(std::move(connected.error()), token.expose()));
  }
  // adopt comes first, so the loops begin with a live signal connection and a valid ping window.
  // Neither can happen in the constructor, where no shared_ptr owns the room yet.
  room->adopt(std::move(*started));
  room->start();
  co_return std::shared_ptr<Room>(room);
}

}  // namespace quarn::room_client
