#pragma once

// The statistics request as the runtime and the server see it: a period of whole days
// given as two UTC instants (`to` exclusive), the zone whose midnights bound the days,
// and optional filters. It is only ever written: as a JSON value (the CSV export's
// "query" block) and, from that value, as the query string of GET admin/statistics.
// Whether a query is valid is for the caller to check before it is sent.

#include <optional>
#include <string>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

struct StatisticsQuery {
  core::Timestamp from;
  core::Timestamp to;
  std::string timezone;
  std::optional<core::Uuid> event_space_id;
  std::optional<core::Uuid> broadcast_id;
  std::optional<core::Uuid> channel_id;
  std::optional<std::string> language;
  // A loaded report belongs to the current selection only when every field is equal,
  // instants to the nanosecond.
  friend bool operator==(const StatisticsQuery&, const StatisticsQuery&) = default;
};
// A filter that is not set leaves its key out (no null).
constexpr auto json_schema(json::Tag<StatisticsQuery>) {
  return json::record<StatisticsQuery>("StatisticsQuery", json::Unknown::Refuse,
                                       json::req("from", &StatisticsQuery::from), json::req("to", &StatisticsQuery::to),
                                       json::req("timezone", &StatisticsQuery::timezone),
                                       json::opt("event_space_id", &StatisticsQuery::event_space_id).skip_if_none(),
                                       json::opt("broadcast_id", &StatisticsQuery::broadcast_id).skip_if_none(),
                                       json::opt("channel_id", &StatisticsQuery::channel_id).skip_if_none(),
                                       json::opt("language", &StatisticsQuery::language).skip_if_none());
}

json::Value statistics_query_to_value(const StatisticsQuery& query);

// The query string (without "?") of the statistics request: every key of the query's
// value in byte order, with its text, as application/x-www-form-urlencoded pairs.
std::string statistics_query_string(const StatisticsQuery& query);
// "admin/statistics?" followed by the query string; relative to the API base.
std::string statistics_request_path(const StatisticsQuery& query);

}  // namespace quarn::protocol
