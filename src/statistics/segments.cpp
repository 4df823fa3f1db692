/*
 * Shows the AI part of a report: usage and latency tables, and a paged list of single segments
 * with a detail view. The raw segments are parsed, filtered and sorted once per report by
 * refresh_segment_list and kept in the SegmentListState, which also holds the page and the
 * selection. segment_list_view has to call it before it reads that state. The selection is stored
 * as a key and looked up again when needed, so it holds across page changes. Values that were not
 * measured appear as the "not recorded" text and are not replaced by zero.
 */
#include "quarn/app/statistics/segments.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "quarn/core/time.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/bar_chart.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;
using protocol::Segment;

// Segment positions are counted in samples; dividing by this gives seconds, e.g. 480000 is 10 s.
constexpr std::uint64_t kSamplesPerSecond = 48000;
// 9999-12-31T23:59:59.999Z, the last moment a four-digit year shows.
constexpr std::uint64_t kLastUnixMs = 253402300799999ULL;
// Limit in bytes, not characters, for a segment's language and status.
constexpr std::size_t kTextLimit = 64;

std::string count(std::uint64_t value) { return fmt::format("{}", value); }

// Unknown stages pass through unchanged, so the result may be a view of the argument; the row
// builder copies it straight away.
std::string_view stage_label(std::string_view stage) {
  if (stage == "tts") return "Sprachausgabe";
  if (stage == "recognition") return "Transkription";
  if (stage == "translation") return "Übersetzung";
  return stage;
}

// Zero is a valid amount and shows as "0.00"; only negative or non-finite values count as not
// recorded.
std::string audio_minutes(double minutes) {
  if (!std::isfinite(minutes) || minutes < 0.0) return std::string(kStatisticsNotRecorded);
  return fmt::format("{:.2f}", minutes);
}

// Translates the one value the view knows and shows any other as the report sent it, so an
// unfamiliar basis is not mislabelled.
std::string_view label_or_sent(std::string_view value, std::string_view known, std::string_view label) {
  return value == known ? label : value;
}

// Decides which parsed segments may enter the list. All four ids must be set, and the language
// must have 1 to 64 bytes. The status may be empty, since segment_status_label has a text for
// anything it does not know.
bool usable(const Segment& s) {
  if (s.event_id.is_nil() || s.source_id.is_nil() || s.channel_id.is_nil() || s.utterance_id.is_nil()) return false;
  if (s.language.empty() || s.language.size() > kTextLimit) return false;
  return s.status.size() <= kTextLimit;
}

// Orders by the same three fields that make up a SegmentKey, so two keys are equivalent exactly
// when all three match. The duplicate count in refresh_segment_list relies on that.
bool key_less(const SegmentKey& a, const SegmentKey& b) {
  if (a.event_id.bytes() != b.event_id.bytes()) return a.event_id.bytes() < b.event_id.bytes();
  if (a.channel_id.bytes() != b.channel_id.bytes()) return a.channel_id.bytes() < b.channel_id.bytes();
  return a.utterance_id.bytes() < b.utterance_id.bytes();
}

// Sorts by event, then by position in the source, then by channel and utterance. Two missing
// starts compare equal here and fall through to the ids. Starts of 960000, none and 480000 within
// one event come out as 480000, 960000, none. Once duplicate keys are gone no two segments tie, so
// the order is the same on each rebuild.
bool segment_less(const Segment& a, const Segment& b) {
  if (a.event_id.bytes() != b.event_id.bytes()) return a.event_id.bytes() < b.event_id.bytes();
  if (a.source_start_sample != b.source_start_sample) {
    if (!a.source_start_sample) return false;  // a missing start sorts after every present one
    if (!b.source_start_sample) return true;
    return *a.source_start_sample < *b.source_start_sample;
  }
  if (a.channel_id.bytes() != b.channel_id.bytes()) return a.channel_id.bytes() < b.channel_id.bytes();
  return a.utterance_id.bytes() < b.utterance_id.bytes();
}

// Searches the whole list, not just the current page. The pointer refers into state.segments and
// is invalid once refresh_segment_list rebuilds it.
const Segment* find_selected(const SegmentListState& state) {
  if (!state.selection) return nullptr;
  for (const Segment& s : state.segments) {
    if (segment_key(s) == *state.selection) return &s;
  }
  return nullptr;
}

