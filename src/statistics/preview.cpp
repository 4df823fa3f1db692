/*
 * Fills the statistics of a RuntimeSnapshot with sample data tied to its selected event space. The
 * samples are built as JSON and passed through protocol::read_report and protocol::read_ai, so one
 * that those readers reject leaves the stored report as it was. preview_statistics_report has to
 * store a report before add_preview_ai_section can extend it, and demo_statistics_workspace runs
 * the former itself before it overwrites the days and totals. A stored report is shared as const,
 * so later changes are made on a copy whose pointer then replaces the old one.
 */
#include "quarn/app/statistics/preview.hpp"

#include <array>

#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/statistics_ai.hpp"

namespace quarn::app {

namespace {

namespace json = core::json;
using core::Uuid;

// The ids and names the sample takes from the preview's selected event.
struct SampleIds {
  Uuid event;
  // Used only by the AI segments, which name a source besides the event and channel.
  Uuid source;
  // The AI sample hangs on the first channel, while the listening figures hang on the second one,
  // hence the need for two channels.
  Uuid first_channel;
  Uuid second_channel;
  std::string second_label;
  std::string second_language;
};

// Gives nullopt when there are no spaces, none is selected, the selected id is not in the list, or
// the space has no source or fewer than two channels. Callers treat nullopt as "leave the snapshot
// alone".
std::optional<SampleIds> sample_ids(const RuntimeSnapshot& preview) {
  if (!preview.event_spaces || !preview.selected_event_space_id) return std::nullopt;
  for (const protocol::EventSpace& space : *preview.event_spaces) {
    if (space.id != *preview.selected_event_space_id) continue;
    const auto& config = space.config;
    // This check has to precede the front(), [0] and [1] accesses below, which are undefined on
    // shorter lists.
    if (config.sources.empty() || config.channels.size() < 2) return std::nullopt;
    return SampleIds{space.id, config.sources.front().id, config.channels[0].id, config.channels[1].id,
                     config.channels[1].label, config.channels[1].language};
  }
  return std::nullopt;
}

json::Value id(const Uuid& uuid) { return json::Value(uuid.to_string()); }

// Writes the four metric keys shared by the summary, facet, channel and broadcast rows, so that
// they agree with each other. The average follows from the other values: 151200 s / 124 sessions =
// 1219.35 s. Change one and the average has to be recomputed by hand.
void figures(json::Object& row) {
  row["sessions"] = 124;
  row["devices"] = 96;
  row["seconds"] = 151200.0;
  row["average_seconds"] = 1219.35;
}

// Echoes the query's range and time zone, but the figures are fixed and do not scale with the
// length of the range. Only the ids, the label and the language come from the snapshot.
json::Value sample_report(const SampleIds& ids, const protocol::StatisticsQuery& query) {
  json::Object report;
  report["as_of"] = core::Timestamp::now().to_rfc3339();
  report["from"] = query.from.to_rfc3339();
  report["to"] = query.to.to_rfc3339();
  report["timezone"] = query.timezone;
  json::Object summary;
  figures(summary);
  // Kept at or above the 38 live listeners below, since a peak lower than the current value would
  // contradict itself.
  summary["peak_listeners"] = 48;
  report["summary"] = std::move(summary);

  json::Object live_channel;
  live_channel["event_id"] = id(ids.event);
  live_channel["channel_id"] = id(ids.second_channel);
  live_channel["label"] = ids.second_label;
  live_channel["language"] = ids.second_language;
  live_channel["space_title"] = "Gottesdienst";
  live_channel["listeners"] = 38;
  live_channel["devices"] = 34;
  json::Object live;
  // The live totals repeat the numbers of the single live channel, so both places must change
  // together.
  live["listeners"] = 38;
  live["devices"] = 34;
  live["channels"] = json::Array{json::Value(std::move(live_channel))};
  report["live"] = std::move(live);

  json::Object day;
  // The start instant is turned into a calendar day in the statistics zone, because an instant
  // late in the UTC day can already belong to the next local day. The whole total is booked on
  // this first day of the range.
  day["day"] = core::local_date(query.from, statistics_zone()).to_string();
  day["sessions"] = 124;
  day["devices"] = 96;
  day["seconds"] = 151200.0;
  report["daily"] = json::Array{json::Value(std::move(day))};

  json::Object language;
  language["kind"] = "language";
  language["key"] = ids.second_language;
  language["label"] = ids.second_language;
  figures(language);
  json::Object device;
  device["kind"] = "device_type";
  device["key"] = "Mobile";
  device["label"] = "Mobil";
  figures(device);
  report["facets"] = json::Array{json::Value(std::move(language)), json::Value(std::move(device))};

  json::Object channel;
  channel["event_id"] = id(ids.event);
  channel["channel_id"] = id(ids.second_channel);
  channel["label"] = ids.second_label;
  channel["language"] = ids.second_language;
  channel["title"] = "Sonntag · 10:00";
  channel["space_title"] = "Gottesdienst";
  figures(channel);
  report["channels"] = json::Array{json::Value(std::move(channel))};

  json::Object broadcast;
  broadcast["event_id"] = id(ids.event);
  broadcast["title"] = "Sonntag · 10:00";
  broadcast["space_title"] = "Gottesdienst";
  figures(broadcast);
  report["broadcasts"] = json::Array{json::Value(std::move(broadcast))};

  json::Object feedback_summary;
  // The parts add up: 10 positive + 2 negative = 12 responses, and the one reason below accounts
  // for both negative ones.
  feedback_summary["responses"] = 12;
  feedback_summary["positive"] = 10;
  feedback_summary["negative"] = 2;
  json::Object reason;
  reason["reason"] = "delay";
  reason["count"] = 2;
  json::Object feedback;
  feedback["summary"] = std::move(feedback_summary);
  feedback["reasons"] = json::Array{json::Value(std::move(reason))};
  feedback["channels"] = json::Array{};
  feedback["comments"] = json::Array{};
  // Has to match the empty comments list, because the feedback tab prints both numbers side by
  // side.
  feedback["comment_count"] = 0;
  report["feedback"] = std::move(feedback);
  // No AI data at this stage; add_preview_ai_section sets that section on a copy of the parsed
  // report.
  report["ai"] = nullptr;
  return json::Value(std::move(report));
}

// The count is written in both cases, but without a measurement the four times get a default
// json::Value instead of a number. That keeps "not measured" apart from a measured 0 ms.
json::Value distribution(std::uint64_t count, bool measured) {
  json::Object d;
  d["count"] = count;
  d["mean_ms"] = measured ? json::Value(2300.0) : json::Value();
  d["p50_ms"] = measured ? json::Value(2200.0) : json::Value();
  d["p95_ms"] = measured ? json::Value(2800.0) : json::Value();
  d["max_ms"] = measured ? json::Value(3100.0) : json::Value();
  return json::Value(std::move(d));
}

// Mixes complete and incomplete data on purpose of display: missing usage counts, unmeasured
// handoffs and an unfinished segment each reach a different branch of the AI tab.
json::Value sample_ai(const SampleIds& ids, const core::Timestamp& from) {
  json::Object usage;
  usage["event_id"] = id(ids.event);
  usage["scope_id"] = id(ids.first_channel);
  usage["title"] = "Beispielübertragung";
  usage["stage"] = "translation";
  usage["model"] = "synthetic-translation";
  usage["language"] = "ru";
  usage["voice"] = nullptr;
  usage["calls"] = 12;
  usage["connections"] = 1;
  usage["retries"] = 1;
  usage["pending_or_failed"] = 1;
  // Above zero, so the token table marks the 450 input and 780 output tokens as incomplete; the
  // next key does the same for the cached tokens.
  usage["missing_usage"] = 2;
  usage["missing_cache_usage"] = 2;
  usage["input_tokens"] = 450;
  usage["output_tokens"] = 780;
  usage["cached_input_tokens"] = 0;
  usage["source_audio_minutes"] = 3.0;
  usage["provider_audio_minutes"] = 0.0;
  usage["uncertain_audio_minutes"] = 0.0;
  usage["generated_audio_minutes"] = 0.0;
  usage["submitted_characters"] = 0;

  json::Object latency;
  latency["event_id"] = id(ids.event);
  latency["channel_id"] = id(ids.first_channel);
  latency["language"] = "ru";
  latency["translation_from_start"] = distribution(12, true);
  latency["translation_from_end"] = distribution(12, true);
  latency["audio_ready_from_start"] = distribution(12, true);
  latency["audio_ready_from_end"] = distribution(12, true);
  // Zero handoffs counted, so the times must stay unset as well.
  latency["native_handoff_from_start"] = distribution(0, false);
  latency["native_handoff_from_end"] = distribution(0, false);
  latency["missing_arrival_or_handoff"] = 2;

  // Ten hours after the start of the report's range, in Unix milliseconds. All absolute times of
  // the first segment are offsets from this moment.
  const std::int64_t r = from.seconds * 1000 + 10 * 3600 * 1000;
  const auto segment = [&](std::string_view status, std::uint64_t start, std::uint64_t end) {
    json::Object s;
    s["event_id"] = id(ids.event);
    s["source_id"] = id(ids.source);
    s["channel_id"] = id(ids.first_channel);
    // A fresh id per call keeps the two segments' keys distinct; with equal keys the segment list
    // would drop both.
    s["utterance_id"] = id(Uuid::new_v4());
    s["language"] = "ru";
    s["status"] = std::string(status);
    s["source_start_sample"] = start;
    s["source_end_sample"] = end;
    return s;
  };
  // Positions and times fit together: 240000 samples at 48 kHz last 5 s, so the end arrives at r +
  // 5000. A translation ready at r + 6200 is then 6200 ms after the start and 1200 ms after the
  // end. The audio and handoff values follow the same pattern.
  json::Object first = segment("completed", 480000, 720000);
  first["source_received_unix_ms"] = r;
  first["source_end_received_unix_ms"] = r + 5000;
  first["translation_ready_unix_ms"] = r + 6200;
  first["audio_ready_unix_ms"] = r + 7300;
  first["native_handoff_unix_ms"] = r + 7500;
  first["translation_from_start_ms"] = 6200;
  first["translation_from_end_ms"] = 1200;
  first["audio_from_start_ms"] = 7300;
  first["audio_from_end_ms"] = 2300;
  first["native_handoff_from_start_ms"] = 7500;
  first["native_handoff_from_end_ms"] = 2500;
  json::Object second = segment("incomplete", 960000, 1200000);
  // A measured delay of zero, to be shown as a number, in contrast to the fields this segment
  // leaves out entirely.
  second["translation_from_end_ms"] = 0;
  second["audio_from_end_ms"] = 2400;

  json::Object ai;
  ai["usage"] = json::Array{json::Value(std::move(usage))};
  ai["latency"] = json::Array{json::Value(std::move(latency))};
  ai["incomplete"] = true;
  ai["unsupported_runs"] = 1;
  ai["segments"] = json::Array{json::Value(std::move(first)), json::Value(std::move(second))};
  ai["scope"] = "whole_broadcast";
  ai["time_basis"] = "worker_input_arrival";
  ai["output_basis"] = "native_media_handoff";
  ai["listener_audibility_measured"] = false;
  ai["invoice_cost"] = nullptr;
  return json::Value(std::move(ai));
}

}  // namespace

// Entry i belongs to the day start + i. An empty entry yields no Day at all, whereas a zero yields
// a Day with zero figures, so a gap stays distinguishable from a quiet day. For {0, 8, nullopt,
// 38} the result holds days +0, +1 and +3. Each session counts as one device and 600 s, so 8
// sessions give 4800 s.
std::vector<protocol::Day> collect_day_points(const core::Date& start,
                                              std::span<const std::optional<std::uint64_t>> counts) {
  std::vector<protocol::Day> days;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (!counts[i]) continue;
    const std::uint64_t n = *counts[i];
    days.push_back(protocol::Day{core::Date::from_days_since_epoch(start.days_since_epoch() + static_cast<std::int64_t>(i)),
                                 n, n, 600.0 * static_cast<double>(n)});
  }
  return days;
}

