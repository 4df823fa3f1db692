#pragma once

// Records of the network ingest (external encoders that deliver an event's audio to
// the server over RTMP, SRT and similar transports) that the application only reads:
// an event's ingest endpoints, the credentials issued for one, the connection data of
// a started endpoint, the answer to starting one endpoint (`StartedImport`) and the
// answer to starting an event's whole ingest (`IngestStartReport`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/event.hpp"

namespace quarn::protocol {

namespace json = core::json;

// One network-ingest endpoint of an event.
struct ImportEndpointSummary {
  core::Uuid id;
  core::Uuid source_id;  // the input source of the event configuration it feeds
  std::int64_t revision = 0;
  std::int64_t config_revision = 0;
  std::optional<core::Timestamp> revoked_at;  // none while the endpoint is valid
  friend bool operator==(const ImportEndpointSummary&, const ImportEndpointSummary&) = default;
};
constexpr auto json_schema(json::Tag<ImportEndpointSummary>) {
  return json::record<ImportEndpointSummary>("ImportEndpointSummary", json::Unknown::Ignore,
                                             json::req("id", &ImportEndpointSummary::id),
                                             json::req("source_id", &ImportEndpointSummary::source_id),
                                             json::req("revision", &ImportEndpointSummary::revision),
                                             json::req("config_revision", &ImportEndpointSummary::config_revision),
                                             json::opt("revoked_at", &ImportEndpointSummary::revoked_at));
}

// Credentials issued for an ingest endpoint. The secrets are opaque server text (no
// length or character rule) and are held as secret strings, wiped when dropped. The
// application never writes this record back.
struct IssuedImportAccess {
  core::Uuid credential_id;
  std::int64_t endpoint_revision = 0;
  core::Timestamp expires_at;
  std::optional<core::SecretString> rtmp_stream_key;
  std::optional<core::SecretString> srt_passphrase;
  std::optional<core::SecretString> encoder_password;
  friend bool operator==(const IssuedImportAccess&, const IssuedImportAccess&) = default;
};
constexpr auto json_schema(json::Tag<IssuedImportAccess>) {
  return json::record<IssuedImportAccess>("IssuedImportAccess", json::Unknown::Ignore,
                                          json::req("credential_id", &IssuedImportAccess::credential_id),
                                          json::req("endpoint_revision", &IssuedImportAccess::endpoint_revision),
                                          json::req("expires_at", &IssuedImportAccess::expires_at),
                                          json::opt("rtmp_stream_key", &IssuedImportAccess::rtmp_stream_key),
                                          json::opt("srt_passphrase", &IssuedImportAccess::srt_passphrase),
                                          json::opt("encoder_password", &IssuedImportAccess::encoder_password));
}

// Where and how the sender reaches a started ingest endpoint. Only "server_type" is
// needed; the array form may end after any element from it on, the rest taking their
// defaults. "tls" is defaulted to false here (null is refused), unlike the encoder
// source where it is required.
struct ImportConnection {
  std::string server_type;  // the server's free text, passed on unread
  std::optional<std::string> server_host;
  std::optional<std::uint16_t> server_port;
  bool tls = false;
  std::optional<std::string> url;
  std::optional<std::string> app;
  std::optional<std::string> stream_id;
  std::optional<std::string> mountpoint;
  std::optional<std::string> username;
  friend bool operator==(const ImportConnection&, const ImportConnection&) = default;
};
constexpr auto json_schema(json::Tag<ImportConnection>) {
  return json::record<ImportConnection>(
      "ImportConnection", json::Unknown::Ignore, json::req("server_type", &ImportConnection::server_type),
      json::opt("server_host", &ImportConnection::server_host).omissible_at_array_end(),
      json::opt("server_port", &ImportConnection::server_port).omissible_at_array_end(),
      json::def("tls", &ImportConnection::tls),
      json::opt("url", &ImportConnection::url).omissible_at_array_end(),
      json::opt("app", &ImportConnection::app).omissible_at_array_end(),
      json::opt("stream_id", &ImportConnection::stream_id).omissible_at_array_end(),
      json::opt("mountpoint", &ImportConnection::mountpoint).omissible_at_array_end(),
      json::opt("username", &ImportConnection::username).omissible_at_array_end());
}

// A started import run.
struct IngestRunState {
  core::Uuid id;
  std::string state;  // the server's free text; see `ingest_run_state_label`
  friend bool operator==(const IngestRunState&, const IngestRunState&) = default;
};
constexpr auto json_schema(json::Tag<IngestRunState>) {
  return json::record<IngestRunState>("IngestRunState", json::Unknown::Ignore, json::req("id", &IngestRunState::id),
                                      json::req("state", &IngestRunState::state));
}

// How the network input display names a run's state; a state it does not know is
// "Unbekannt".
std::string_view ingest_run_state_label(std::string_view state);

// The answer of starting one ingest endpoint.
struct StartedImport {
  IngestRunState run;
  ImportConnection connection;
  friend bool operator==(const StartedImport&, const StartedImport&) = default;
};
constexpr auto json_schema(json::Tag<StartedImport>) {
  return json::record<StartedImport>("StartedImport", json::Unknown::Ignore, json::req("run", &StartedImport::run),
                                     json::req("connection", &StartedImport::connection));
}

// One started network input of an event's ingest start.
struct IngestStartedInput {
  core::Uuid source_id;
  core::Uuid endpoint_id;
  bool ready = false;  // the endpoint accepts audio
  std::optional<std::string> error;
  std::optional<ImportConnection> connection;
  friend bool operator==(const IngestStartedInput&, const IngestStartedInput&) = default;
};
constexpr auto json_schema(json::Tag<IngestStartedInput>) {
  return json::record<IngestStartedInput>("IngestStartedInput", json::Unknown::Ignore,
                                          json::req("source_id", &IngestStartedInput::source_id),
                                          json::req("endpoint_id", &IngestStartedInput::endpoint_id),
                                          json::req("ready", &IngestStartedInput::ready),
                                          json::opt("error", &IngestStartedInput::error),
                                          json::opt("connection", &IngestStartedInput::connection));
}

// The answer of "events/{}/ingest/start": the event as it now stands and one entry per
// started network input.
struct IngestStartReport {
  Event event;
  std::vector<IngestStartedInput> inputs;
  friend bool operator==(const IngestStartReport&, const IngestStartReport&) = default;
};
constexpr auto json_schema(json::Tag<IngestStartReport>) {
  return json::record<IngestStartReport>("IngestStartReport", json::Unknown::Ignore,
                                         json::req("event", &IngestStartReport::event),
                                         json::req("inputs", &IngestStartReport::inputs));
}

// One JSON document each (object or array form, then only white space).
std::expected<ImportEndpointSummary, json::ReadError> read_import_endpoint_summary(std::string_view text);
// The endpoint listing: a bare array; one element that does not read refuses it whole.
std::expected<std::vector<ImportEndpointSummary>, json::ReadError> read_import_endpoint_summaries(
    std::string_view text);
std::expected<IssuedImportAccess, json::ReadError> read_issued_import_access(std::string_view text);
std::expected<ImportConnection, json::ReadError> read_import_connection(std::string_view text);
std::expected<IngestRunState, json::ReadError> read_ingest_run_state(std::string_view text);
std::expected<StartedImport, json::ReadError> read_started_import(std::string_view text);
std::expected<IngestStartedInput, json::ReadError> read_ingest_started_input(std::string_view text);
std::expected<IngestStartReport, json::ReadError> read_ingest_start_report(std::string_view text);

}  // namespace quarn::protocol
