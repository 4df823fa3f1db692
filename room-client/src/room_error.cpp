#include "quarn/room_client/room_error.hpp"

#include <fmt/format.h>

#include "quarn/protocol/diagnostics/redact_secrets.hpp"

namespace quarn::room_client {

bool is_refused_authentication(const RoomError& error) {
  return error.kind == RoomErrorKind::Signal && error.signal.kind == SignalFailureKind::ClientError &&
         (error.signal.status == 401 || error.signal.status == 403);
}

std::string_view reason_phrase_of(unsigned status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

namespace {

std::string_view signal_kind_name(SignalFailureKind kind) {
  switch (kind) {
    case SignalFailureKind::ClientError: return "client error";
    case SignalFailureKind::ServerError: return "server error";
    case SignalFailureKind::Handshake: return "handshake refused";
    case SignalFailureKind::LeaveRequest: return "leave request";
    case SignalFailureKind::Address: return "invalid signal address";
    case SignalFailureKind::Timeout: return "timed out";
    case SignalFailureKind::Transport: return "transport failure";
    case SignalFailureKind::Decode: return "undecodable message";
    case SignalFailureKind::Closed: return "signal connection closed";
  }
  return "signal failure";
}

std::string signal_text(const SignalFailure& failure) {
  std::string out{signal_kind_name(failure.kind)};
  switch (failure.kind) {
    case SignalFailureKind::ClientError:
    case SignalFailureKind::ServerError:
    case SignalFailureKind::Handshake:
      out += fmt::format(": HTTP {}", failure.status);
      if (!failure.reason_phrase.empty()) out += fmt::format(" {}", failure.reason_phrase);
      if (!failure.body.empty()) out += fmt::format(": {}", failure.body);
      break;
    case SignalFailureKind::LeaveRequest:
      out += fmt::format(": reason {}, action {}", static_cast<int>(failure.leave_reason),
                         static_cast<int>(failure.leave_action));
      break;
    default:
      break;
  }
  if (!failure.detail.empty()) out += fmt::format(" ({})", failure.detail);
  return out;
}

}  // namespace

std::string display_text(const RoomError& error) {
  std::string text;
  switch (error.kind) {
    case RoomErrorKind::Signal: text = "signal failure: " + signal_text(error.signal); break;
    case RoomErrorKind::Connection: text = "connection failure: " + error.text; break;
    case RoomErrorKind::Media: text = "media failure: " + error.text; break;
    case RoomErrorKind::Internal: text = "internal failure: " + error.text; break;
  }
  return protocol::redact_secrets(text);
}

}  // namespace quarn::room_client