template <std::size_t N>
std::span<const std::string> headers(const std::array<std::string, N>& names) {
  return std::span<const std::string>(names.data(), names.size());
}

// The page is zero-based and shown plus one. The caller must ensure at least one page and a page
// below the count.
void segment_pager(std::size_t segments, std::uint64_t& page, std::uint64_t pages) {
  ImGui::PushID("segment-pager");
  // The range is tested again beside the button's enabled flag, because decrementing an unsigned 0
  // would wrap to a huge page number.
  if (ui::action_button("Vorherige", ui::ButtonTone::Secondary, page > 0).clicked && page > 0) --page;
  ImGui::SameLine();
  // Printed after the back button has been handled, so it already shows the new page, whereas a
  // click on the forward button appears in the next frame.
  ui::label_owned(fmt::format("Seite {} / {} · {} Abschnitte", page + 1, pages, segments),
                  ui::mirelo::text_size::kBody, palette::kText);
  ImGui::SameLine();
  if (ui::action_button("Nächste", ui::ButtonTone::Secondary, page + 1 < pages).clicked && page + 1 < pages) {
    ++page;
  }
  ImGui::PopID();
}

// Lists only the segments of the current page. A click stores the key and not the index, as i is
// counted within the page and would mean another segment after paging.
void segment_picker_entries(SegmentListState& state, std::span<const Segment> page) {
  for (std::size_t i = 0; i < page.size(); ++i) {
    const Segment& s = page[i];
    const SegmentKey key = segment_key(s);
    const bool selected = state.selection == key;
    const std::string line = segment_summary_line(s);
    // Each entry uses the same label, so the pushed index is what gives it an id of its own.
    ImGui::PushID(static_cast<int>(i));
    // The label is hidden behind "##" and the line is painted over the item instead. ImGui would
    // otherwise treat a "##" inside the text as the start of an id and cut the text there.
    if (ImGui::Selectable("##segment", selected)) {
      state.selection = key;
      ImGui::CloseCurrentPopup();
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(ImVec2(min.x, min.y), palette::kText, line.data(), line.data() + line.size());
    // Must come before the next ImGui item, since it refers to the last one; the AddText above
    // adds drawing but no item.
    ui::record_last_item(ui::WidgetRole::Selectable, line, selected);
    ImGui::PopID();
  }
}

}  // namespace

// The mark says the sum covers just the recorded part: 450 with missing data reads "450 ·
// unvollständig".
std::string format_marked_count(std::uint64_t value, bool marked) {
  return marked ? fmt::format("{} · unvollständig", value) : count(value);
}

// 6200 gives "6.200 s" and 0 gives "0.000 s"; only an absent value reads as not recorded.
std::string format_ms_offset(std::optional<std::uint64_t> milliseconds) {
  if (!milliseconds) return std::string(kStatisticsNotRecorded);
  return fmt::format("{:.3f} s", static_cast<double>(*milliseconds) / 1000.0);
}

// Splits the value into whole seconds for the calendar text and a remainder padded to three
// digits: 1500 is second 1 plus ".500". The upper limit also ensures that the cast to int64_t
// cannot overflow.
std::string format_unix_ms(std::optional<std::uint64_t> milliseconds) {
  if (!milliseconds || *milliseconds > kLastUnixMs) return std::string(kStatisticsNotRecorded);
  const core::Timestamp at{static_cast<std::int64_t>(*milliseconds / 1000), 0};
  return fmt::format("{}.{:03}", format_berlin(at, "%d.%m.%Y %H:%M:%S"), *milliseconds % 1000);
}

// Needs both ends in the right order. Samples 480000 to 720000 read "10.000–15.000 s"; equal ends
// are accepted as a segment of no length.
std::string segment_position_text(const Segment& segment) {
  if (!segment.source_start_sample || !segment.source_end_sample ||
      *segment.source_end_sample < *segment.source_start_sample) {
    return std::string(kStatisticsNotRecorded);
  }
  const auto seconds = [](std::uint64_t sample) {
    return static_cast<double>(sample) / static_cast<double>(kSamplesPerSecond);
  };
  return fmt::format("{:.3f}–{:.3f} s", seconds(*segment.source_start_sample), seconds(*segment.source_end_sample));
}

