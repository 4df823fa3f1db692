/*
 * Decides whether an archived broadcast can still be opened and checks recording lists before they
 * are used. Each validator stops at the first record that breaks a rule and answers with the same
 * server error, so one bad record refuses the whole list. Text recordings and text chunks come in
 * pages, and their order is checked across pages: the recordings through a cursor that the
 * validator moves on, the chunks through an ordinal that the caller passes in.
 */
#include "quarn/protocol/archive_checks.hpp"

#include "quarn/event_config/text_rules.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace quarn::protocol {
namespace {

using core::ErrorKind;

const std::unexpected<ErrorKind> kUnusable{ErrorKind::Server};

// Range arithmetic is done wide: server numbers may be anywhere in int64, and the
// difference of two of them must not overflow before the bounds are checked.
bool holds_recorded(std::int64_t first, std::int64_t last, std::int64_t recorded) {
  // With first 100 and last 400 a track may hold up to 300 recorded samples; 301 is refused. Fewer
  // is fine, since a recording can have gaps.
  return static_cast<__int128>(recorded) <= static_cast<__int128>(last) - static_cast<__int128>(first);
}

}  // namespace

// True only for an archived event whose start, end and expiry are all known, with start <= end <
// expiry. The expiry instant itself already counts as expired.
bool archive_is_available(const Event& event, core::Timestamp now) {
  if (event.status != EventStatus::Archived) return false;
  if (!event.expires_at || !(now < *event.expires_at)) return false;
  if (!event.started_at || !event.ended_at || *event.ended_at < *event.started_at) return false;
  return *event.ended_at < *event.expires_at;
}

std::string archive_date_text(const std::optional<core::Timestamp>& instant, const core::TimeZone& zone) {
  if (!instant) return "Noch nicht bestätigt";
  return core::format_local(*instant, zone, "%d.%m.%Y · %H:%M");
}

std::expected<void, ErrorKind> validate_input_recordings(const InputRecordings& recordings) {
  if (recordings.tracks.size() > kMaxRecordingTracks) return kUnusable;
  const auto& health = recordings.health;
  if (health.ingest_accepted_frames < 0 || health.stored_segments < 0 || health.dropped_frames < 0 ||
      health.failed_segments < 0) {
    return kUnusable;
  }
  // Track ids must be unique within the list; insert reports a repeated one through its second
  // member.
  std::set<core::Uuid> seen;
  for (const auto& track : recordings.tracks) {
    if (track.id.is_nil() || track.source_id.is_nil()) return kUnusable;
    if (!seen.insert(track.id).second) return kUnusable;
    // This runs before the sign and range checks below, so the positions can still be any int64
    // here.
    if (!holds_recorded(track.first_sample, track.last_sample, track.recorded_samples)) return kUnusable;
    // Together with the next line this gives 0 <= first <= last <= kArchiveDaySamples.
    if (track.last_sample > kArchiveDaySamples || track.last_sample < track.first_sample) return kUnusable;
    if (track.recorded_samples < 0 || track.segment_count < 0 || track.first_sample < 0) return kUnusable;
    if (track.channels != 1 && track.channels != 2) return kUnusable;
    if (track.segment_count == 0 && track.recorded_samples != 0) return kUnusable;
    // Accepted audio may reach past the last stored sample, but it can't end before it.
    if (track.accepted_end_sample < track.last_sample || track.accepted_end_sample > kArchiveDaySamples) {
      return kUnusable;
    }
  }
  return {};
}

std::expected<void, ErrorKind> validate_output_recordings(const std::vector<OutputRecording>& tracks) {
  if (tracks.size() > kMaxRecordingTracks) return kUnusable;
  std::set<core::Uuid> seen;
  for (const auto& track : tracks) {
    // Both positions are present or both are missing. Missing ones count as 0 below, so such a
    // track passes only with 0 recorded samples.
    if (track.first_sample.has_value() != track.last_sample.has_value()) return kUnusable;
    const std::int64_t first = track.first_sample.value_or(0);
    const std::int64_t last = track.last_sample.value_or(0);
    if (track.id.is_nil() || track.channel_id.is_nil()) return kUnusable;
    if (!seen.insert(track.id).second) return kUnusable;
    if (!holds_recorded(first, last, track.recorded_samples)) return kUnusable;
    if (last > kArchiveDaySamples || last < first) return kUnusable;
    if (first < 0 || track.stored_segments < 0 || track.recorded_samples < 0) return kUnusable;
    if (track.channels != 1 && track.channels != 2) return kUnusable;
    if (track.stored_segments == 0 && track.recorded_samples != 0) return kUnusable;
    if (track.accepted_frames < 0 || track.failed_segments < 0 || track.dropped_frames < 0) return kUnusable;
  }
  return {};
}

// The cursor is both input and output: it holds the last id accepted so far, and none means no
// lower bound. Pass the same variable for each following page. An empty page leaves it unchanged,
// and after a failure it stays at the last track that passed.
std::expected<void, ErrorKind> validate_text_recordings(const std::vector<TextRecording>& tracks,
                                                        std::optional<core::Uuid>& cursor) {
  if (tracks.size() > kMaxTextRecordingsPage) return kUnusable;
  for (const auto& track : tracks) {
    if (track.id.is_nil() || track.source_id.is_nil() || track.channel_id.is_nil()) return kUnusable;
    // Strictly ascending ids also rule out duplicates, within a page and across pages, without a
    // set.
    if (cursor && !(*cursor < track.id)) return kUnusable;
    if (track.original_chunks < 0 || track.translation_chunks < 0) return kUnusable;
    if (!event_config::is_language_tag(track.source_language) || !event_config::is_language_tag(track.target_language)) return kUnusable;
    cursor = track.id;
  }
  return {};
}

// previous_ordinal is a copy, unlike the cursor above, so the caller must pass the last ordinal of
// the page before; none starts without a lower bound.
std::expected<void, ErrorKind> validate_text_chunks(const TextRecording& recording,
                                                    const std::vector<ConfirmedText>& chunks,
                                                    std::optional<std::int64_t> previous_ordinal) {
  if (chunks.size() > kMaxTextChunksPage) return kUnusable;
  for (const auto& chunk : chunks) {
    // The kind picks which of the recording's two languages the chunk must carry; any other kind
    // is refused.
    const std::string* language = nullptr;
    if (chunk.kind == "original") {
      language = &recording.source_language;
    } else if (chunk.kind == "translation") {
      language = &recording.target_language;
    } else {
      return kUnusable;
    }
    // Ordinals must rise but may skip: after 7, 8 or 12 passes and 7 does not.
    if (chunk.ordinal < 0 || (previous_ordinal && chunk.ordinal <= *previous_ordinal)) return kUnusable;
    if (chunk.source_id != recording.source_id || chunk.channel_id != recording.channel_id ||
        chunk.stream_created_at != recording.stream_created_at) {
      return kUnusable;
    }
    if (chunk.language != *language) return kUnusable;
    // The limit counts bytes, not characters, so an umlaut in UTF-8 uses two.
    if (chunk.text.empty() || chunk.text.size() > kMaxChunkTextBytes ||
        chunk.text.find('\0') != std::string::npos) {
      return kUnusable;
    }
    previous_ordinal = chunk.ordinal;
  }
  return {};
}

}  // namespace quarn::protocol
