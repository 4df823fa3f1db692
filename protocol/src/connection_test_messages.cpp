/*
 * Writes client messages as compact JSON, reads server messages and builds the bearer value for an
 * access token.
 */
#include "quarn/protocol/connection_test_messages.hpp"

namespace quarn::protocol {

void write_client_message(std::string& out, const ClientMessage& message) {
  // Appends, so what the caller already has in out stays in front.
  out += json::write_text(message, json::Layout::Compact);
}

std::expected<ServerMessage, json::ReadError> read_server_message(std::string_view text) {
  return json::read<ServerMessage>(text);
}

core::SecretString format_bearer_value(std::string_view access_token) {
  constexpr std::string_view kPrefix = "Bearer ";
  core::SecretString value;
  // Makes room for the 7 prefix bytes and the token before either append.
  value.reserve(kPrefix.size() + access_token.size());
  value.append(kPrefix);
  value.append(access_token);
  return value;
}

}  // namespace quarn::protocol
