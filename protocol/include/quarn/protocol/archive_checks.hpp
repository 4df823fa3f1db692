#pragma once

// The checks the archive applies to what the server says about an archived broadcast
// before it uses any of it, and the test whether a broadcast's archive can be used
// now. Each listing is judged as a whole: one bad track makes the whole answer
// unusable (Server). Nothing is repaired, trimmed or filtered.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/recordings.hpp"

namespace quarn::protocol {

// 24 hours at 48 kHz: no recorded position lies beyond it.
inline constexpr std::int64_t kArchiveDaySamples = 4'147'200'000;
inline constexpr std::size_t kMaxRecordingTracks = 1024;     // per input or output listing
inline constexpr std::size_t kMaxTextRecordingsPage = 128;   // per text-recordings page
inline constexpr std::size_t kMaxTextChunksPage = 32;        // per page of confirmed chunks
inline constexpr std::size_t kMaxChunkTextBytes = 65'536;
inline constexpr std::size_t kMinTextLanguageBytes = 2;
inline constexpr std::size_t kMaxTextLanguageBytes = 16;

// Archived, not yet expired at `now`, started and ended in that order, and ended
// before it expires.
bool archive_is_available(const Event& event, core::Timestamp now = core::Timestamp::now());

// A date of the archive in the computer's time ("09.03.2025 · 18:05"); a date the
// server has not given yet (an end or expiry still open) reads "Noch nicht bestätigt".
std::string archive_date_text(const std::optional<core::Timestamp>& instant,
                              const core::TimeZone& zone = core::TimeZone::computer());

// At most 1024 tracks, health counters not negative, and per track: non-nil ids, no
// repeated id, a sample range inside the archive day that holds the recorded
// samples, 1 or 2 channels, no samples without segments, and an accepted end between
// the range's end and the day bound.
std::expected<void, core::ErrorKind> validate_input_recordings(const InputRecordings& recordings);

// At most 1024 tracks, and per track: first and last sample both present or both
// absent (absent counts as 0), non-nil ids, no repeated id, a consistent range inside
// the archive day, counters not negative, 1 or 2 channels, no samples without stored
// segments.
std::expected<void, core::ErrorKind> validate_output_recordings(const std::vector<OutputRecording>& tracks);

// One page: at most 128 tracks with non-nil ids, each id strictly above the cursor
// (compared as 16 bytes), chunk counters not negative, language tags of 2 to 16 ASCII
// letters or "-". The cursor is the last id of the previous page (none for the first)
// and holds the page's last id afterwards; a failed page may leave it advanced over
// its leading good tracks, so the caller drops the cursor with the page.
std::expected<void, core::ErrorKind> validate_text_recordings(const std::vector<TextRecording>& tracks,
                                                              std::optional<core::Uuid>& cursor);

// One page of confirmed chunks of `recording`: at most 32, each "original" in the
// recording's source language or "translation" in its target language, with the
// recording's source, channel and stream start, an ordinal not negative and strictly
// above the one before (the page's `previous_ordinal` for the first chunk), and a
// text of 1 to 65,536 bytes without NUL.
std::expected<void, core::ErrorKind> validate_text_chunks(const TextRecording& recording,
                                                          const std::vector<ConfirmedText>& chunks,
                                                          std::optional<std::int64_t> previous_ordinal);

}  // namespace quarn::protocol
