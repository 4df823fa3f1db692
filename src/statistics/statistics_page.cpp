/*
 * Draws the statistics workspace with ImGui and turns its buttons into commands for the caller.
 * The widgets write straight into the StatisticsWorkspace, while the RuntimeSnapshot is only read.
 * statistics_page_view compares the two and decides which body, texts and buttons the frame may
 * show; the drawing code follows that answer. Loading and exporting do not happen here: a click
 * returns a command::Statistics built from the workspace. The period row has to run before the
 * view is worked out, and the filter row needs the finished view.
 */
#include "quarn/app/statistics/statistics_page.hpp"

#include <imgui.h>

#include <cfloat>
#include <string>

#include <fmt/format.h>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/statistics/report_view.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
namespace text_size = ui::mirelo::text_size;
using core::Uuid;
using ui::mirelo::pt;

// In points, so drawing code passes it through pt() first. Labels and select fields share it,
// which keeps them level on one line.
constexpr float kRowHeight = 36.0F;

// A row of a select's list; outside texts are drawn as text, never used as an id.
bool option_row(std::size_t index, std::string_view text, bool selected) { return ui::text_row(index, text, selected); }

// A short label beside 36-point fields, centred on their height.
void field_label(std::string_view text) {
  // Measure with the same font and size that draw the text, or the centring is off.
  ImFont* font = ui::mirelo::kit_font(text_size::kBody);
  const float size = font->FontSize;
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  // Read before Dummy, which moves the cursor on. Drawing through the draw list takes no layout
  // space, so Dummy reserves it: text width by full row height. With a scale of 1, text 16 high
  // starts (36 - 16) / 2 = 10 below the top.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(extent.x, pt(kRowHeight)));
  ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(at.x, at.y + (pt(kRowHeight) - extent.y) * 0.5F),
                                      palette::kText, text.data(), text.data() + text.size());
}

// Starts the next item on this line when `width` points still fit, else on a new line.
void next_in_row(float width) {
  // SameLine comes first because the space left on the current line can only be measured once the
  // cursor is back on it.
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < pt(width)) ImGui::NewLine();
}

// The first eight characters are enough to tell entries with equal titles apart in a list; not
// meant as a key.
std::string short_id(const Uuid& id) { return id.to_string().substr(0, 8); }

// Borrowed from the snapshot and null while no report is held; do not keep it beyond the snapshot.
const protocol::Report* loaded_report(const RuntimeSnapshot& snapshot) { return snapshot.statistics.report.get(); }

void period_row(StatisticsWorkspace& workspace, const core::Date& today) {
  // An index outside the label table is shown as the custom period instead of reading past the
  // end.
  const std::string_view shown = workspace.preset < kStatisticsPresetLabels.size()
                                     ? kStatisticsPresetLabels[workspace.preset]
                                     : kStatisticsPresetLabels[kStatisticsPresetCustom];
  ui::select_field("statistics-period", "Zeitraum", shown, 170.0F, kRowHeight, text_size::kBody, [&] {
    for (std::size_t i = 0; i < kStatisticsPresetLabels.size(); ++i) {
      if (option_row(i, kStatisticsPresetLabels[i], i == workspace.preset)) {
        // Choosing a preset again rewrites its dates for today; "Individuell" keeps them.
        apply_statistics_preset(workspace, i, today);
        ImGui::CloseCurrentPopup();
      }
    }
  });
  // Asks for label and field together, so that a label is not left at the end of a line with its
  // field on the next.
  next_in_row(30.0F + 126.0F);
  field_label("Von");
  ImGui::SameLine();
  // Typing only stores text and switches to the custom preset; parsing waits until a query is
  // built, so half-typed dates are allowed here.
  if (ui::text_input(workspace.from_text, "Datum von · JJJJ-MM-TT", 126.0F, 10).changed) {
    workspace.preset = kStatisticsPresetCustom;
  }
  next_in_row(30.0F + 126.0F);
  field_label("Bis");
  ImGui::SameLine();
  if (ui::text_input(workspace.to_text, "Datum bis · einschließlich", 126.0F, 10).changed) {
    workspace.preset = kStatisticsPresetCustom;
  }
}

void space_options(StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  // Broadcast and channel belong to the old event space, so a real change clears both. Picking the
  // current entry again keeps them.
  const auto choose = [&](std::optional<Uuid> id) {
    if (id != workspace.event_space_id) {
      workspace.event_space_id = id;
      workspace.broadcast_id.reset();
      workspace.channel_id.reset();
      ImGui::CloseCurrentPopup();
    }
  };
  if (option_row(0, "Alle Veranstaltungen", !workspace.event_space_id)) choose(std::nullopt);
  if (!snapshot.event_spaces) return;
  // Index 0 belongs to the "all" row. Rows are told apart by index, so two spaces with the same
  // title do not clash.
  std::size_t index = 1;
  for (const protocol::EventSpace& space : *snapshot.event_spaces) {
    if (option_row(index++, space.title, workspace.event_space_id == space.id)) choose(space.id);
  }
}

