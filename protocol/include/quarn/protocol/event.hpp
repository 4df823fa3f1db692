#pragma once

// One broadcast of an event space as the server describes it (`Event`), the notice
// published to its listeners (`EventNotice`), and the two request bodies sent about a
// running broadcast: publishing a notice (`NoticeRequest`) and adding a listener
// channel (`ChannelAddRequest`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/event_config/listener_information.hpp"
#include "quarn/protocol/enums.hpp"

namespace quarn::protocol {

namespace json = core::json;

// A notice shown to the listeners of a broadcast. Strict: a key it does not declare
// refuses it. The array form needs the first four values ("expires_at" as null when
// there is none); the last two may be left off.
struct EventNotice {
  core::Uuid id;
  event_config::LocalizedText text;
  core::Timestamp published_at;
  std::optional<core::Timestamp> expires_at;  // none: shown until withdrawn
  std::optional<core::Uuid> published_by;
  std::optional<core::Timestamp> withdrawn_at;  // none while it stands
  friend bool operator==(const EventNotice&, const EventNotice&) = default;
};
constexpr auto json_schema(json::Tag<EventNotice>) {
  return json::record<EventNotice>(
      "EventNotice", json::Unknown::Refuse, json::req("id", &EventNotice::id), json::req("text", &EventNotice::text),
      json::req("published_at", &EventNotice::published_at), json::opt("expires_at", &EventNotice::expires_at),
      json::opt("published_by", &EventNotice::published_by).omissible_at_array_end(),
      json::opt("withdrawn_at", &EventNotice::withdrawn_at).omissible_at_array_end());
}

inline constexpr std::int64_t kDefaultAiModeGeneration = 1;

// One broadcast. Unknown keys are passed over. Its two trailing defaulted keys let an
// array end after "expires_at"; "ai_mode_generation" and "end_requested_at" have
// defaults too, but keys without one follow them, so an array cannot end there.
struct Event {
  core::Uuid id;
  core::Uuid organization_id;
  std::string title;
  std::optional<core::Timestamp> scheduled_at;
  EventStatus status = EventStatus::Prepared;
  std::int64_t revision = 0;
  event_config::EventConfig config;
  AiMode ai_mode = AiMode::Translation;
  std::int64_t ai_mode_generation = kDefaultAiModeGeneration;  // null is refused; only absence gives 1
  std::string access_mode;  // free text here, not read as `AccessMode`
  std::optional<core::Timestamp> started_at;
  std::optional<core::Timestamp> end_requested_at;
  std::optional<core::Timestamp> ended_at;
  std::optional<core::Timestamp> expires_at;
  std::optional<bool> archive_with_gaps;
  std::optional<EventNotice> listener_notice;
  friend bool operator==(const Event&, const Event&) = default;
};
constexpr auto json_schema(json::Tag<Event>) {
  return json::record<Event>(
      "Event", json::Unknown::Ignore, json::req("id", &Event::id),
      json::req("organization_id", &Event::organization_id), json::req("title", &Event::title),
      json::opt("scheduled_at", &Event::scheduled_at),
      json::req("status", &Event::status), json::req("revision", &Event::revision), json::req("config", &Event::config),
      json::req("ai_mode", &Event::ai_mode),
      json::def("ai_mode_generation", &Event::ai_mode_generation,
                +[]() -> std::int64_t { return kDefaultAiModeGeneration; }),
      json::req("access_mode", &Event::access_mode), json::opt("started_at", &Event::started_at),
      json::def("end_requested_at", &Event::end_requested_at), json::opt("ended_at", &Event::ended_at),
      json::opt("expires_at", &Event::expires_at), json::def("archive_with_gaps", &Event::archive_with_gaps),
      json::def("listener_notice", &Event::listener_notice));
}

// Body of "events/{}/notice". Both keys are always written; no duration is null and
// asks for a notice without a time limit.
struct NoticeRequest {
  event_config::LocalizedText text;
  std::optional<std::uint16_t> duration_minutes;
  friend bool operator==(const NoticeRequest&, const NoticeRequest&) = default;
};
constexpr auto json_schema(json::Tag<NoticeRequest>) {
  return json::record<NoticeRequest>("NoticeRequest", json::Unknown::Refuse, json::req("text", &NoticeRequest::text),
                                     json::opt("duration_minutes", &NoticeRequest::duration_minutes));
}

// Body that adds a listener channel to a running broadcast
// ("event-spaces/{}/broadcasts/{}/translations").
struct ChannelAddRequest {
  std::int64_t expected_revision = 0;
  core::Uuid operation_id;
  event_config::ListenerChannel channel;
  friend bool operator==(const ChannelAddRequest&, const ChannelAddRequest&) = default;
};
constexpr auto json_schema(json::Tag<ChannelAddRequest>) {
  return json::record<ChannelAddRequest>("ChannelAddRequest", json::Unknown::Refuse,
                                         json::req("expected_revision", &ChannelAddRequest::expected_revision),
                                         json::req("operation_id", &ChannelAddRequest::operation_id),
                                         json::req("channel", &ChannelAddRequest::channel));
}

// One JSON document each (object or array form, then only white space).
std::expected<Event, json::ReadError> read_event(std::string_view text);
// A broadcast list: a bare array; one element that does not read refuses it whole.
std::expected<std::vector<Event>, json::ReadError> read_event_list(std::string_view text);
std::expected<EventNotice, json::ReadError> read_event_notice(std::string_view text);

// Request bodies are built as JSON values, so they print with their keys in byte
// order.
json::Value notice_request_to_value(const NoticeRequest& request);
json::Value channel_add_request_to_value(const ChannelAddRequest& request);

}  // namespace quarn::protocol