// Unlike stage_label, an unknown status is replaced by a fixed text and not passed through. The
// result is thus a view of a literal and stays valid without the argument.
std::string_view segment_status_label(std::string_view status) {
  if (status == "started") return "Begonnen";
  if (status == "connected") return "Verbunden";
  if (status == "completed") return "Abgeschlossen";
  if (status == "incomplete") return "Unvollständig";
  if (status == "unsupported") return "Nicht unterstützt";
  if (status == "failed_or_cancelled") return "Fehlgeschlagen / abgebrochen";
  return "Unbekannter Status";
}

// Used for both the picker's entries and its closed field, so the chosen line looks the same in
// each.
std::string segment_summary_line(const Segment& segment) {
  return fmt::format("{} · {} · {}", segment.language, segment_position_text(segment), segment.utterance_id);
}

// The source id is not part of the key, so segments that differ only in their source count as
// duplicates.
SegmentKey segment_key(const Segment& segment) {
  return SegmentKey{segment.event_id, segment.channel_id, segment.utterance_id};
}

// The nine cells follow kCalls; a usage entry without a voice shows a dash there.
StatRows stats_ai_call_rows(std::span<const protocol::Usage> usage) {
  StatRows rows;
  rows.reserve(usage.size());
  for (const auto& u : usage) {
    rows.push_back({u.title, std::string(stage_label(u.stage)), u.model, u.language, u.voice.value_or("—"),
                    count(u.calls), count(u.connections), count(u.retries), count(u.pending_or_failed)});
  }
  return rows;
}

StatRows stats_ai_token_rows(std::span<const protocol::Usage> usage) {
  StatRows rows;
  rows.reserve(usage.size());
  for (const auto& u : usage) {
    // One counter covers input and output tokens, while cached tokens have their own. Input can
    // therefore be complete while the cache figure is marked, or the reverse.
    const bool missing = u.missing_usage > 0;
    rows.push_back({u.title, u.model, u.language, format_marked_count(u.input_tokens, missing),
                    format_marked_count(u.output_tokens, missing),
                    format_marked_count(u.cached_input_tokens, u.missing_cache_usage > 0), count(u.missing_usage),
                    count(u.missing_cache_usage)});
  }
  return rows;
}

StatRows stats_ai_audio_rows(std::span<const protocol::Usage> usage) {
  StatRows rows;
  rows.reserve(usage.size());
  for (const auto& u : usage) {
    rows.push_back({u.title, u.model, u.language, audio_minutes(u.source_audio_minutes),
                    audio_minutes(u.provider_audio_minutes), audio_minutes(u.uncertain_audio_minutes),
                    audio_minutes(u.generated_audio_minutes), count(u.submitted_characters)});
  }
  return rows;
}

// Each latency entry becomes six rows, one per measured interval, with the language, channel and
// missing count repeated in each. A distribution without measurements keeps its row, with its
// count and "not recorded" in the four time cells.
StatRows stats_ai_latency_rows(std::span<const protocol::Latency> latency) {
  StatRows rows;
  rows.reserve(latency.size() * 6);
  for (const auto& l : latency) {
    // Pointers avoid copying the distributions; they stay valid because l refers to an element of
    // the caller's span.
    const std::array<std::pair<std::string_view, const protocol::Distribution*>, 6> measurements = {{
        {"Übersetzung ab Beginn", &l.translation_from_start},
        {"Übersetzung ab Ende", &l.translation_from_end},
        {"Audio bereit ab Beginn", &l.audio_ready_from_start},
        {"Audio bereit ab Ende", &l.audio_ready_from_end},
        {"Native Übergabe ab Beginn", &l.native_handoff_from_start},
        {"Native Übergabe ab Ende", &l.native_handoff_from_end},
    }};
    for (const auto& [label, d] : measurements) {
      rows.push_back({l.language, l.channel_id.to_string(), std::string(label), count(d->count),
                      format_ms_as_seconds(d->mean_ms), format_ms_as_seconds(d->p50_ms),
                      format_ms_as_seconds(d->p95_ms), format_ms_as_seconds(d->max_ms),
                      count(l.missing_arrival_or_handoff)});
    }
  }
  return rows;
}

