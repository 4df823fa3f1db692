#pragma once

// The statistics report of one period as the server answers GET admin/statistics:
// the period and its time zone, listener totals, the live counts, one row per day,
// facet, channel and broadcast, and the optional feedback and AI sections.
//
// Every record ignores members it does not declare. The four rows that carry the
// listening figures (`Summary`, `Facet`, `Channel`, `Broadcast`) hold them as a
// `Metric` whose members stand directly among the row's own: such a row reads its own
// members at once and sets every other one aside; when the object has ended, its own
// required members are checked first and the `Metric` is then taken from what was set
// aside (a figure given twice, of the wrong type or missing fails the row, with the
// position at the row's end); what remains is dropped. These four rows read only from
// an object. Every other record also reads from an array of its members' values in
// declared order.
//
// Codes such as `Facet::kind` and `Reason::reason` are plain text: a code the views do
// not know reads unchanged. The value writers (`*_to_value`) give objects whose keys
// stand in byte order, with none written as null and floats always as floats (3600.0);
// the CSV export and the design preview rely on that form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/statistics_ai.hpp"

namespace quarn::protocol {

namespace json = core::json;

// The four listening figures shared by the rows below. Never an object of its own.
struct Metric {
  std::uint64_t sessions = 0;
  std::uint64_t devices = 0;
  double seconds = 0;          // total listening time
  double average_seconds = 0;  // per session
  friend bool operator==(const Metric&, const Metric&) = default;
};
constexpr auto json_schema(json::Tag<Metric>) {
  return json::record<Metric>("Metric", json::Unknown::Ignore, json::req("sessions", &Metric::sessions),
                              json::req("devices", &Metric::devices), json::req("seconds", &Metric::seconds),
                              json::req("average_seconds", &Metric::average_seconds));
}

// Totals over the period. The figures come first in the written forms, but a missing
// `peak_listeners` is reported before a missing figure, like every row's own members;
// the codec below does that.
struct Summary {
  Metric metric;
  std::uint64_t peak_listeners = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

}  // namespace quarn::protocol

template <>
struct quarn::core::json::Codec<quarn::protocol::Summary> {
  static bool read(Reader& r, protocol::Summary& out);
  static void write(TextWriter& w, const protocol::Summary& v);
  static Value to_value(const protocol::Summary& v);
};

namespace quarn::protocol {

// One group of one dimension: `kind` "language", "browser", "operating_system",
// "device_type" or any other.
struct Facet {
  std::string kind;
  std::string key;
  std::string label;
  Metric metric;
  friend bool operator==(const Facet&, const Facet&) = default;
};
constexpr auto json_schema(json::Tag<Facet>) {
  return json::record<Facet>("Facet", json::Unknown::Ignore, json::req("kind", &Facet::kind),
                             json::req("key", &Facet::key), json::req("label", &Facet::label),
                             json::flatten(&Facet::metric));
}

// Listening on one language channel of a broadcast.
struct Channel {
  core::Uuid event_id;
  core::Uuid channel_id;
  std::string label;
  std::string language;
  std::string title;
  std::string space_title;
  Metric metric;
  friend bool operator==(const Channel&, const Channel&) = default;
};
constexpr auto json_schema(json::Tag<Channel>) {
  return json::record<Channel>("Channel", json::Unknown::Ignore, json::req("event_id", &Channel::event_id),
                               json::req("channel_id", &Channel::channel_id), json::req("label", &Channel::label),
                               json::req("language", &Channel::language), json::req("title", &Channel::title),
                               json::req("space_title", &Channel::space_title), json::flatten(&Channel::metric));
}

// Listening on one broadcast.
struct Broadcast {
  core::Uuid event_id;
  std::string title;
  std::string space_title;
  Metric metric;
  friend bool operator==(const Broadcast&, const Broadcast&) = default;
};
constexpr auto json_schema(json::Tag<Broadcast>) {
  return json::record<Broadcast>("Broadcast", json::Unknown::Ignore, json::req("event_id", &Broadcast::event_id),
                                 json::req("title", &Broadcast::title),
                                 json::req("space_title", &Broadcast::space_title), json::flatten(&Broadcast::metric));
}

// A channel being listened to at the moment of the report.
struct LiveChannel {
  core::Uuid event_id;
  core::Uuid channel_id;
  std::string label;
  std::string language;
  std::string space_title;
  std::uint64_t listeners = 0;
  std::uint64_t devices = 0;
  friend bool operator==(const LiveChannel&, const LiveChannel&) = default;
};
constexpr auto json_schema(json::Tag<LiveChannel>) {
  return json::record<LiveChannel>(
      "LiveChannel", json::Unknown::Ignore, json::req("event_id", &LiveChannel::event_id),
      json::req("channel_id", &LiveChannel::channel_id), json::req("label", &LiveChannel::label),
      json::req("language", &LiveChannel::language), json::req("space_title", &LiveChannel::space_title),
      json::req("listeners", &LiveChannel::listeners), json::req("devices", &LiveChannel::devices));
}

// Listening that is active now.
struct Live {
  std::uint64_t listeners = 0;
  std::uint64_t devices = 0;
  std::vector<LiveChannel> channels;
  friend bool operator==(const Live&, const Live&) = default;
};
constexpr auto json_schema(json::Tag<Live>) {
  return json::record<Live>("Live", json::Unknown::Ignore, json::req("listeners", &Live::listeners),
                            json::req("devices", &Live::devices), json::req("channels", &Live::channels));
}

// Listening on one calendar day in the report's time zone.
struct Day {
  core::Date day;
  std::uint64_t sessions = 0;
  std::uint64_t devices = 0;
  double seconds = 0;
  friend bool operator==(const Day&, const Day&) = default;
};
constexpr auto json_schema(json::Tag<Day>) {
  return json::record<Day>("Day", json::Unknown::Ignore, json::req("day", &Day::day),
                           json::req("sessions", &Day::sessions), json::req("devices", &Day::devices),
                           json::req("seconds", &Day::seconds));
}

struct FeedbackSummary {
  std::uint64_t responses = 0;
  std::uint64_t positive = 0;
  std::uint64_t negative = 0;
  friend bool operator==(const FeedbackSummary&, const FeedbackSummary&) = default;
};
constexpr auto json_schema(json::Tag<FeedbackSummary>) {
  return json::record<FeedbackSummary>(
      "FeedbackSummary", json::Unknown::Ignore, json::req("responses", &FeedbackSummary::responses),
      json::req("positive", &FeedbackSummary::positive), json::req("negative", &FeedbackSummary::negative));
}

// How often one reason was given: "text", "quiet", "delay", "translation", "no_audio",
// "dropouts", "other", or any other code.
struct Reason {
  std::string reason;
  std::uint64_t count = 0;
  friend bool operator==(const Reason&, const Reason&) = default;
};
constexpr auto json_schema(json::Tag<Reason>) {
  return json::record<Reason>("Reason", json::Unknown::Ignore, json::req("reason", &Reason::reason),
                              json::req("count", &Reason::count));
}

struct FeedbackChannel {
  core::Uuid event_id;
  core::Uuid channel_id;
  std::string channel_label;
  std::string language;
  std::string title;
  std::string space_title;
  std::uint64_t responses = 0;
  std::uint64_t positive = 0;
  std::uint64_t negative = 0;
  friend bool operator==(const FeedbackChannel&, const FeedbackChannel&) = default;
};
constexpr auto json_schema(json::Tag<FeedbackChannel>) {
  return json::record<FeedbackChannel>(
      "FeedbackChannel", json::Unknown::Ignore, json::req("event_id", &FeedbackChannel::event_id),
      json::req("channel_id", &FeedbackChannel::channel_id),
      json::req("channel_label", &FeedbackChannel::channel_label), json::req("language", &FeedbackChannel::language),
      json::req("title", &FeedbackChannel::title), json::req("space_title", &FeedbackChannel::space_title),
      json::req("responses", &FeedbackChannel::responses), json::req("positive", &FeedbackChannel::positive),
      json::req("negative", &FeedbackChannel::negative));
}

struct Comment {
  core::Uuid id;
  core::Uuid event_id;
  core::Uuid channel_id;
  std::string channel_label;
  std::string language;
  std::string space_title;
  core::Timestamp created_at;
  std::string comment;
  friend bool operator==(const Comment&, const Comment&) = default;
};
constexpr auto json_schema(json::Tag<Comment>) {
  return json::record<Comment>(
      "Comment", json::Unknown::Ignore, json::req("id", &Comment::id), json::req("event_id", &Comment::event_id),
      json::req("channel_id", &Comment::channel_id), json::req("channel_label", &Comment::channel_label),
      json::req("language", &Comment::language), json::req("space_title", &Comment::space_title),
      json::req("created_at", &Comment::created_at), json::req("comment", &Comment::comment));
}

// Listener feedback. `comment_count` counts every comment of the period and may exceed
// the comments listed; the two are not checked against each other.
struct Feedback {
  FeedbackSummary summary;
  std::vector<Reason> reasons;
  std::vector<FeedbackChannel> channels;
  std::vector<Comment> comments;
  std::uint64_t comment_count = 0;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};
constexpr auto json_schema(json::Tag<Feedback>) {
  return json::record<Feedback>("Feedback", json::Unknown::Ignore, json::req("summary", &Feedback::summary),
                                json::req("reasons", &Feedback::reasons), json::req("channels", &Feedback::channels),
                                json::req("comments", &Feedback::comments),
                                json::req("comment_count", &Feedback::comment_count));
}

// The whole answer. The array form needs all 12 elements, null for no feedback or AI.
struct Report {
  core::Timestamp as_of;
  core::Timestamp from;  // the first day's midnight in `timezone`
  core::Timestamp to;    // the midnight after the last day
  std::string timezone;
  Summary summary;
  Live live;
  std::vector<Day> daily;
  std::vector<Facet> facets;
  std::vector<Channel> channels;
  std::vector<Broadcast> broadcasts;
  std::optional<Feedback> feedback;
  std::optional<Ai> ai;
  friend bool operator==(const Report&, const Report&) = default;
};
constexpr auto json_schema(json::Tag<Report>) {
  return json::record<Report>(
      "Report", json::Unknown::Ignore, json::req("as_of", &Report::as_of), json::req("from", &Report::from),
      json::req("to", &Report::to), json::req("timezone", &Report::timezone), json::req("summary", &Report::summary),
      json::req("live", &Report::live), json::req("daily", &Report::daily), json::req("facets", &Report::facets),
      json::req("channels", &Report::channels), json::req("broadcasts", &Report::broadcasts),
      json::opt("feedback", &Report::feedback), json::opt("ai", &Report::ai));
}

// The statistics answer from its text, and the same record from a JSON value held in
// memory (the design preview's sample report).
std::expected<Report, json::ReadError> read_report_text(std::string_view text);
std::expected<Report, json::ReadError> read_report(const json::Value& value);

// Value writers.
json::Value report_to_value(const Report& report);
json::Value summary_to_value(const Summary& summary);
json::Value live_to_value(const Live& live);
json::Value live_channel_to_value(const LiveChannel& channel);
json::Value day_to_value(const Day& day);
json::Value facet_to_value(const Facet& facet);
json::Value channel_to_value(const Channel& channel);
json::Value broadcast_to_value(const Broadcast& broadcast);
json::Value feedback_to_value(const Feedback& feedback);
json::Value feedback_summary_to_value(const FeedbackSummary& summary);
json::Value reason_to_value(const Reason& reason);
json::Value feedback_channel_to_value(const FeedbackChannel& channel);
json::Value comment_to_value(const Comment& comment);
// Adds the four figures to the object of the row that holds them.
void metric_to_value(const Metric& metric, json::Object& holder);

}  // namespace quarn::protocol
