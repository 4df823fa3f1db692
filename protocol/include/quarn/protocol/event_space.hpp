#pragma once

// Event spaces: the standing record of a recurring event that the operator picks and
// configures (`EventSpace`), the answer to duplicating one (`DuplicatedEventSpace`),
// its participant link (`SpaceParticipantLink`), and the request bodies that create,
// change, switch, open up or duplicate a space.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/enums.hpp"

namespace quarn::protocol {

namespace json = core::json;

// Unknown keys ignored. The array form needs all nine values, the two optional ones
// too (as null).
struct EventSpace {
  core::Uuid id;
  core::Uuid organization_id;
  std::string title;
  SpaceStatus status = SpaceStatus::Active;
  std::int64_t revision = 0;  // the change bodies send it back
  event_config::EventConfig config;
  AccessMode access_mode = AccessMode::Public;
  std::optional<core::Timestamp> next_scheduled_at;
  std::optional<core::Uuid> current_broadcast_id;  // the broadcast open in the space
  friend bool operator==(const EventSpace&, const EventSpace&) = default;
};
constexpr auto json_schema(json::Tag<EventSpace>) {
  return json::record<EventSpace>(
      "EventSpace", json::Unknown::Ignore, json::req("id", &EventSpace::id),
      json::req("organization_id", &EventSpace::organization_id), json::req("title", &EventSpace::title),
      json::req("status", &EventSpace::status), json::req("revision", &EventSpace::revision),
      json::req("config", &EventSpace::config), json::req("access_mode", &EventSpace::access_mode),
      json::opt("next_scheduled_at", &EventSpace::next_scheduled_at),
      json::opt("current_broadcast_id", &EventSpace::current_broadcast_id));
}

// The participant code of the copy is a secret of its participants: the duplicate
// dialog shows it for hand-over and it goes neither to the settings nor to the log.
// None means the copy's participant access is public.
struct DuplicatedEventSpace {
  EventSpace space;
  std::optional<core::SecretString> access_code;
  friend bool operator==(const DuplicatedEventSpace&, const DuplicatedEventSpace&) = default;
};
constexpr auto json_schema(json::Tag<DuplicatedEventSpace>) {
  return json::record<DuplicatedEventSpace>("DuplicatedEventSpace", json::Unknown::Ignore,
                                            json::req("space", &DuplicatedEventSpace::space),
                                            json::opt("access_code", &DuplicatedEventSpace::access_code));
}

// Strict: a key besides the three refuses it. The link itself is checked before use
// (`check_participant_link`), not here.
struct SpaceParticipantLink {
  core::Uuid event_space_id;
  std::string url;
  AccessMode access_mode = AccessMode::Public;
  friend bool operator==(const SpaceParticipantLink&, const SpaceParticipantLink&) = default;
};
constexpr auto json_schema(json::Tag<SpaceParticipantLink>) {
  return json::record<SpaceParticipantLink>("SpaceParticipantLink", json::Unknown::Refuse,
                                            json::req("event_space_id", &SpaceParticipantLink::event_space_id),
                                            json::req("url", &SpaceParticipantLink::url),
                                            json::req("access_mode", &SpaceParticipantLink::access_mode));
}

// How participants get into a space: none is public access, a code asks them for it.
// On the wire it is tagged by "kind": {"kind":"public"} or {"kind":"code","code":"..."}.
struct SpaceAccess {
  std::optional<core::SecretString> code;
  friend bool operator==(const SpaceAccess&, const SpaceAccess&) = default;
};

// Participants type the code, so it stays short and plain: 1 to 6 ASCII letters and
// digits; letters keep their case.
inline constexpr std::size_t kAccessCodeMaxBytes = 6;
bool access_code_fits(std::string_view code);

// The wire form of `SpaceAccess`, through which its codec reads and writes.
struct PublicSpaceAccess {};
struct CodeSpaceAccess {
  core::SecretString code;
};
constexpr auto json_schema(json::Tag<CodeSpaceAccess>) {
  return json::record<CodeSpaceAccess>("Code", json::Unknown::Refuse, json::req("code", &CodeSpaceAccess::code));
}
struct SpaceAccessForm : std::variant<PublicSpaceAccess, CodeSpaceAccess> {
  using variant::variant;
};
constexpr auto json_schema(json::Tag<SpaceAccessForm>) {
  return json::tagged<SpaceAccessForm>("SpaceAccess", "kind", json::unit<PublicSpaceAccess>("public", "Public"),
                                       json::alt<CodeSpaceAccess>("code", "Code"));
}

}  // namespace quarn::protocol

