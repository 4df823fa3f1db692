#pragma once

// The messages of the connection-test web socket: one compact JSON text per message,
// tagged by "type". The application writes `ClientMessage` texts and reads
// `ServerMessage` texts; the socket is opened with a bearer authorization value.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quarn/core/json/json.hpp"
#include "quarn/core/secret_string.hpp"

namespace quarn::protocol {

namespace json = core::json;

// ---- Sent by the application ----------------------------------------------------

struct ClientPing {
  std::uint8_t id = 0;  // returned by the pong that answers it
  friend bool operator==(const ClientPing&, const ClientPing&) = default;
};
constexpr auto json_schema(json::Tag<ClientPing>) {
  return json::record<ClientPing>("Ping", json::Unknown::Refuse, json::req("id", &ClientPing::id));
}
struct ClientUpload {
  friend bool operator==(const ClientUpload&, const ClientUpload&) = default;
};
struct ClientUploadEnd {
  friend bool operator==(const ClientUploadEnd&, const ClientUploadEnd&) = default;
};
struct ClientDownload {
  friend bool operator==(const ClientDownload&, const ClientDownload&) = default;
};
struct ClientDone {
  friend bool operator==(const ClientDone&, const ClientDone&) = default;
};

struct ClientMessage : std::variant<ClientPing, ClientUpload, ClientUploadEnd, ClientDownload, ClientDone> {
  using variant::variant;
  using Ping = ClientPing;
  using Upload = ClientUpload;
  using UploadEnd = ClientUploadEnd;
  using Download = ClientDownload;
  using Done = ClientDone;
};
constexpr auto json_schema(json::Tag<ClientMessage>) {
  return json::tagged<ClientMessage>(
      "ClientMessage", "type", json::alt<ClientPing>("ping", "Ping"), json::unit<ClientUpload>("upload", "Upload"),
      json::unit<ClientUploadEnd>("upload_end", "UploadEnd"), json::unit<ClientDownload>("download", "Download"),
      json::unit<ClientDone>("done", "Done"));
}

// ---- Sent by the server ---------------------------------------------------------
// The variants with keys refuse any other key; the two without keys ignore them.

struct ServerReady {
  std::uint64_t max_bps = 0;  // the server's rate ceiling, bits per second
  std::uint64_t phase_ms = 0;
  std::uint64_t block_bytes = 0;
  friend bool operator==(const ServerReady&, const ServerReady&) = default;
};
constexpr auto json_schema(json::Tag<ServerReady>) {
  return json::record<ServerReady>("Ready", json::Unknown::Refuse, json::req("max_bps", &ServerReady::max_bps),
                                   json::req("phase_ms", &ServerReady::phase_ms),
                                   json::req("block_bytes", &ServerReady::block_bytes));
}
struct ServerPong {
  std::uint8_t id = 0;
  friend bool operator==(const ServerPong&, const ServerPong&) = default;
};
constexpr auto json_schema(json::Tag<ServerPong>) {
  return json::record<ServerPong>("Pong", json::Unknown::Refuse, json::req("id", &ServerPong::id));
}
struct ServerUploadReady {
  friend bool operator==(const ServerUploadReady&, const ServerUploadReady&) = default;
};
struct ServerUploaded {
  std::uint64_t bytes = 0;
  std::uint64_t elapsed_ms = 0;  // by the server's own clock
  friend bool operator==(const ServerUploaded&, const ServerUploaded&) = default;
};
constexpr auto json_schema(json::Tag<ServerUploaded>) {
  return json::record<ServerUploaded>("Uploaded", json::Unknown::Refuse, json::req("bytes", &ServerUploaded::bytes),
                                      json::req("elapsed_ms", &ServerUploaded::elapsed_ms));
}
struct ServerDownloadReady {
  friend bool operator==(const ServerDownloadReady&, const ServerDownloadReady&) = default;
};
struct ServerDownloadEnd {
  std::uint64_t bytes = 0;
  friend bool operator==(const ServerDownloadEnd&, const ServerDownloadEnd&) = default;
};
constexpr auto json_schema(json::Tag<ServerDownloadEnd>) {
  return json::record<ServerDownloadEnd>("DownloadEnd", json::Unknown::Refuse,
                                         json::req("bytes", &ServerDownloadEnd::bytes));
}

struct ServerMessage
    : std::variant<ServerReady, ServerPong, ServerUploadReady, ServerUploaded, ServerDownloadReady, ServerDownloadEnd> {
  using variant::variant;
  using Ready = ServerReady;
  using Pong = ServerPong;
  using UploadReady = ServerUploadReady;
  using Uploaded = ServerUploaded;
  using DownloadReady = ServerDownloadReady;
  using DownloadEnd = ServerDownloadEnd;
};
constexpr auto json_schema(json::Tag<ServerMessage>) {
  return json::tagged<ServerMessage>(
      "ServerMessage", "type", json::alt<ServerReady>("ready", "Ready"), json::alt<ServerPong>("pong", "Pong"),
      json::unit<ServerUploadReady>("upload_ready", "UploadReady"), json::alt<ServerUploaded>("uploaded", "Uploaded"),
      json::unit<ServerDownloadReady>("download_ready", "DownloadReady"),
      json::alt<ServerDownloadEnd>("download_end", "DownloadEnd"));
}

// Appends the compact text of a message: "type" first, then "id" for a ping.
void write_client_message(std::string& out, const ClientMessage& message);

// One received text message; only white space may follow the value.
std::expected<ServerMessage, json::ReadError> read_server_message(std::string_view text);

// The "authorization" value of the test's web socket: "Bearer " and the access token
// exactly as given. It carries the token, so it is secret text itself.
core::SecretString format_bearer_value(std::string_view access_token);

}  // namespace quarn::protocol