StatRows stats_segment_rows(std::span<const Segment> page) {
  StatRows rows;
  rows.reserve(page.size());
  for (const auto& s : page) {
    rows.push_back({s.language, segment_position_text(s), std::string(segment_status_label(s.status)),
                    s.utterance_id.to_string()});
  }
  return rows;
}

// Gives five rows in processing order even when nothing was measured. The first two are the
// reference points for the offsets and so have none of their own. The offsets are the reported
// ones and are not calculated from the absolute times beside them.
StatRows segment_step_rows(const Segment& s) {
  const std::string none(kStatisticsNotRecorded);
  return {
      {"Originalbeginn empfangen", format_unix_ms(s.source_received_unix_ms), none, none},
      {"Originalende empfangen", format_unix_ms(s.source_end_received_unix_ms), none, none},
      {"Übersetzung bereit", format_unix_ms(s.translation_ready_unix_ms), format_ms_offset(s.translation_from_start_ms),
       format_ms_offset(s.translation_from_end_ms)},
      {"Sprachclip bereit", format_unix_ms(s.audio_ready_unix_ms), format_ms_offset(s.audio_from_start_ms),
       format_ms_offset(s.audio_from_end_ms)},
      {"Erste native Medienübergabe", format_unix_ms(s.native_handoff_unix_ms),
       format_ms_offset(s.native_handoff_from_start_ms), format_ms_offset(s.native_handoff_from_end_ms)},
  };
}

// Division rounded up: one segment more than a full page makes two pages, and an empty list makes
// zero. Callers must handle that zero before computing pages - 1.
std::uint64_t segment_page_count(std::size_t segments) {
  return (static_cast<std::uint64_t>(segments) + kSegmentPageSize - 1) / kSegmentPageSize;
}

// Rebuilds the list only when another report arrives, so calling it on each draw is cheap. Entries
// that cannot be read, are not usable or share their key are dropped and counted in left_out.
void refresh_segment_list(SegmentListState& state, const std::shared_ptr<const protocol::Report>& report) {
  // Two pointers belong to the same report if neither is ordered before the other by owner. The
  // weak source keeps its control block alive, so a new report cannot be mistaken for an old one
  // that happened to have the same address. The built flag separates an untouched state from one
  // built for a null report.
  const bool same = state.built && !state.source.owner_before(report) && !report.owner_before(state.source) &&
                    !state.source.expired() == static_cast<bool>(report);
  if (same) return;
  // Also resets the page and the selection, which would otherwise point into the previous report's
  // list.
  state = SegmentListState{};
  state.source = report;
  state.built = true;
  if (!report || !report->ai) return;
  const auto& raw = report->ai->segments;
  std::vector<Segment> read;
  // Entries past the limit are not parsed at all, but they still appear in left_out.
  const std::size_t limit = std::min(raw.size(), kSegmentReadLimit);
  read.reserve(limit);
  for (std::size_t i = 0; i < limit; ++i) {
    auto segment = protocol::read_segment(raw[i]);
    if (segment && usable(*segment)) read.push_back(std::move(*segment));
  }
  // A key that occurs twice names no segment for sure: all of its segments go.
  std::map<SegmentKey, std::size_t, decltype(&key_less)> seen(&key_less);
  for (const Segment& s : read) ++seen[segment_key(s)];
  // Runs after the counting is complete, because a first occurrence cannot tell that a second one
  // follows. The key is taken before the segment is moved from.
  for (Segment& s : read) {
    if (seen[segment_key(s)] == 1) state.segments.push_back(std::move(s));
  }
  std::sort(state.segments.begin(), state.segments.end(), segment_less);
  // Covers all reasons at once: of 10 raw entries with one unreadable and two sharing a key, 7 are
  // kept and 3 are left out.
  state.left_out = raw.size() - state.segments.size();
}