namespace quarn::core::json {

template <>
struct Codec<protocol::SpaceAccess> {
  static protocol::SpaceAccessForm form(const protocol::SpaceAccess& v) {
    if (v.code) return protocol::CodeSpaceAccess{*v.code};
    return protocol::PublicSpaceAccess{};
  }
  static bool read(Reader& r, protocol::SpaceAccess& out) {
    protocol::SpaceAccessForm f;
    if (!Codec<protocol::SpaceAccessForm>::read(r, f)) return false;
    if (auto* c = std::get_if<protocol::CodeSpaceAccess>(&f)) {
      out.code = std::move(c->code);
    } else {
      out.code.reset();
    }
    return true;
  }
  static void write(TextWriter& w, const protocol::SpaceAccess& v) {
    Codec<protocol::SpaceAccessForm>::write(w, form(v));
  }
  static Value to_value(const protocol::SpaceAccess& v) { return Codec<protocol::SpaceAccessForm>::to_value(form(v)); }
};

}  // namespace quarn::core::json

namespace quarn::protocol {

// Request bodies. Each is sent as a JSON value (keys in byte order); a none is
// written as null, never left out.

// "event-spaces/{}/state": switch a space on or off.
struct SpaceStateRequest {
  std::int64_t revision = 0;  // the space's current revision
  bool active = false;
  friend bool operator==(const SpaceStateRequest&, const SpaceStateRequest&) = default;
};
constexpr auto json_schema(json::Tag<SpaceStateRequest>) {
  return json::record<SpaceStateRequest>("SpaceStateRequest", json::Unknown::Refuse,
                                         json::req("revision", &SpaceStateRequest::revision),
                                         json::req("active", &SpaceStateRequest::active));
}

// The change of a space's participant access.
struct SpaceAccessRequest {
  std::int64_t revision = 0;
  SpaceAccess access;
  friend bool operator==(const SpaceAccessRequest&, const SpaceAccessRequest&) = default;
};
constexpr auto json_schema(json::Tag<SpaceAccessRequest>) {
  return json::record<SpaceAccessRequest>("SpaceAccessRequest", json::Unknown::Refuse,
                                          json::req("revision", &SpaceAccessRequest::revision),
                                          json::req("access", &SpaceAccessRequest::access));
}

// PATCH "event-spaces/{}".
struct SpaceUpdateRequest {
  std::int64_t revision = 0;
  std::string title;
  std::optional<core::Timestamp> next_scheduled_at;
  event_config::EventConfig config;
  friend bool operator==(const SpaceUpdateRequest&, const SpaceUpdateRequest&) = default;
};
constexpr auto json_schema(json::Tag<SpaceUpdateRequest>) {
  return json::record<SpaceUpdateRequest>("SpaceUpdateRequest", json::Unknown::Refuse,
                                          json::req("revision", &SpaceUpdateRequest::revision),
                                          json::req("title", &SpaceUpdateRequest::title),
                                          json::opt("next_scheduled_at", &SpaceUpdateRequest::next_scheduled_at),
                                          json::req("config", &SpaceUpdateRequest::config));
}

// The duplication of a space: the copy's title.
struct SpaceDuplicateRequest {
  std::string title;
  friend bool operator==(const SpaceDuplicateRequest&, const SpaceDuplicateRequest&) = default;
};
constexpr auto json_schema(json::Tag<SpaceDuplicateRequest>) {
  return json::record<SpaceDuplicateRequest>("SpaceDuplicateRequest", json::Unknown::Refuse,
                                             json::req("title", &SpaceDuplicateRequest::title));
}

// The creation of a space; no access code makes its participant access public.
struct NewSpaceRequest {
  std::string title;
  std::optional<core::Timestamp> next_scheduled_at;
  event_config::EventConfig config;
  std::optional<core::SecretString> access_code;
  friend bool operator==(const NewSpaceRequest&, const NewSpaceRequest&) = default;
};
constexpr auto json_schema(json::Tag<NewSpaceRequest>) {
  return json::record<NewSpaceRequest>("NewSpaceRequest", json::Unknown::Refuse,
                                       json::req("title", &NewSpaceRequest::title),
                                       json::opt("next_scheduled_at", &NewSpaceRequest::next_scheduled_at),
                                       json::req("config", &NewSpaceRequest::config),
                                       json::opt("access_code", &NewSpaceRequest::access_code));
}

// One JSON document each (object or array form, then only white space).
std::expected<EventSpace, json::ReadError> read_event_space(std::string_view text);
// The answer of "event-spaces": a bare array; one element that does not read refuses it
// whole.
std::expected<std::vector<EventSpace>, json::ReadError> read_event_space_list(std::string_view text);
std::expected<DuplicatedEventSpace, json::ReadError> read_duplicated_event_space(std::string_view text);
std::expected<SpaceParticipantLink, json::ReadError> read_space_participant_link(std::string_view text);

json::Value space_access_to_value(const SpaceAccess& access);
json::Value space_state_request_to_value(const SpaceStateRequest& request);
json::Value space_access_request_to_value(const SpaceAccessRequest& request);
json::Value space_update_request_to_value(const SpaceUpdateRequest& request);
json::Value space_duplicate_request_to_value(const SpaceDuplicateRequest& request);
json::Value new_space_request_to_value(const NewSpaceRequest& request);

}  // namespace quarn::protocol
