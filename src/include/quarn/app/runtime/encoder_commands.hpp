#pragma once

// External encoders: the checks of the server's encoder access of an event space, and
// making the server ready to receive one network source (RTP, SRT or RTMP) from an
// outside encoder. The `encoder` command arm uses both.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/encoder_access.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

// The fixed encoder password: 10 to 79 bytes, each a visible ASCII character (33..126).
bool encoder_password_acceptable(std::string_view password);

// Whether the access fits the configuration it belongs to: a well-formed password, one
// entry per Icecast template, each naming a network source of the configuration with
// its label, mount point and format, the user "source", a usable host and port, and
// neither while the ingest does not listen. The host passes the same check as the
// Icecast connection makes, so an access that loads cleanly cannot fail only when a
// broadcast connects. Server at the first rule that fails.
std::expected<void, core::ErrorKind> validate_encoder_access(const protocol::EncoderAccess& access,
                                                             const event_config::EventConfig& config);

// Equal passwords, update times and sources; whether the ingest listens does not count.
bool same_encoder_access(const protocol::EncoderAccess& a, const protocol::EncoderAccess& b);

// A broadcast a network input can be started on: prepared, live or interrupted, and its
// end not requested. Anything else gives none.
std::optional<protocol::Event> keep_startable_broadcast(const std::optional<protocol::Event>& broadcast);

// A passphrase the server would refuse: not 10 to 79 bytes, or a byte above 127. None
// is never invalid.
bool import_passphrase_invalid(const std::optional<core::SecretString>& passphrase);

// "a.b.c.d:port", or "[address%scope]:port" for IPv6 (the scope only when not 0).
std::string rtp_peer_text(const encoder_action::RtpSender& sender);

// Makes sure the space has a broadcast that can capture, finds or creates the source's
// ingest endpoint on it, has new credentials issued and starts the endpoint together
// with the broadcast. The broadcast it opened or refreshed becomes the state's at
// once, also when a later step fails.
boost::asio::awaitable<std::expected<NetworkInputStart, core::ErrorKind>> run_encoder_command(
    RuntimeState& state, const sender_client::ApiClient& client, const protocol::EventSpace& space,
    const core::Uuid& source_id, const std::optional<core::SecretString>& passphrase,
    const std::optional<encoder_action::RtpSender>& rtp_sender);

}  // namespace quarn::app
