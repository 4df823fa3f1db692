#pragma once

// The data of the open broadcast page of the archive: the broadcast as fetched, what
// the server can deliver for it, its recorded tracks and transcripts as far as they
// were loaded, and the page of confirmed text shown. Each listing is either not
// loaded, loaded, or failed with the kind of its request, so the page can show the
// tracks of one kind while the other kind failed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/enums.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/recordings.hpp"

namespace quarn::protocol {

// none: not loaded; a value: loaded; an error: its request failed with that kind.
template <class T>
using ArchiveLoad = std::optional<std::expected<T, core::ErrorKind>>;

// The page of confirmed text chunks of one text recording that is shown.
struct ArchiveChunks {
  std::optional<std::int64_t> after;  // the ordinal the page starts after; none: from the start
  std::vector<ConfirmedText> items;   // at most 32
  core::Uuid text_recording_id;
  bool more = false;  // the page was full, so a further page may follow
  friend bool operator==(const ArchiveChunks&, const ArchiveChunks&) = default;
};

struct ArchiveDetail {
  Event broadcast;
  ArchiveLoad<MediaAvailability> media;
  ArchiveLoad<InputRecordings> inputs;
  ArchiveLoad<std::vector<OutputRecording>> outputs;
  ArchiveLoad<std::vector<TextRecording>> texts;  // in the server's (ascending id) order
  bool texts_more = false;                        // the server has transcripts after the last one loaded
  std::optional<ArchiveChunks> chunks;
  friend bool operator==(const ArchiveDetail&, const ArchiveDetail&) = default;
};

// What playback needs to know of one recorded track: its label and its range in
// 48 kHz samples.
struct TrackInfo {
  std::int64_t first = 0;
  std::int64_t end = 0;
  std::string label;
  friend bool operator==(const TrackInfo&, const TrackInfo&) = default;
};

inline constexpr std::string_view kOutputTrackFallbackLabel = "Sprachspur";
inline constexpr std::string_view kInputTrackFallbackLabel = "Originaleingang";

// The track with this id among the loaded recordings of its kind, or none when that
// listing is not loaded, failed, or lacks the track.
// Input: labelled with its source's label from the broadcast's configuration
// ("Originaleingang" when the source is gone); it plays up to the larger of its last
// sample and its accepted end.
// Output: labelled "{channel label} · {channel language}" ("Sprachspur" when the
// channel is gone); none while its first or last sample is missing.
std::optional<TrackInfo> recording_track_info(const ArchiveDetail& detail, RecordingKind kind,
                                              const core::Uuid& track_id);

}  // namespace quarn::protocol