// An export request only sets the notice and keeps the shown report. A command without a query
// clears the statistics. Otherwise the state is replaced as a whole, and only once the report has
// been read successfully.
void preview_statistics_report(RuntimeSnapshot& preview, const command::Statistics& command) {
  if (command.export_csv) {
    preview.error_text = std::string(kPreviewExportNotice);
    return;
  }
  if (!command.query) {
    preview.statistics = StatisticsState{};
    return;
  }
  const std::optional<SampleIds> ids = sample_ids(preview);
  if (!ids) return;
  auto report = protocol::read_report(sample_report(*ids, *command.query));
  if (!report) return;
  // Scope, query and request id are stored together with the report, so they describe the command
  // it answers.
  StatisticsState state;
  state.scope = command.scope;
  state.query = command.query;
  state.report = std::make_shared<const protocol::Report>(std::move(*report));
  state.request_id = command.request_id;
  preview.statistics = std::move(state);
}

// Does nothing without a loaded report, whose start also anchors the sample's times.
void add_preview_ai_section(RuntimeSnapshot& preview) {
  const auto& loaded = preview.statistics.report;
  if (!loaded) return;
  const std::optional<SampleIds> ids = sample_ids(preview);
  if (!ids) return;
  auto ai = protocol::read_ai(sample_ai(*ids, loaded->from));
  if (!ai) return;
  // The loaded report is const and may have other holders, so the section goes into a copy. The
  // new pointer also makes the segment list rebuild itself, as it recognises a report by its
  // ownership.
  auto copy = std::make_shared<protocol::Report>(*loaded);
  copy->ai = std::move(*ai);
  preview.statistics.report = std::move(copy);
}

