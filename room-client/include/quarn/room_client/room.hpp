#pragma once

// A joined room: its remote participants and their track publications, subscribing and
// unsubscribing, the room's events, automatic reconnection (resume, then full restarts)
// and closing with a disconnect reason. Runs on one single-threaded executor: every call
// and every awaited result belongs to that executor's thread. The room's background tasks
// keep it alive until it is closed: close it before letting go of it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/core/secret_string.hpp"
#include "quarn/room_client/room_error.hpp"
#include "quarn/room_client/room_log.hpp"
#include "quarn/room_client/session_connect.hpp"

namespace quarn::room_client {

enum class TrackKind : std::uint8_t { Audio, Video };

struct TrackPublication {
  std::string track_id;
  std::string name;
  TrackKind kind = TrackKind::Audio;
  bool muted = false;
  bool stereo = false;
  bool subscribed = false;
};

struct RemoteParticipant {
  std::string sid;
  std::string identity;
  std::string name;
  std::vector<TrackPublication> publications;
};

enum class RoomEventKind : std::uint8_t {
  ParticipantsChanged,  // participants or their publications changed (mute included)
  TrackMuted,
  TrackUnmuted,
  TrackUnpublished,
  TrackSubscribed,  // a subscribed track's media arrives; its PCM goes to the audio sink
  Reconnecting,
  Reconnected,
  Disconnected,  // exactly once per room, with the reason
  End,           // the event stream is over
};

struct RoomEvent {
  RoomEventKind kind = RoomEventKind::End;
  std::string track_id;  // TrackMuted, TrackUnmuted, TrackUnpublished, TrackSubscribed
  DisconnectReason reason = DisconnectReason::UnknownReason;  // Disconnected
  std::string participant_sid;  // TrackSubscribed
};

class Room {
 public:
  // The room connect: up to 1 + join retries attempts of the session connect; a refused
  // authentication ends it at once with the refusal.
  static asio::awaitable<std::expected<std::shared_ptr<Room>, RoomError>> connect(
      std::string url, core::SecretString token, RoomOptions options, PeerConnectionFactory factory, RoomLog log);

  virtual ~Room() = default;

  virtual std::vector<RemoteParticipant> remote_participants() const = 0;
  // No effect when the publication is already in that state or unknown.
  virtual asio::awaitable<std::expected<void, RoomError>> set_subscribed(std::string track_id, bool subscribed) = 0;
  // Where the PCM of subscribed audio tracks goes (see AudioSink: called on the media
  // streaming thread). Kept across reconnections.
  virtual void set_audio_sink(AudioSink sink) = 0;
  // The next event; End once the room is closed and every event was taken.
  virtual asio::awaitable<RoomEvent> next_event() = 0;
  // Tells the service we leave, closes the session; the Disconnected event carries
  // `reason`. A second close does nothing.
  virtual asio::awaitable<void> close(DisconnectReason reason) = 0;
  virtual bool closed() const = 0;
};

}  // namespace quarn::room_client
