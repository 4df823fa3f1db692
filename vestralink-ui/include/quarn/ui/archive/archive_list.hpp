#pragma once

// The overview list of the archive workspace: a search field, a state filter and one
// entry per broadcast with its date, state, languages and availability, and an
// "Ansehen" button that opens it; plus two small blocks that describe a recorded track
// and a confirmed text item. The widgets only draw and report.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::ui {

// In the order of the server's broadcast states.
enum class ArchiveEntryStatus : std::uint8_t { prepared, live, interrupted, finalizing, archived, expired };

inline constexpr std::string_view kArchiveFilterOptions[] = {"Alle Zustände", "Abgeschlossen", "Nachbereitung",
                                                             "Abgelaufen", "Mit Lücken"};

// What the caller keeps between frames; only the filter select writes `filter`.
struct ArchiveList {
  std::string search;
  std::uint8_t filter = 0;
};

struct ArchiveEntry {
  std::string title;
  std::vector<std::string> languages;  // the broadcast's listener channels, in channel order
  core::Uuid id;
  std::optional<core::Timestamp> started_at;
  std::optional<core::Timestamp> ended_at;
  std::optional<core::Timestamp> expires_at;
  bool gaps = false;
  ArchiveEntryStatus status = ArchiveEntryStatus::prepared;
};

// "—" for an absent time, else the local time as "%d.%m.%Y · %H:%M".
std::string format_archive_time(const std::optional<core::Timestamp>& time, const core::TimeZone& zone);

// "Abgelaufen" for an expired entry or one whose period is over at `now`; else the
// status's German name.
std::string_view archive_state_label(const ArchiveEntry& entry, const core::Timestamp& now);

// The search text trimmed of Unicode white space and lower-cased; matched as one piece.
std::string archive_search_query(std::string_view search);

// Whether the entry passes the query and the filter at `now` (a filter beyond the
// options filters like 0).
bool archive_entry_matches(const ArchiveEntry& entry, std::string_view query, std::uint8_t filter,
                           const core::Timestamp& now);

// The whole list; the id of the entry whose "Ansehen" was clicked this frame, if any.
std::optional<core::Uuid> archive_list(ArchiveList& list, std::span<const ArchiveEntry> entries, bool show_empty,
                                       bool enabled, const core::Timestamp& now, const core::TimeZone& zone);

struct RecordingFacts {
  std::string label;
  std::string language;
  std::int64_t recorded_samples = 0;
  std::uint64_t stored_segments = 0;
  std::uint16_t channels = 1;
  bool gaps = false;
  bool closed = false;
};
void recording_facts(const RecordingFacts& facts);

struct RecordedText {
  std::string text;
  std::string language;
  std::int64_t ordinal = 0;
  std::optional<core::Timestamp> time;
  bool original = true;
};
void recorded_text(const RecordedText& item, const core::TimeZone& zone);

}  // namespace quarn::ui
