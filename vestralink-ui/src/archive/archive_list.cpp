/*
 * Draws the searchable list of archived recordings, and the fact and text blocks of a single
 * recording. In archive_list the search and status fields write the caller's ArchiveList first;
 * the query is then built from it, each entry is tested with archive_entry_matches, and the
 * matching ones are drawn as rows. The id of a row whose button was clicked goes back to the
 * caller, which does the opening. Expiry is judged against the `now` passed in, so the label and
 * the filter of an entry agree within a frame.
 */
#include "quarn/ui/archive/archive_list.hpp"

#include <imgui.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include <fmt/format.h>

#include "quarn/core/unicode.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

constexpr std::size_t kSearchLimit = 200;
// Points; below this available width the two fields stand one under the other.
constexpr float kNarrowBelow = 520.0F;

// The root locale keeps the result independent of the system language. Query and entry text both
// pass through here, so a plain byte search can compare them.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The separator depends on what was written so far, so empty parts at the front leave none behind:
// {"", "de"} gives "de".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The kit's help text, also reported to the accessibility records.
void note(std::string_view text) {
  help_text(text);
  record_last_item(WidgetRole::Label, text);
}

void caption_line(std::string_view text) {
  detail::vertical_space(pt(8.0F));
  label_str(text, mirelo::text_size::kCaption, palette::kMuted);
  // Must directly follow the label, because the record is taken from the last item drawn.
  record_last_item(WidgetRole::Label, text);
  detail::vertical_space(pt(6.0F));
}

void search_field(ArchiveList& list, float width) {
  muted_label("Suche");
  text_input(list.search, "Aufnahmen suchen", width, kSearchLimit);
}

// A larger stored value shows the last option's text and filters like 0.
void status_field(ArchiveList& list, float width) {
  muted_label("Status");
  // Only the index for display is clamped; the stored filter stays as it is until an option is
  // picked.
  const std::uint8_t shown = std::min<std::uint8_t>(list.filter, std::size(kArchiveFilterOptions) - 1);
  select_field("archive-status", "Aufnahmestatus", kArchiveFilterOptions[shown], width, mirelo::kFieldHeight,
               mirelo::text_size::kBody, [&] {
                 for (std::uint8_t i = 0; i < std::size(kArchiveFilterOptions); ++i) {
                   // ImGui needs a null-terminated label, which this copy provides.
                   const std::string option(kArchiveFilterOptions[i]);
                   if (ImGui::Selectable(option.c_str(), list.filter == i) && list.filter != i) list.filter = i;
                   record_last_item(WidgetRole::Selectable, kArchiveFilterOptions[i]);
                 }
               });
}

bool entry_row(const ArchiveEntry& entry, bool enabled, const core::Timestamp& now, const core::TimeZone& zone) {
  caption_line(entry.title);
  // The state label may differ from the stored status, because a passed expiry time overrides it.
  note(fmt::format("{} · {} · {}", format_archive_time(entry.started_at, zone),
                        archive_state_label(entry, now), joined(entry.languages, " · ")));
  if (entry.expires_at) note(fmt::format("Verfügbar bis {}", format_archive_time(entry.expires_at, zone)));
  if (entry.gaps) note("Die Aufnahme enthält gemeldete Lücken.");
  return action_button("Ansehen", ButtonTone::Dark, enabled).clicked && enabled;
}

}  // namespace

std::string format_archive_time(const std::optional<core::Timestamp>& time, const core::TimeZone& zone) {
  if (!time) return "—";
  return core::format_local(*time, zone, "%d.%m.%Y · %H:%M");
}

// Expiry comes before the status and includes the exact moment: an archived entry whose expires_at
// equals `now` already reads "Abgelaufen".
std::string_view archive_state_label(const ArchiveEntry& entry, const core::Timestamp& now) {
  if (entry.status == ArchiveEntryStatus::expired || (entry.expires_at && *entry.expires_at <= now)) {
    return "Abgelaufen";
  }
  switch (entry.status) {
    case ArchiveEntryStatus::prepared: return "Vorbereitet";
    case ArchiveEntryStatus::live: return "Live";
    case ArchiveEntryStatus::interrupted: return "Unterbrochen";
    case ArchiveEntryStatus::finalizing: return "Nachbereitung";
    case ArchiveEntryStatus::archived: return "Abgeschlossen";
    case ArchiveEntryStatus::expired: return "Abgelaufen";
  }
  return {};
}

// Trimming makes a search of nothing but white space empty, and an empty query matches every
// title.
std::string archive_search_query(std::string_view search) { return lower_case(core::unicode::trim_white_space(search)); }

