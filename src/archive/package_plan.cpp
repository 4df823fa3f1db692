/*
 * Plans the package of one broadcast: which files it will hold, and the manifest that describes
 * them. The broadcast entry, the media availability and the listings of inputs, outputs and text
 * recordings are fetched one after another, checked and sorted, then turned into package entries
 * and manifest items. A recording without a file still gets its manifest item, with a state that
 * tells why. At the end the broadcast entry is read again, and a difference ends the plan with
 * Conflict. No audio, text or timeline content is fetched here.
 */
#include "quarn/app/archive/package_plan.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "quarn/core/json/json.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/recordings.hpp"
#include "quarn/sender_client/archive_api.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/export_api.hpp"

namespace quarn::app::archive {

using core::ErrorKind;
namespace json = core::json;

namespace {

constexpr std::size_t kListingLimit = 1024 * 1024;
// One less than the listing checks allow: the package refuses a full listing.
constexpr std::size_t kMaxPackageTracks = 1023;
constexpr std::uint32_t kTextPage = 128;
// With 128 recordings a page, 32 pages bound a package to 4096 text recordings.
constexpr int kMaxTextPages = 32;
constexpr std::size_t kMaxLanguageBytes = 64;

// Fetches a listing in one request, with no paging. The body is read under kListingLimit before it
// is parsed, so an oversized answer does not reach the JSON reader. A body that does not parse as
// T is the server's error, while an endpoint that cannot be built is Invalid and sends nothing.
template <class T>
boost::asio::awaitable<std::expected<T, ErrorKind>> fetch_listing(const sender_client::ApiClient& client,
                                                                  const sender_client::Endpoint& endpoint,
                                                                  const core::Uuid& event_id) {
  const auto request = sender_client::endpoint_request(endpoint, {event_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto body = co_await sender_client::read_body_limited(*answer, kListingLimit);
  if (!body) co_return std::unexpected(body.error());
  auto listing = json::read<T>(*body);
  if (!listing) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*listing);
}

// Gives the broadcast in its manifest form. build_archive_package calls it at the start and at the
// end and compares the two values, so a change that does not show in this form is no conflict.
boost::asio::awaitable<std::expected<json::Value, ErrorKind>> broadcast_object(const sender_client::ApiClient& client,
                                                                               const core::Uuid& space_id,
                                                                               const core::Uuid& broadcast_id) {
  auto event = co_await sender_client::get_broadcast(client, space_id, broadcast_id);
  if (!event) co_return std::unexpected(event.error());
  auto entry = sender_client::manifest_broadcast_entry(space_id, *event);
  if (!entry) co_return std::unexpected(entry.error());
  co_return std::move(*entry);
}

// Differences are taken wide: server numbers may lie anywhere in int64.
__int128 wide(std::int64_t v) { return static_cast<__int128>(v); }

json::Value file_or_null(bool available, const std::string& name) {
  return available ? json::Value(name) : json::Value();
}

// The cast back to 64 bits loses nothing as long as the caller has checked 0 <= first <= last and
// recorded samples between 0 and last - first; the gap then lies between 0 and last. Both callers
// check this before they compute the gap.
json::Value item(bool available, const std::string& name, __int128 gap, json::Value recording, const char* state) {
  json::Object object;
  object.emplace("file", file_or_null(available, name));
  object.emplace("gap_samples", json::Value(static_cast<std::int64_t>(gap)));
  object.emplace("recording", std::move(recording));
  object.emplace("state", json::Value(std::string(state)));
  return json::Value(std::move(object));
}

}  // namespace

// Both sides of a recording share its id, so the suffix is what keeps their two names apart.
std::string text_entry_name(const core::Uuid& text_recording_id, TextSide side) {
  return fmt::format("texts/{}-{}.txt", text_recording_id.to_string(),
                     side == TextSide::Original ? "original" : "translation");
}

std::string serialize_manifest(const json::Value& manifest) { return json::to_text(manifest, json::Layout::Indented); }

// Returns a complete plan or an error, with nothing partial in between. Server means the answers
// contradict themselves or exceed a limit; Conflict means a recording is still open or the
// broadcast changed meanwhile. The client must outlive the awaitable, as it is held by reference.
boost::asio::awaitable<std::expected<ArchivePackagePlan, ErrorKind>> build_archive_package(
    const sender_client::ApiClient& client, const core::Uuid& space_id, const core::Uuid& broadcast_id) {
  if (space_id.is_nil() || broadcast_id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
  auto broadcast = co_await broadcast_object(client, space_id, broadcast_id);
  if (!broadcast) co_return std::unexpected(broadcast.error());

  const core::Uuid event_id = broadcast_id;
  auto media = co_await sender_client::get_archive_media(client, event_id);
  if (!media) {
    // NotFound here means the server has no archive media at all, which is reported apart from a
    // missing broadcast.
    co_return std::unexpected(media.error() == ErrorKind::NotFound ? ErrorKind::ServerUpdateRequired : media.error());
  }
  auto inputs = co_await fetch_listing<protocol::InputRecordings>(client, sender_client::endpoints::kInputRecordings,
                                                                  event_id);
  if (!inputs) co_return std::unexpected(inputs.error());
  auto outputs = co_await fetch_listing<std::vector<protocol::OutputRecording>>(
      client, sender_client::endpoints::kOutputRecordings, event_id);
  if (!outputs) co_return std::unexpected(outputs.error());
  // A listing of 1023 tracks passes, one of 1024 is refused whole rather than cut short.
  if (inputs->tracks.size() > kMaxPackageTracks || outputs->size() > kMaxPackageTracks) {
    co_return std::unexpected(ErrorKind::Server);
  }
  const auto& health = inputs->health;
  // These counters go into the manifest unchanged, so a negative one has to be stopped here.
  if (health.ingest_accepted_frames < 0 || health.stored_segments < 0 || health.dropped_frames < 0 ||
      health.failed_segments < 0) {
    co_return std::unexpected(ErrorKind::Server);
  }
  // Sorted by id in place, so entries, manifest items and the snapshot come out in the same order
  // however the server listed the tracks.
  std::stable_sort(inputs->tracks.begin(), inputs->tracks.end(),
                   [](const auto& a, const auto& b) { return a.id < b.id; });
  std::stable_sort(outputs->begin(), outputs->end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  // Every page is checked as find_text_recording checks it (at most 128, ids strictly
  // ascending across pages, an empty page with more to come refused), and no id is nil,
  // so no entry name can occur twice.
  std::vector<protocol::TextRecording> texts;
  std::optional<core::Uuid> cursor;
  for (int page_number = 1;; ++page_number) {
    auto page = co_await sender_client::list_text_recordings(client, event_id, kTextPage, cursor);
    if (!page) co_return std::unexpected(page.error());
    for (auto& track : page->tracks) {
      if (track.id.is_nil()) co_return std::unexpected(ErrorKind::Server);
      texts.push_back(std::move(track));
    }
    // Tested before the page limit: a 32nd page that says it is the last is accepted, one that
    // promises more is refused.
    if (!page->has_more) break;
    if (page_number == kMaxTextPages) co_return std::unexpected(ErrorKind::Server);
    // The next page starts after the last id held. back() needs a non-empty list, which holds
    // because an empty page with more to come was already refused.
    cursor = texts.back().id;
  }

  ArchivePackagePlan plan;
  plan.space_id = space_id;
  plan.broadcast_id = broadcast_id;

  json::Array sources;
  std::set<core::Uuid> seen;
  for (const auto& track : inputs->tracks) {
    // A track with nothing stored is valid when its four numbers are all 0. Otherwise segments,
    // recorded samples and range must all be positive: 2 segments with 0 recorded samples are
    // refused.
    const bool all_zero = track.segment_count == 0 && track.recorded_samples == 0 && track.first_sample == 0 &&
                          track.last_sample == 0;
    const __int128 range = wide(track.last_sample) - wide(track.first_sample);
    // A repeated id would give two entries the same file name, so the insert into the set doubles
    // as the duplicate check. Recorded samples may be fewer than the range but not more, which
    // keeps the gap from going negative.
    if (track.id.is_nil() || !seen.insert(track.id).second || (track.channels != 1 && track.channels != 2) ||
        track.segment_count < 0 || track.recorded_samples < 0 || track.first_sample < 0 ||
        track.last_sample < track.first_sample || wide(track.recorded_samples) > range ||
        (!all_zero && (track.segment_count <= 0 || track.recorded_samples <= 0 || range <= 0)) ||
        track.accepted_end_sample < track.last_sample) {
      co_return std::unexpected(ErrorKind::Server);
    }
    // The first reason that applies wins, so an empty track says "no_segments" whatever the server
    // offers. With 3 segments, source_segments set and playback_jobs not, the state is
    // "preparation_unavailable": the item is listed with a null file and no entry is planned.
    const char* state = track.segment_count == 0    ? "no_segments"
                        : !media->source_segments ? "reader_unavailable"
                        : !media->playback_jobs   ? "preparation_unavailable"
                                                  : "available";
    const bool available = std::string_view(state) == "available";
    const std::string name = fmt::format("sources/{}.mp3", track.id.to_string());
    if (available) {
      plan.entries.push_back(PackageEntry{name, PackageEntryKind::audio, {protocol::RecordingKind::Input, track.id}});
    }
    // Samples inside the range that were not recorded. For first 100, last 1000 and 850 recorded,
    // the gap is 1000 - (100 + 850) = 50.
    const __int128 gap = wide(track.last_sample) - (wide(track.first_sample) + wide(track.recorded_samples));
    sources.push_back(item(available, name, gap, protocol::input_recording_to_value(track), state));
  }

  json::Array channels;
  // Ids must be unique within one listing only; an input and an output may share one, since their
  // files lie in different folders.
  seen.clear();
  for (const auto& track : *outputs) {
    // Both ends are present or both absent. An absent pair is read as 0 and 0 below, so such a
    // track passes only if it has no segments and no recorded samples.
    if (track.first_sample.has_value() != track.last_sample.has_value()) co_return std::unexpected(ErrorKind::Server);
    const std::int64_t first = track.first_sample.value_or(0);
    const std::int64_t last = track.last_sample.value_or(0);
    const bool all_zero = track.stored_segments == 0 && first == 0 && track.recorded_samples == 0 && last == 0;
    const __int128 range = wide(last) - wide(first);
    if (track.id.is_nil() || !seen.insert(track.id).second || (track.channels != 1 && track.channels != 2) ||
        wide(track.recorded_samples) > range || last < first || track.stored_segments < 0 || first < 0 ||
        track.recorded_samples < 0 ||
        (!all_zero && (range <= 0 || track.stored_segments <= 0 || track.recorded_samples <= 0)) ||
        track.accepted_frames < 0 || track.dropped_frames < 0 || track.failed_segments < 0) {
      co_return std::unexpected(ErrorKind::Server);
    }
    // An output still open can grow after the plan is made, so the whole package is refused, not
    // just this track.
    if (!track.closed_at) co_return std::unexpected(ErrorKind::Conflict);
    const char* state = track.stored_segments == 0  ? "no_segments"
                        : !media->output_segments ? "reader_unavailable"
                        : !media->playback_jobs   ? "preparation_unavailable"
                                                  : "available";
    const bool available = std::string_view(state) == "available";
    const std::string name = fmt::format("channels/{}.mp3", track.id.to_string());
    if (available) {
      plan.entries.push_back(
          PackageEntry{name, PackageEntryKind::audio, {protocol::RecordingKind::Output, track.id}});
    }
    const __int128 gap = wide(last) - (wide(first) + wide(track.recorded_samples));
    channels.push_back(item(available, name, gap, protocol::output_recording_to_value(track), state));
  }

  json::Array text_items;
  json::Array timelines;
  for (const auto& recording : texts) {
    if (recording.id.is_nil()) co_return std::unexpected(ErrorKind::Server);
    if (!recording.closed_at) co_return std::unexpected(ErrorKind::Conflict);
    // Gives two items per recording, original first, even when a side has no text.
    for (const TextSide side : {TextSide::Original, TextSide::Translation}) {
      const bool original = side == TextSide::Original;
      const std::int64_t count = original ? recording.original_chunks : recording.translation_chunks;
      const std::string& language = original ? recording.source_language : recording.target_language;
      // The language is required for a side without text too, since its item carries it. The limit
      // counts bytes, not characters.
      if (language.empty() || language.size() > kMaxLanguageBytes) co_return std::unexpected(ErrorKind::Server);
      const char* state = count == 0 ? "no_text" : media->confirmed_text ? "available" : "reader_unavailable";
      const bool available = std::string_view(state) == "available";
      const std::string name = text_entry_name(recording.id, side);
      if (available) {
        PackageEntry entry{name, PackageEntryKind::text};
        entry.text_recording_id = recording.id;
        entry.side = side;
        plan.entries.push_back(std::move(entry));
      }
      json::Object object;
      object.emplace("file", file_or_null(available, name));
      object.emplace("language", json::Value(language));
      object.emplace("recording", protocol::text_recording_to_value(recording));
      object.emplace("state", json::Value(std::string(state)));
      object.emplace("text_kind", json::Value(std::string(original ? "original" : "translation")));
      text_items.push_back(json::Value(std::move(object)));
    }

    // A missing segment count stays "not_reported" and its "lines" is null, which keeps it apart
    // from a reported 0.
    const char* state = "not_reported";
    if (recording.timeline_segments) {
      const std::int64_t segments = *recording.timeline_segments;
      // Without a row count, only 0 segments make sense. With one, a segment needs at least one
      // row: 5 segments and 5 rows are available, 5 segments and 3 rows are refused.
      if (!recording.timeline_rows) {
        if (segments != 0) co_return std::unexpected(ErrorKind::Server);
        state = "no_measurements";
      } else {
        if (segments < 0 || *recording.timeline_rows < segments) co_return std::unexpected(ErrorKind::Server);
        state = segments == 0 ? "no_measurements" : "available";
      }
    }
    const bool available = std::string_view(state) == "available";
    const std::string name = fmt::format("timelines/{}.jsonl", recording.id.to_string());
    if (available) {
      PackageEntry entry{name, PackageEntryKind::timeline};
      entry.text_recording_id = recording.id;
      plan.entries.push_back(std::move(entry));
    }
    json::Object object;
    object.emplace("channel_id", json::Value(recording.channel_id.to_string()));
    object.emplace("file", file_or_null(available, name));
    object.emplace("lines", recording.timeline_segments ? json::Value(*recording.timeline_segments) : json::Value());
    object.emplace("run_id", json::Value(recording.id.to_string()));
    object.emplace("state", json::Value(std::string(state)));
    timelines.push_back(json::Value(std::move(object)));
  }

  // Read after the last listing, so a change to the broadcast entry while the listings were being
  // fetched is caught.
  auto again = co_await broadcast_object(client, space_id, broadcast_id);
  if (!again) co_return std::unexpected(again.error());
  if (*again != *broadcast) co_return std::unexpected(ErrorKind::Conflict);

  // The snapshot keeps the server's records as they were checked, without states or file names. It
  // must be built before the manifest: it copies the broadcast entry, which the manifest then
  // moves away.
  json::Object snapshot;
  snapshot.emplace("availability", protocol::media_availability_to_value(*media));
  snapshot.emplace("event", *broadcast);
  snapshot.emplace("inputs", protocol::input_recordings_to_value(*inputs));
  snapshot.emplace("outputs", protocol::output_recordings_to_value(*outputs));
  snapshot.emplace("texts", protocol::text_recordings_to_value(texts));
  plan.snapshot = json::Value(std::move(snapshot));

  json::Object manifest;
  manifest.emplace("broadcast", std::move(*broadcast));
  manifest.emplace("channels", json::Value(std::move(channels)));
  manifest.emplace("input_health", protocol::recording_health_to_value(inputs->health));
  manifest.emplace("sources", json::Value(std::move(sources)));
  manifest.emplace("texts", json::Value(std::move(text_items)));
  manifest.emplace("timelines", json::Value(std::move(timelines)));
  manifest.emplace("version", json::Value(kManifestVersion));
  plan.manifest = json::Value(std::move(manifest));
  co_return plan;
}

}  // namespace quarn::app::archive
