#pragma once

// Records of the network ingest (external encoders that deliver an event's audio to
// the server over RTMP, SRT and similar transports) that the application only reads:
// an event's ingest endpoints and the credentials issued for one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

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

// One JSON document each (object or array form, then only white space).
std::expected<ImportEndpointSummary, json::ReadError> read_import_endpoint_summary(std::string_view text);
// The endpoint listing: a bare array; one element that does not read refuses it whole.
std::expected<std::vector<ImportEndpointSummary>, json::ReadError> read_import_endpoint_summaries(
    std::string_view text);
std::expected<IssuedImportAccess, json::ReadError> read_issued_import_access(std::string_view text);

}  // namespace quarn::protocol