// `query` must come from archive_search_query, since only the entry's text is lower-cased here. It
// is searched as one piece, not word by word: title "Friede" with languages de and en becomes
// "friede de en", which contains "friede de" but not "de friede".
bool archive_entry_matches(const ArchiveEntry& entry, std::string_view query, std::uint8_t filter,
                           const core::Timestamp& now) {
  if (!query.empty()) {
    std::string text = entry.title;
    text += ' ';
    text += joined(entry.languages, " ");
    if (lower_case(text).find(query) == std::string::npos) return false;
  }
  const bool period_over = entry.expires_at && *entry.expires_at <= now;
  switch (filter) {
    case 1:
      // Being archived is not enough: the expiry, start and end must be known, the end must not
      // precede the start, and it must lie before the expiry. An archived entry without expires_at
      // is therefore left out here although its label is "Abgeschlossen".
      return entry.status == ArchiveEntryStatus::archived && entry.expires_at && !period_over && entry.started_at &&
             entry.ended_at && *entry.ended_at >= *entry.started_at && *entry.ended_at < *entry.expires_at;
    case 2:
      return entry.status == ArchiveEntryStatus::finalizing && !period_over;
    case 3:
      // The same condition under which archive_state_label answers "Abgelaufen".
      return entry.status == ArchiveEntryStatus::expired || period_over;
    case 4:
      return entry.gaps;
    default:
      return true;
  }
}

std::optional<core::Uuid> archive_list(ArchiveList& list, std::span<const ArchiveEntry> entries, bool show_empty,
                                       bool enabled, const core::Timestamp& now, const core::TimeZone& zone) {
  const float available = ImGui::GetContentRegionAvail().x;
  if (available < pt(kNarrowBelow)) {
    // The available width is in pixels but the fields take points, hence the division. With 2
    // pixels to the point, 400 pixels give a width of 200, and 800 pixels give 400, cut to 260.
    const float width = std::min(available / pt(1.0F), 260.0F);
    search_field(list, width);
    status_field(list, width);
  } else {
    // Each group joins a caption and its field into one item, so that SameLine can set the second
    // pair beside the first.
    ImGui::BeginGroup();
    ImGui::PushID("search");
    search_field(list, 260.0F);
    ImGui::PopID();
    ImGui::EndGroup();
    ImGui::SameLine(0.0F, pt(12.0F));
    ImGui::BeginGroup();
    ImGui::PushID("status");
    status_field(list, 200.0F);
    ImGui::PopID();
    ImGui::EndGroup();
  }

  // Built after the fields were drawn, so that typing filters the list in the same frame.
  const std::string query = archive_search_query(list.search);
  std::optional<core::Uuid> opened;
  std::size_t drawn = 0;
  for (const ArchiveEntry& entry : entries) {
    if (!archive_entry_matches(entry, query, list.filter, now)) continue;
    ++drawn;
    const auto& bytes = entry.id.bytes();
    const char* id = reinterpret_cast<const char*>(bytes.data());
    // The button has the same text in every row, so the raw bytes of the entry's id keep the rows
    // apart.
    ImGui::PushID(id, id + bytes.size());
    if (entry_row(entry, enabled, now, zone)) opened = entry.id;
    ImGui::PopID();
  }
  if (show_empty && drawn == 0) {
    // Tells a search or filter without a match from an archive that has nothing to show.
    note(!query.empty() || list.filter != 0 ? "Keine passenden Aufnahmen."
                                                 : "Noch keine begonnenen Übertragungen vorhanden.");
  }
  return opened;
}

void recording_facts(const RecordingFacts& facts) {
  caption_line(facts.label);
  std::string language = facts.language;
  // The unsigned char parameter matters: std::toupper is undefined for negative values other than
  // EOF.
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Samples become seconds at 48,000 per second, so 72,000 give 1.5; a negative count is taken as
  // 0.
  const double seconds = static_cast<double>(std::max<std::int64_t>(facts.recorded_samples, 0)) / 48'000.0;
  note(fmt::format("{} · {} · {:.1f} Sekunden · {} Segmente", language,
                        facts.channels == 2 ? "Stereo" : "Mono", seconds, facts.stored_segments));
  // The first matching case wins: a closed recording with gaps reports the gaps, and one without
  // segments says so whatever its other flags are.
  if (facts.stored_segments == 0) {
    note("Keine gespeicherten Segmente.");
  } else if (facts.gaps) {
    note("Aufnahme mit gemeldeten Lücken.");
  } else if (facts.closed) {
    note("Segmente gespeichert.");
  } else {
    note("Die Aufnahme ist noch nicht geschlossen.");
  }
}

void recorded_text(const RecordedText& item, const core::TimeZone& zone) {
  std::string language = item.language;
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // A translation in "de" with ordinal 4 is headed "Übersetzung · DE · 4".
  caption_line(fmt::format("{} · {} · {}", item.original ? "Original" : "Übersetzung", language,
                           item.ordinal));
  note(format_archive_time(item.time, zone));
  label_str(item.text, mirelo::text_size::kBody, palette::kText);
  record_last_item(WidgetRole::Label, item.text);
}

}  // namespace quarn::ui