// Offers the broadcasts named in the loaded report. A new choice clears the channel, which sits
// below the broadcast, and leaves the event space alone.
void broadcast_options(StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  const auto choose = [&](std::optional<Uuid> id) {
    if (id != workspace.broadcast_id) {
      workspace.broadcast_id = id;
      workspace.channel_id.reset();
      ImGui::CloseCurrentPopup();
    }
  };
  if (option_row(0, "Alle Übertragungen", !workspace.broadcast_id)) choose(std::nullopt);
  // Also guarantees that the report pointer used below is not null. Without a matching report only
  // the "all" row is offered.
  if (!statistics_report_matches_space(workspace, snapshot)) return;
  std::size_t index = 1;
  for (const protocol::Broadcast& b : loaded_report(snapshot)->broadcasts) {
    const std::string text = fmt::format("{} · {}", b.title, short_id(b.event_id));
    if (option_row(index++, text, workspace.broadcast_id == b.event_id)) choose(b.event_id);
  }
}

// The channel is the narrowest of the three nested filters, so choosing one has nothing further to
// clear.
void channel_options(StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (option_row(0, "Alle Kanäle", !workspace.channel_id)) {
    workspace.channel_id.reset();
    ImGui::CloseCurrentPopup();
  }
  if (!statistics_report_matches_space(workspace, snapshot)) return;
  std::size_t index = 1;
  for (const protocol::Channel& c : loaded_report(snapshot)->channels) {
    // Skipped before index is raised, so the visible rows stay numbered without gaps. With no
    // broadcast chosen, the channels of the whole report are listed.
    if (workspace.broadcast_id && c.event_id != *workspace.broadcast_id) continue;
    const std::string text = fmt::format("{} · {}", c.label, c.title);
    if (option_row(index++, text, workspace.channel_id == c.channel_id)) {
      workspace.channel_id = c.channel_id;
      ImGui::CloseCurrentPopup();
    }
  }
}

// Language does not depend on the event space, so any loaded report will do and a change of space
// leaves the choice in place.
void language_options(StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (option_row(0, "Alle Sprachen", !workspace.language)) {
    workspace.language.reset();
    ImGui::CloseCurrentPopup();
  }
  const protocol::Report* report = loaded_report(snapshot);
  if (report == nullptr) return;
  std::size_t index = 1;
  for (const protocol::Facet& f : report->facets) {
    // Facets of other kinds share this list. The label is shown, but the key is what goes into the
    // filter.
    if (f.kind != "language") continue;
    if (option_row(index++, f.label, workspace.language == f.key)) {
      workspace.language = f.key;
      ImGui::CloseCurrentPopup();
    }
  }
}

// The filter row; the refresh button's command, if it was clicked.
std::optional<command::Statistics> filter_row(StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                              const StatisticsPageView& view) {
  ui::select_field("statistics-space", "Veranstaltung", statistics_space_text(workspace, snapshot), 200.0F, kRowHeight,
                   text_size::kBody, [&] { space_options(workspace, snapshot); });
  // For the select fields, the width given to next_in_row repeats the field's own width; change
  // both together or the wrapping no longer fits.
  next_in_row(200.0F);
  ui::select_field("statistics-broadcast", "Übertragung", statistics_broadcast_text(workspace, snapshot), 200.0F,
                   kRowHeight, text_size::kBody, [&] { broadcast_options(workspace, snapshot); });
  next_in_row(160.0F);
  ui::select_field("statistics-channel", "Sprachkanal", statistics_channel_text(workspace, snapshot), 160.0F,
                   kRowHeight, text_size::kBody, [&] { channel_options(workspace, snapshot); });
  next_in_row(140.0F);
  ui::select_field("statistics-language", "Sprache", workspace.language.value_or("Alle Sprachen"), 140.0F, kRowHeight,
                   text_size::kBody, [&] { language_options(workspace, snapshot); });
  next_in_row(130.0F);
  std::optional<command::Statistics> command;
  if (ui::action_button(view.refresh_label, ui::ButtonTone::Dark, view.refresh_enabled).clicked &&
      view.refresh_enabled) {
    // Built from the workspace as it is now, so a filter picked earlier in this frame is included.
    // If no valid query results, the command stays empty.
    if (auto load = statistics_load_command(workspace)) command = std::move(*load);
  }
  return command;
}

}  // namespace

// Compares the event space alone: a change of dates or language keeps the broadcast and channel
// lists usable. Two empty spaces count as equal, meaning a report over all of them. True implies
// that a report is present.
bool statistics_report_matches_space(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  const StatisticsState& state = snapshot.statistics;
  return state.report && state.query && state.query->event_space_id == workspace.event_space_id;
}

std::string statistics_space_text(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (workspace.event_space_id && snapshot.event_spaces) {
    for (const protocol::EventSpace& space : *snapshot.event_spaces) {
      if (space.id == *workspace.event_space_id) return space.title;
    }
  }
  return "Alle Veranstaltungen";
}