// Sets up a custom range of seven days ending today, loads the sample for it, then gives each day
// its own figures and derives the totals from them.
void demo_statistics_workspace(StatisticsWorkspace& workspace, RuntimeSnapshot& preview, const core::Timestamp& now) {
  const core::Date today = statistics_local_date(now);
  workspace.preset = kStatisticsPresetCustom;
  // Six days back, because both ends count: today - 6 up to today makes seven days, one for each
  // entry of kCounts.
  workspace.from_text = core::Date::from_days_since_epoch(today.days_since_epoch() - 6).to_string();
  workspace.to_text = today.to_string();
  auto command = statistics_load_command(workspace);
  if (!command) return;
  preview_statistics_report(preview, *command);
  const auto& loaded = preview.statistics.report;
  if (!loaded) return;
  // Covers a zero day and a day without data, the two cases collect_day_points tells apart.
  constexpr std::array<std::optional<std::uint64_t>, 7> kCounts = {0, 8, std::nullopt, 38, 12, 24, 20};
  auto copy = std::make_shared<protocol::Report>(*loaded);
  copy->daily = collect_day_points(core::local_date(copy->from, statistics_zone()), kCounts);
  std::uint64_t sessions = 0;
  double seconds = 0.0;
  for (const protocol::Day& d : copy->daily) {
    sessions += d.sessions;
    seconds += d.seconds;
  }
  // The totals are summed from the days so that tiles, chart and table agree: 102 sessions and
  // 61200 s, which is the 600 s average set below.
  copy->summary.metric.sessions = sessions;
  copy->summary.metric.devices = sessions;
  copy->summary.metric.seconds = seconds;
  copy->summary.metric.average_seconds = 600.0;
  copy->summary.peak_listeners = 38;
  preview.statistics.report = std::move(copy);
}

}  // namespace quarn::app
