#pragma once

// Failures of the room client. They are values; the display text names scheme, host,
// status and the failure class, and always passes the diagnostic redaction, because the
// signalling address carries the access token.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::room_client {

// The LiveKit protocol's disconnect reasons that this client reports or reads.
enum class DisconnectReason : std::uint8_t {
  UnknownReason = 0,
  ClientInitiated = 1,
  DuplicateIdentity = 2,
  ServerShutdown = 3,
  ParticipantRemoved = 4,
  RoomDeleted = 5,
  StateMismatch = 6,
  JoinFailure = 7,
  Migration = 8,
  SignalClose = 9,
  RoomClosed = 10,
};

// What the service asked for in a leave request.
enum class LeaveAction : std::uint8_t { Disconnect = 0, Resume = 1, Reconnect = 2 };

enum class SignalFailureKind : std::uint8_t {
  ClientError,   // the validation request was answered 400..499
  ServerError,   // the validation request was answered 500..599
  Handshake,     // the web-socket upgrade was refused with an HTTP status
  LeaveRequest,  // the service asked the client to leave
  Address,       // the signal address is not usable
  Timeout,       // no answer within the limit
  Transport,     // connecting, TLS, reading or writing failed
  Decode,        // a message from the service did not decode
  Closed,        // the signal connection was closed
};

struct SignalFailure {
  SignalFailureKind kind = SignalFailureKind::Transport;
  std::uint16_t status = 0;   // ClientError, ServerError, Handshake
  std::string reason_phrase;  // of `status`
  std::string body;           // the validation answer's text (bounded)
  DisconnectReason leave_reason = DisconnectReason::UnknownReason;
  LeaveAction leave_action = LeaveAction::Disconnect;
  std::string detail;  // a short English text; never an address with its query
};

enum class RoomErrorKind : std::uint8_t { Signal, Connection, Media, Internal };

struct RoomError {
  RoomErrorKind kind = RoomErrorKind::Internal;
  SignalFailure signal;  // kind Signal
  std::string text;      // Connection, Media, Internal

  static RoomError internal(std::string text) { return {RoomErrorKind::Internal, {}, std::move(text)}; }
  static RoomError connection(std::string text) { return {RoomErrorKind::Connection, {}, std::move(text)}; }
  static RoomError media(std::string text) { return {RoomErrorKind::Media, {}, std::move(text)}; }
  static RoomError signal_failure(SignalFailure failure) { return {RoomErrorKind::Signal, std::move(failure), {}}; }
};

inline constexpr std::string_view kInvalidStereoOffer = "Invalid stereo offer SDP";
inline constexpr std::string_view kInvalidStereoAnswer = "Invalid stereo answer SDP";
inline constexpr std::string_view kInvalidInitialStereo = "Invalid initial stereo SDP";
inline constexpr std::string_view kAuthenticationFailedDuringReconnect = "authentication failed during reconnect";

// The service refused the client's authentication: a client error of the validation
// request with status 401 or 403, and nothing else.
bool is_refused_authentication(const RoomError& error);

// The reason phrase of an HTTP status ("Unauthorized"), empty for unknown codes.
std::string_view reason_phrase_of(unsigned status);

// One line for logs and notices, redacted: "client error: HTTP 401 Unauthorized: token expired".
std::string display_text(const RoomError& error);

// `text` with every occurrence of `secret`, plain or percent-encoded, replaced by the
// redaction mark. The pattern redaction cannot know an opaque token; whoever holds the
// token removes it this way first. An empty secret changes nothing.
std::string without_secret(std::string text, std::string_view secret);
// The same for every text an error carries.
RoomError without_secret(RoomError error, std::string_view secret);

}  // namespace quarn::room_client