void statistics_ai_tab(const protocol::Report& report) {
  if (!report.ai) {
    ui::help_text("KI-Verbrauch und Latenzen wurden von diesem Server nicht erfasst.");
    return;
  }
  const protocol::Ai& ai = *report.ai;
  ui::help_text(
      "KI-Verbrauch gilt für die gesamten ausgewählten Übertragungen. Sprach-/Kanalfilter teilen "
      "gemeinsam genutzte Spracherkennung nicht auf. Rechnungskosten sind nicht erfasst.");
  ui::help_text(fmt::format("Zeitbasis: {} · Ausgabebasis: {} · Umfang: {}",
                            label_or_sent(ai.time_basis, "worker_input_arrival", "Empfang des Originalaudios"),
                            label_or_sent(ai.output_basis, "native_media_handoff", "Übergabe an den Medienserver"),
                            label_or_sent(ai.scope, "whole_broadcast", "Ganze Übertragungen")));
  // Either sign is enough, so the notice can appear with a run count of 0.
  if (ai.incomplete || ai.unsupported_runs > 0) {
    ui::help_text(fmt::format("Messdaten unvollständig · Nicht unterstützte Läufe: {}", ai.unsupported_runs));
  }
  if (!ai.listener_audibility_measured) {
    ui::help_text(
        "Die Hörbarkeit beim Zuhörer wurde nicht gemessen. Die native Übergabe bezeichnet die Ausgabe an "
        "den Medienserver.");
  }
  // The headers of the four tables must keep the cell order of their row builders above; a
  // mismatch would compile and silently mislabel the values.
  static const std::array<std::string, 9> kCalls = {"Übertragung", "Stufe",       "Modell",
                                                    "Sprache",          "Stimme",      "Aufrufe",
                                                    "Verbindungen",     "Wiederholungen", "Offen/Fehler"};
  static const std::array<std::string, 8> kTokens = {"Übertragung", "Modell", "Sprache", "Eingabe",
                                                     "Ausgabe", "Cache", "Fehlende Nutzung", "Fehlender Cache"};
  static const std::array<std::string, 8> kAudio = {"Übertragung", "Modell",       "Sprache",     "Quelle min",
                                                    "Anbieter min",     "Unsicher min", "Ausgabe min", "Zeichen"};
  static const std::array<std::string, 9> kLatency = {"Sprache", "Kanal",  "Messung", "Anzahl", "Mittel",
                                                      "Median",  "P95",    "Maximum", "Fehlende Zeitbasis/Übergabe"};
  statistics_section_heading("Aufrufe je Modell");
  stats_table("stats-ai-calls", headers(kCalls), stats_ai_call_rows(ai.usage));
  statistics_section_heading("Tokens");
  ui::help_text(
      "Bei fehlenden Nutzungsdaten zeigt die Summe nur die erfassten Werte und ist als unvollständig "
      "gekennzeichnet.");
  stats_table("stats-ai-tokens", headers(kTokens), stats_ai_token_rows(ai.usage));
  statistics_section_heading("Audiozeiten und Textmenge");
  stats_table("stats-ai-audio", headers(kAudio), stats_ai_audio_rows(ai.usage));
  statistics_section_heading("Latenzen");
  ui::help_text("Ab Beginn/Ende des Originalabschnitts · Messung am Worker-Eingang, keine Endgeräteverzögerung.");
  stats_table("stats-ai-latency", headers(kLatency), stats_ai_latency_rows(ai.latency));
}

void segment_list_view(SegmentListState& state, const std::shared_ptr<const protocol::Report>& report) {
  refresh_segment_list(state, report);
  statistics_section_heading("Einzelne KI-Abschnitte");
  ui::help_text(
      "Numerische Messungen ohne Original- oder Übersetzungstext. Quellpositionen beruhen auf 48-kHz-Samples; "
      "absolute Zeiten auf Europe/Berlin. Die Medienübergabe belegt keine hörbare Ausgabe am "
      "Zuhörergerät.");
  // Stands before the empty check, so a list whose entries were all dropped still says why it is
  // empty.
  if (state.left_out > 0) {
    ui::help_text(fmt::format("{} ungültige, mehrdeutige oder nicht darstellbare Einträge ausgelassen.",
                              state.left_out));
  }
  if (state.segments.empty()) {
    ui::help_text("Keine darstellbaren Abschnittsmessungen vorhanden.");
    return;
  }
  const std::uint64_t pages = segment_page_count(state.segments.size());
  // The list is not empty here, so pages is at least 1 and the subtraction cannot wrap.
  if (state.page >= pages) state.page = pages - 1;
  segment_pager(state.segments.size(), state.page, pages);

  // Computed after the pager, which may just have changed the page. A page below the count keeps
  // first inside the list, and the last page may be shorter than the others.
  const std::size_t first = static_cast<std::size_t>(state.page) * kSegmentPageSize;
  const std::size_t end = std::min(first + kSegmentPageSize, state.segments.size());
  const std::span<const Segment> page(state.segments.data() + first, end - first);
  const Segment* selected = find_selected(state);
  // The closed field can name a segment from another page, since the lookup covers the whole list.
  const std::string shown = selected ? segment_summary_line(*selected) : std::string("Abschnitt auswählen …");
  // The callback captures locals by reference, so it must not be kept beyond this call.
  const ui::Response picker = ui::select_field("statistics-segment", "KI-Abschnitt", shown, 100000.0F,
                                               ui::mirelo::kFieldHeight, ui::mirelo::text_size::kBody,
                                               [&] { segment_picker_entries(state, page); });
  if (picker.hovered) ImGui::SetTooltip("KI-Abschnitt");
  static const std::array<std::string, 4> kColumns = {"Sprache", "Quellposition", "Status", "Abschnitt"};
  stats_table("stats-segments", headers(kColumns), stats_segment_rows(page));

  // Looked up again because the picker may have changed the selection in this frame; the pointer
  // from above would still show the earlier segment.
  selected = find_selected(state);
  if (selected != nullptr) {
    statistics_section_heading("Ausgewählter Abschnitt");
    segment_detail_ui(*selected);
  }
}

