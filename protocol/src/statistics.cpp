/*
 * Converts statistics reports and their parts between JSON and typed records. Most functions pass
 * straight through to the core's json templates; Summary has a Codec of its own, because it is
 * read with one member order and written with another. That codec picks kSummaryReading or
 * kSummaryWriting, and the json calls for a Summary are routed through it.
 */
#include "quarn/protocol/statistics.hpp"

#include <utility>

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {
namespace {

// A summary is read with its own member declared first, so that a missing
// `peak_listeners` is named before a missing figure, and written with the figures
// first. The core settles a flattened record where it stands among the fields.
constexpr auto kSummaryReading =
    json::record<Summary>("Summary", json::Unknown::Ignore, json::req("peak_listeners", &Summary::peak_listeners),
                          json::flatten(&Summary::metric));
// Has to name the same members as kSummaryReading. A member added to one table alone would be read
// but not written, or the other way round.
constexpr auto kSummaryWriting =
    json::record<Summary>("Summary", json::Unknown::Ignore, json::flatten(&Summary::metric),
                          json::req("peak_listeners", &Summary::peak_listeners));

}  // namespace

std::expected<Report, json::ReadError> read_report_text(std::string_view text) { return json::read<Report>(text); }
std::expected<Report, json::ReadError> read_report(const json::Value& value) { return json::read_value<Report>(value); }

json::Value report_to_value(const Report& report) { return json::to_value(report); }
json::Value summary_to_value(const Summary& summary) { return json::to_value(summary); }
json::Value live_to_value(const Live& live) { return json::to_value(live); }
json::Value live_channel_to_value(const LiveChannel& channel) { return json::to_value(channel); }
json::Value day_to_value(const Day& day) { return json::to_value(day); }
json::Value facet_to_value(const Facet& facet) { return json::to_value(facet); }
json::Value channel_to_value(const Channel& channel) { return json::to_value(channel); }
json::Value broadcast_to_value(const Broadcast& broadcast) { return json::to_value(broadcast); }
json::Value feedback_to_value(const Feedback& feedback) { return json::to_value(feedback); }
json::Value feedback_summary_to_value(const FeedbackSummary& summary) { return json::to_value(summary); }
json::Value reason_to_value(const Reason& reason) { return json::to_value(reason); }
json::Value feedback_channel_to_value(const FeedbackChannel& channel) { return json::to_value(channel); }
json::Value comment_to_value(const Comment& comment) { return json::to_value(comment); }

// Adds the figures to an object the caller already holds instead of returning a value, so they
// stand flat beside the caller's own members.
void metric_to_value(const Metric& metric, json::Object& holder) {
  json::detail::value_members(holder, metric, json::schema_of<Metric>);
}

}  // namespace quarn::protocol

namespace quarn::core::json {

// Reports failure by returning false, with the fault left in the reader. The checks run in order:
// the kind of value, entering the object, then its members.
bool Codec<protocol::Summary>::read(Reader& r, protocol::Summary& out) {
  // Like every row that carries the figures, only the object form reads.
  if (r.peek() != '{') return r.fail_invalid_type("struct Summary");
  if (!r.enter()) return false;
  detail::LiveSource src{r};
  if (!detail::read_members(src, out, protocol::kSummaryReading, Unknown::Ignore)) return false;
  // Closes the level opened by enter() and is reached on success alone; a failed read returns
  // early and leaves the reader where it stopped.
  r.leave();
  return true;
}

void Codec<protocol::Summary>::write(TextWriter& w, const protocol::Summary& v) {
  w.begin_object();
  detail::write_members(w, v, protocol::kSummaryWriting);
  w.end_object();
}

// Uses the same table as write, so the text form and the value form carry the same members.
Value Codec<protocol::Summary>::to_value(const protocol::Summary& v) {
  Object o;
  detail::value_members(o, v, protocol::kSummaryWriting);
  return Value(std::move(o));
}

}  // namespace quarn::core::json
