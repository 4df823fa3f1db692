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

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

TrackPublication publication_of(const livekit::TrackInfo& track) {
  return {track.sid(), track.name(), track.type() == livekit::VIDEO ? TrackKind::Video : TrackKind::Audio,
          track.muted(), track.stereo(), false};
}

RemoteParticipant participant_of(const livekit::ParticipantInfo& info) {
  RemoteParticipant participant{info.sid(), info.identity(), info.name(), {}};
  for (const auto& track : info.tracks()) participant.publications.push_back(publication_of(track));
  return participant;
}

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
        write_lock_(executor) {}

  void adopt(SessionStart start) {
    session_ = std::move(start);
    participants_.clear();
    for (const auto& info : session_.join.other_participants()) participants_.push_back(participant_of(info));
    install_offer_handler();
    install_media_handlers();
  }

  void start() {
    auto self = shared_from_this();
    asio::co_spawn(wake_.get_executor(), [self]() { return self->read_loop(); }, asio::detached);
    asio::co_spawn(wake_.get_executor(), [self]() { return self->ping_loop(); }, asio::detached);
  }

  std::vector<RemoteParticipant> remote_participants() const override { return participants_; }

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
    audio_sink_ = std::move(sink);
    if (auto* media = media_connection()) media->set_audio_sink(audio_sink_);
  }

  asio::awaitable<RoomEvent> next_event() override {
    while (events_.empty()) {
      if (ended_) co_return RoomEvent{RoomEventKind::End};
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
    events_.push_back(std::move(event));
    wake_.cancel();
  }

  // Sends our own offers and answers to the service; holds the room only weakly.
  DescriptionSender description_sender() {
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
    if (session_.subscriber) return session_.subscriber.get();
    if (session_.publisher) return &session_.publisher->connection();
    return nullptr;
  }

  // Local candidates trickle to the service; arriving media becomes TrackSubscribed.
  void install_media_handlers() {
    std::weak_ptr<RoomImpl> weak = weak_from_this();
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
      if (audio_sink_) media->set_audio_sink(audio_sink_);
    }
  }

  void trickle(IceCandidate candidate, livekit::SignalTarget target) {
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
    asio::co_spawn(
        wake_.get_executor(),
        [self, request]() -> asio::awaitable<void> {
          auto sent = co_await self->send(request);
          if (!sent) self->log(core::LogLevel::Warn, "ICE candidate not sent: " + display_text(sent.error()));
        },
        asio::detached);
  }

  void remote_candidate(const livekit::TrickleRequest& trickle) {
    PeerConnection* connection = trickle.target() == livekit::SUBSCRIBER && session_.subscriber
                                     ? session_.subscriber.get()
                                     : (session_.publisher ? &session_.publisher->connection() : nullptr);
    if (connection == nullptr) return;
    const auto init = core::json::parse(trickle.candidateinit());
    const core::json::Value* text = init && init->is_object() ? init->find("candidate") : nullptr;
    if (text == nullptr || !text->is_string()) {
      log(core::LogLevel::Warn, "ICE candidate from the service does not decode");
      return;
    }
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
    auto guard = co_await write_lock_.lock();
    if (!session_.signal) co_return std::unexpected(RoomError::connection("no signal connection"));
    auto sent = co_await session_.signal->send(request);
    co_return sent;
  }

  asio::awaitable<void> replace_signal(std::unique_ptr<SignalConnection> signal) {
    auto guard = co_await write_lock_.lock();
    if (session_.signal) session_.signal->close();
    session_.signal = std::move(signal);
  }

  asio::awaitable<void> close_session(DisconnectReason reason, bool tell_service) {
    if (closed_) co_return;
    closed_ = true;
    reconnect_allowed_ = false;
    backoff_.cancel();
    ping_.cancel();
    if (tell_service) {
      livekit::SignalRequest request;
      request.mutable_leave()->set_reason(static_cast<livekit::DisconnectReason>(reason));
      request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
      auto sent = co_await send(request);
      (void)sent;  // the service may be gone already
    }
    {
      auto guard = co_await write_lock_.lock();
      if (session_.signal) session_.signal->close();
    }
    if (session_.publisher) session_.publisher->connection().close();
    if (session_.subscriber) session_.subscriber->close();
    push({RoomEventKind::Disconnected, {}, reason});
    ended_ = true;
    wake_.cancel();
  }

  asio::awaitable<void> ping_loop() {
    auto self = shared_from_this();
    const int interval = session_.join.ping_interval() > 0 ? session_.join.ping_interval() : 5;
    while (!closed_) {
      ping_.expires_after(std::chrono::seconds(interval));
      auto [ec] = co_await ping_.async_wait(kNoThrow);
      if (ec || closed_ || reconnecting_) continue;
      livekit::SignalRequest request;
      request.set_ping(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
      auto sent = co_await send(request);
      (void)sent;  // a dead connection shows up in the read loop
    }
  }

  asio::awaitable<void> read_loop() {
    auto self = shared_from_this();
    while (!closed_) {
      auto message = co_await session_.signal->receive();
      if (closed_) break;
      if (!message) {
        co_await recover(message.error());
        continue;
      }
      co_await handle(*message);
    }
  }

  void update_participants(const livekit::ParticipantUpdate& update) {
    for (const auto& info : update.participants()) {
      if (info.sid() == session_.join.participant().sid()) continue;
      auto it = std::find_if(participants_.begin(), participants_.end(),
                             [&info](const RemoteParticipant& p) { return p.sid == info.sid(); });
      if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (it != participants_.end()) participants_.erase(it);
        continue;
      }
      RemoteParticipant fresh = participant_of(info);
      if (it != participants_.end()) {
        for (auto& publication : fresh.publications) {
          for (const auto& old : it->publications) {
            if (old.track_id != publication.track_id) continue;
            publication.subscribed = old.subscribed;
            if (old.muted != publication.muted) {
              push({publication.muted ? RoomEventKind::TrackMuted : RoomEventKind::TrackUnmuted, publication.track_id});
            }
          }
        }
        *it = std::move(fresh);
      } else {
        participants_.push_back(std::move(fresh));
      }
    }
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
      const DescriptionSender send_answer = description_sender();
      SessionDescription offer{SdpType::Offer, message.offer().sdp()};
      auto answered =
          co_await answer_subscriber_offer(*session_.subscriber, false, std::move(offer), send_answer, log_);
      if (!answered) log(core::LogLevel::Error, "failed to handle signal message: " + display_text(answered.error()));
    }
  }

  ReconnectSteps steps() {
    return {
        .engine_closed = [this] { return closed_; },
        .resume = [this]() -> asio::awaitable<std::expected<void, RoomError>> {
          const ResumeRequest resume{session_.path, session_.join.participant().sid()};
          auto reopened = co_await signal_resume(address_, token_, options_, resume);
          if (!reopened) co_return std::unexpected(std::move(reopened.error()));
          co_await replace_signal(std::move(*reopened));
          if (session_.publisher) {
            auto negotiated = co_await session_.publisher->negotiate(OfferOptions{.ice_restart = true});
            if (!negotiated) co_return std::unexpected(std::move(negotiated.error()));
          }
          co_return std::expected<void, RoomError>{};
        },
        .restart = [this]() -> asio::awaitable<std::expected<void, RoomError>> {
          auto started = co_await session_connect(address_, token_, options_, factory_, log_);
          if (!started) co_return std::unexpected(std::move(started.error()));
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
          backoff_.expires_after(reconnect_backoff(next));
          auto [ec] = co_await backoff_.async_wait(kNoThrow);
          (void)ec;
        },
    };
  }

  asio::awaitable<void> recover(const RoomError& loss) {
    if (!reconnect_allowed_) {
      co_await close_session(DisconnectReason::UnknownReason, false);
      co_return;
    }
    log(core::LogLevel::Warn, "signal connection lost (" + display_text(loss) + "); reconnecting");
    reconnecting_ = true;
    push({RoomEventKind::Reconnecting});
    const ReconnectSteps reconnect_steps = steps();
    auto result = co_await reconnect(ReconnectKind::Resume, reconnect_steps, log_);
    reconnecting_ = false;
    if (result) {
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
  SessionStart session_;
  std::vector<RemoteParticipant> participants_;
  std::deque<RoomEvent> events_;
  asio::steady_timer wake_;
  asio::steady_timer backoff_;
  asio::steady_timer ping_;
  sender_client::FifoMutex write_lock_;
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
  auto address = parse_signal_address(url);
  if (!address) co_return std::unexpected(std::move(address.error()));
  auto executor = co_await asio::this_coro::executor;
  auto room = std::make_shared<RoomImpl>(executor, *address, token, options, factory, log);
  std::optional<SessionStart> started;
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
    co_return std::unexpected(std::move(connected.error()));
  }
  room->adopt(std::move(*started));
  room->start();
  co_return std::shared_ptr<Room>(room);
}

}  // namespace quarn::room_client