// Draws one segment: its ids in a drop-down, its position and status, the table of steps, and the
// delays as bars.
void segment_detail_ui(const Segment& segment) {
  ui::help_text(fmt::format("Sprache: {} · Abschnitt: {}", segment.language, segment.utterance_id));
  static const std::array<std::string, 2> kIdColumns = {"Zuordnung", "Kennung"};
  const ui::Response identities = ui::select_field(
      "statistics-segment-identities", "Technische Kennungen", "Kennungen anzeigen", 220.0F, ui::mirelo::kFieldHeight,
      ui::mirelo::text_size::kBody, [&] {
        const StatRows rows = {{"Quelle", segment.source_id.to_string()},
                               {"Übertragung", segment.event_id.to_string()},
                               {"Kanal", segment.channel_id.to_string()},
                               {"Abschnitt", segment.utterance_id.to_string()}};
        stats_table("stats-segment-identities", headers(kIdColumns), rows);
      });
  if (identities.hovered) ImGui::SetTooltip("Technische Kennungen");
  ui::label_owned(fmt::format("Quellposition: {} · {}", segment_position_text(segment),
                              segment_status_label(segment.status)),
                  ui::mirelo::text_size::kBody, palette::kText);
  static const std::array<std::string, 4> kStepColumns = {"Schritt", "Absolute Zeit", "Ab Originalbeginn",
                                                          "Ab Originalende"};
  // A named local, so the rows outlast the data_table call that refers to them.
  const StatRows steps = segment_step_rows(segment);
  ui::data_table(ui::DataTable{.id = "stats-segment-times",
                               .headers = headers(kStepColumns),
                               .rows = steps,
                               .empty_text = kStatisticsEmptyTable});
  ui::help_text(
      "Verzögerungen stammen aus den gemeldeten monotonen Messungen. Fehlende Werte werden nicht aus Wanduhren "
      "oder anderen Zeitpunkten berechnet.");
  // A missing delay stays an empty optional, so the chart can tell it from a bar of length zero.
  // 2300 ms gives the value 2.3 with the text "2.300 s".
  const auto bar = [](std::string label, std::optional<std::uint64_t> ms) {
    std::optional<double> seconds;
    if (ms) seconds = static_cast<double>(*ms) / 1000.0;
    return ui::BarRow{seconds, std::move(label), format_ms_offset(ms)};
  };
  // Only the delays from the end of the original are charted; those from its start include the
  // speaking time and would not compare between segments of different length.
  const std::array<ui::BarRow, 3> bars = {
      bar("Übersetzung ab Originalende", segment.translation_from_end_ms),
      bar("Sprachclip ab Originalende", segment.audio_from_end_ms),
      bar("Medienübergabe ab Originalende", segment.native_handoff_from_end_ms),
  };
  (void)ui::bar_chart(ui::BarChart{.selected = std::nullopt,
                                   .id = "statistics-segment-latency",
                                   .rows = bars,
                                   .empty_text = "Keine Verzögerungen erfasst."});
}

}  // namespace quarn::app
