#pragma once

// Closed sets of names in the server's records. A name outside the list (letter case
// included) refuses the record that carries it: there is no fallback for names a
// newer server might add.

#include <cstdint>

#include "quarn/core/json/record.hpp"
#include "quarn/event_config/enums.hpp"

namespace quarn::protocol {

namespace json = core::json;
using event_config::spelling;

enum class EventStatus : std::uint8_t { Prepared, Live, Interrupted, Finalizing, Archived, Expired };
constexpr auto json_schema(json::Tag<EventStatus>) {
  return json::enumeration<EventStatus>("EventStatus", "prepared", "live", "interrupted", "finalizing", "archived",
                                        "expired");
}

enum class AiMode : std::uint8_t { Translation, Original, Pause };
constexpr auto json_schema(json::Tag<AiMode>) {
  return json::enumeration<AiMode>("AiMode", "translation", "original", "pause");
}

enum class AccessMode : std::uint8_t { Public, Code };
constexpr auto json_schema(json::Tag<AccessMode>) {
  return json::enumeration<AccessMode>("AccessMode", "public", "code");
}

enum class SpaceStatus : std::uint8_t { Active, Inactive };
constexpr auto json_schema(json::Tag<SpaceStatus>) {
  return json::enumeration<SpaceStatus>("SpaceStatus", "active", "inactive");
}

enum class RecordingKind : std::uint8_t { Input, Output };
constexpr auto json_schema(json::Tag<RecordingKind>) {
  return json::enumeration<RecordingKind>("RecordingKind", "input", "output");
}

enum class PresentationState : std::uint8_t { Queued, Processing, Ready, Failed };
constexpr auto json_schema(json::Tag<PresentationState>) {
  return json::enumeration<PresentationState>("PresentationState", "queued", "processing", "ready", "failed");
}

enum class PresentationError : std::uint8_t { RecordingChanged, AccessChanged, MediaUnavailable, MediaTimeout };
constexpr auto json_schema(json::Tag<PresentationError>) {
  return json::enumeration<PresentationError>("PresentationError", "recording_changed", "access_changed",
                                              "media_unavailable", "media_timeout");
}

// The capability document's list of network ingest profiles: names this client does
// not know are skipped instead of refusing the document.
using IngestProfileList = json::KnownOnly<event_config::ImportProfile>;

}  // namespace quarn::protocol