// Looks the title up in whichever report is loaded. A chosen id that is not found there gets a
// neutral text, so the field does not claim that all broadcasts are selected.
std::string statistics_broadcast_text(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (!workspace.broadcast_id) return "Alle Übertragungen";
  if (const protocol::Report* report = loaded_report(snapshot)) {
    for (const protocol::Broadcast& b : report->broadcasts) {
      if (b.event_id == *workspace.broadcast_id) return b.title;
    }
  }
  return "Ausgewählte Übertragung";
}

// Same fallback as for broadcasts. The closed field shows the label alone; the list rows add the
// title.
std::string statistics_channel_text(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (!workspace.channel_id) return "Alle Kanäle";
  if (const protocol::Report* report = loaded_report(snapshot)) {
    for (const protocol::Channel& c : report->channels) {
      if (c.channel_id == *workspace.channel_id) return c.label;
    }
  }
  return "Ausgewählter Kanal";
}

// Derives the page from workspace and snapshot without changing either. The order of checks
// decides: unusable dates first, then a selection that differs from the loaded one, then loading,
// errors and finally the report.
StatisticsPageView statistics_page_view(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  using Body = StatisticsPageView::Body;
  const StatisticsState& state = snapshot.statistics;
  StatisticsPageView view;
  const auto query = statistics_query_from_workspace(workspace);
  // Loading by itself changes only the label; the button is blocked by a busy runtime, a running
  // export or an invalid query.
  view.refresh_enabled = !snapshot.busy && !state.exporting && query.has_value();
  view.refresh_label = state.loading ? "Wird geladen …" : "Aktualisieren";
  if (!query) {
    view.body = Body::DateMessage;
    view.text = std::string(kStatisticsDateMessage);
    return view;
  }
  // Nothing of a report for another selection is shown.
  if (!state.scope || *state.scope != workspace.scope || !state.query || *state.query != *query) {
    // Also reached before the first load, when the state holds no scope or query to compare with.
    view.body = Body::FilterChanged;
    view.text = std::string(kStatisticsFilterChanged);
    return view;
  }
  view.show_export = true;
  view.export_label = state.exporting ? "Export läuft …" : "CSV exportieren";
  // From here on the state's query equals the workspace's, so an export covers the same selection
  // as the report on screen.
  view.export_enabled = !state.exporting && !snapshot.busy && !state.loading && state.report;
  if (state.export_path) view.saved_line = fmt::format("Gespeichert: {}", *state.export_path);
  // Checked before error and report, so a reload hides what the previous load left behind.
  if (state.loading) {
    view.body = Body::Loading;
    view.text = "Statistik wird im Hintergrund geladen. Die Audioverarbeitung läuft unabhängig weiter.";
  } else if (state.error == core::ErrorKind::NotFound) {
    view.body = Body::NotProvided;
    view.text = "Dieser Server stellt die Statistik noch nicht bereit.";
  } else if (!state.error && state.report) {
    view.body = Body::Report;
  } else if (!state.error) {
    // The query matches and nothing failed or is running, yet there is no report.
    view.body = Body::NothingLoaded;
    view.text = "Noch keine Statistik geladen.";
  } else {
    view.body = Body::Error;
    view.text = std::string(core::error_kind_message(*state.error));
  }
  return view;
}

std::optional<command::Statistics> statistics_workspace_ui(StatisticsWorkspace& workspace,
                                                           const RuntimeSnapshot& snapshot,
                                                           const core::Timestamp& now) {
  // A workspace belongs to the session it was opened in; under another one nothing is drawn and no
  // command is returned.
  if (!session_scope_matches(workspace.scope, snapshot)) return std::nullopt;
  ui::label_str("Statistik", text_size::kHeading, palette::kText);
  ui::help_text("Hörsitzungen und Hörzeit · Tagesgrenzen: Europe/Berlin");
  period_row(workspace, statistics_local_date(now));
  // Worked out after the period row, so a date typed in this frame counts at once.
  const StatisticsPageView view = statistics_page_view(workspace, snapshot);
  std::optional<command::Statistics> command = filter_row(workspace, snapshot, view);
  if (view.show_export) {
    if (ui::action_button(view.export_label, ui::ButtonTone::Frameless, view.export_enabled).clicked &&
        view.export_enabled) {
      // An export is an ordinary load command with export_csv set. It replaces a refresh command
      // from the same frame, as one command at most is returned.
      if (auto load = statistics_load_command(workspace)) {
        load->export_csv = true;
        command = std::move(*load);
      }
    }
    if (view.saved_line) ui::help_text(*view.saved_line);
  }
  // This body is chosen only when the snapshot holds a report, so the pointer passed on is not
  // null. The other bodies each bring their text.
  if (view.body == StatisticsPageView::Body::Report) {
    statistics_report_body(workspace, snapshot.statistics.report);
  } else {
    ui::help_text(view.text);
  }
  return command;
}

}  // namespace quarn::app
