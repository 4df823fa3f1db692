#pragma once

// The encoder access of an event space: whether the server accepts encoder
// connections, the shared encoder password when the server sends it, and per network
// source the connection data with which an external encoder sends it to the server's
// Icecast ingest. Read from "event-spaces/{}/icecast/encoder-access"; never written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/enums.hpp"

namespace quarn::protocol {

namespace json = core::json;

// Unknown keys ignored; the array form needs all eight values.
struct EncoderSource {
  core::Uuid source_id;  // the network input source of the event configuration
  std::string label;
  std::optional<std::string> server_host;
  std::optional<std::uint16_t> server_port;
  bool tls = false;  // required: absence is refused
  std::string mountpoint;
  std::string username;
  event_config::IcecastFormat format = event_config::IcecastFormat::Mp3;
  friend bool operator==(const EncoderSource&, const EncoderSource&) = default;
};
constexpr auto json_schema(json::Tag<EncoderSource>) {
  return json::record<EncoderSource>(
      "EncoderSource", json::Unknown::Ignore, json::req("source_id", &EncoderSource::source_id),
      json::req("label", &EncoderSource::label), json::opt("server_host", &EncoderSource::server_host),
      json::opt("server_port", &EncoderSource::server_port), json::req("tls", &EncoderSource::tls),
      json::req("mountpoint", &EncoderSource::mountpoint), json::req("username", &EncoderSource::username),
      json::req("format", &EncoderSource::format));
}

// The password is a secret (wiped when the record is dropped) with no limit on its
// length or characters; none when the server does not send one.
struct EncoderAccess {
  std::optional<core::SecretString> password;
  std::optional<core::Timestamp> updated_at;
  bool listening = false;  // the server accepts encoder connections now
  std::vector<EncoderSource> sources;
  friend bool operator==(const EncoderAccess&, const EncoderAccess&) = default;
};
constexpr auto json_schema(json::Tag<EncoderAccess>) {
  return json::record<EncoderAccess>("EncoderAccess", json::Unknown::Ignore,
                                     json::opt("password", &EncoderAccess::password),
                                     json::opt("updated_at", &EncoderAccess::updated_at),
                                     json::req("listening", &EncoderAccess::listening),
                                     json::req("sources", &EncoderAccess::sources));
}

// One JSON document each (object or array form, then only white space).
std::expected<EncoderAccess, json::ReadError> read_encoder_access(std::string_view text);
std::expected<EncoderSource, json::ReadError> read_encoder_source(std::string_view text);

}  // namespace quarn::protocol
