/*
 * Turns a RoomError into readable text and strips a given secret out of strings and errors.
 * display_text picks a prefix by error kind, lets signal_text add status, body and detail for
 * signal failures, and passes the result through redact_secrets. without_secret removes one exact
 * secret supplied by the caller, also in percent-encoded form, and its RoomError overload applies
 * that to the text fields in turn.
 */
#include "quarn/room_client/room_error.hpp"

#include <cctype>

#include <fmt/format.h>

#include "quarn/protocol/diagnostics/redact_secrets.hpp"
#include "quarn/room_client/signal_address.hpp"

namespace quarn::room_client {

// True for kind ClientError alone, which validate_signal sets from an HTTP answer. A 401 met
// during the web socket upgrade has kind Handshake and gives false.
bool is_refused_authentication(const RoomError& error) {
  return error.kind == RoomErrorKind::Signal && error.signal.kind == SignalFailureKind::ClientError &&
         (error.signal.status == 401 || error.signal.status == 403);
}

// A code outside the table gives an empty view, which signal_text leaves out: 418 prints as "HTTP
// 418" and nothing more.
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

// Empty parts are skipped, so a 404 on the upgrade reads "handshake refused: HTTP 404 Not Found"
// and a join time-out reads "timed out (join)".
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

namespace {

// The needle must not be empty: it would match after each inserted mark and the loop would not
// end. without_secret returns early for that case.
void replace_all(std::string& text, std::string_view needle) {
  static constexpr std::string_view kMark = "[entfernt]";
  // The search resumes behind the mark just written, so a needle that occurs inside the mark
  // itself, such as "e", is not replaced again without end.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kMark.size())) {
    text.replace(at, needle.size(), kMark);
  }
}

}  // namespace

std::string without_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  replace_all(text, secret);
  // Upper and lower case hex digits both decode to the same token.
  const std::string encoded = percent_encode(secret);
  // A secret of unreserved characters encodes to itself and was already handled. "a/b" becomes
  // "a%2Fb" and needs its own pass.
  if (encoded != secret) {
    replace_all(text, encoded);
    std::string lower = encoded;
    for (std::size_t i = 0; i < lower.size(); ++i) {
      // Only the two digits after a percent sign change case, because letters of the secret itself
      // must still match exactly: "A/b" gives "A%2fb", not "a%2fb".
      if (lower[i] == '%' && i + 2 < lower.size()) {
        for (std::size_t j = i + 1; j <= i + 2; ++j) lower[j] = static_cast<char>(std::tolower(lower[j]));
      }
    }
    if (lower != encoded) replace_all(text, lower);
  }
  return text;
}

RoomError without_secret(RoomError error, std::string_view secret) {
  error.text = without_secret(std::move(error.text), secret);
  error.signal.body = without_secret(std::move(error.signal.body), secret);
  error.signal.detail = without_secret(std::move(error.signal.detail), secret);
  error.signal.reason_phrase = without_secret(std::move(error.signal.reason_phrase), secret);
  return error;
}

}  // namespace quarn::room_client
