/*
 * Draws the glossary desk page for one frame, plus a small picker that binds a glossary to a
 * route. The page first takes in any finished server result, then draws header, tabs, draft body
 * and save bar, which share one per-frame record. Edits go straight into the draft held by the
 * desk, while anything that needs the server is noted as an action and turned into a command once
 * drawing is over. Server data is read from the snapshot and is not changed here. Pop-ups are only
 * requested, by filling their slots in the desk.
 */
#include "quarn/app/glossaries/glossary_desk_page.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "glossary_widgets.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/protocol/glossary_rules.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
namespace gw = glossary_widgets;
using ui::mirelo::pt;

constexpr float kNameWidth = 260.0F;
constexpr float kLanguageWidth = 64.0F;
constexpr float kSearchWidth = 320.0F;
constexpr std::size_t kNameChars = 200;
constexpr std::size_t kLanguageChars = 16;
constexpr std::size_t kSearchChars = 200;
constexpr float kSaveBarReserve = 62.0F;
constexpr float kMinDeskHeight = 120.0F;

// What the page computes once per frame.
struct Frame {
  // Taken once at the start of the frame, so all parts agree on whether the controls are usable.
  bool idle = false;
  // Also taken before drawing: a keystroke in the draft fields locks the header and the tabs from
  // the next frame on.
  bool unsaved = false;
  // One slot for the whole page: a later part overwrites an earlier one, so a frame yields at most
  // one command.
  std::optional<GlossaryAction> action;
};

void header_row(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, Frame& f) {
  gw::heading("Glossare", ui::mirelo::text_size::kHeading);
  // New, reload and tab changes would replace or outdate the draft, so they stay locked until the
  // edits are saved or discarded.
  const bool free = f.idle && !f.unsaved;
  const auto& policy = snapshot.glossary_desk.policy;
  if (ui::action_button("···", ui::ButtonTone::Frameless, true).clicked) {
    ImGui::OpenPopup("glossary-desk-menu");
  }
  if (ImGui::BeginPopup("glossary-desk-menu")) {
    // The editor is seeded from the policy, so the entry needs a loaded one; testing enabled again
    // after the click also covers the dereference below.
    const bool enabled = free && policy.has_value();
    if (ImGui::MenuItem("Kontextgrenze …", nullptr, false, enabled) && enabled) {
      desk.limit_editor = GlossaryLimitSlot{ui::new_glossary_limit_editor(policy->context_characters), std::nullopt};
      ImGui::CloseCurrentPopup();
    }
    ui::record_last_item(ui::WidgetRole::Button, "Kontextgrenze …");
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (gw::button("+ Neues Glossar", free)) {
    desk.draft = new_glossary_draft();
    desk.search.clear();
  }
  ImGui::SameLine();
  if (gw::button("Aktualisieren", free)) f.action = glossary_action::Load{};
  gw::note("Begriffe und bevorzugte Übersetzungen für die Sprachkanäle deiner Organisation.");
  ImGui::Dummy(ImVec2(0.0F, pt(12.0F)));
}

void tab_strip(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, Frame& f) {
  const auto& list = snapshot.glossary_desk.glossaries;
  const float height = ui::mirelo::kFieldHeight + ImGui::GetStyle().ScrollbarSize;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  if (ImGui::BeginChild("glossary-tabs", ImVec2(0.0F, pt(height)), false, ImGuiWindowFlags_HorizontalScrollbar)) {
    const bool enabled = f.idle && !f.unsaved;
    if (list) {
      // Ids come from the index because two glossaries may carry the same name.
      for (std::size_t i = 0; i < list->size(); ++i) {
        const protocol::GlossarySummary& summary = (*list)[i];
        ImGui::PushID(static_cast<int>(i));
        if (i > 0) ImGui::SameLine();
        // A draft without an id equals no summary, so no tab is highlighted for a glossary that
        // was never saved.
        const bool selected = desk.draft && desk.draft->id == summary.id;
        if (gw::text_selectable(summary.name, selected, enabled, pt(ui::mirelo::kFieldHeight))) {
          // Only queues the request; the draft shown stays as it is during this frame. Clicking
          // the selected tab queues the same request again.
          f.action = glossary_action::Open{summary.id};
          desk.search.clear();
        }
        ImGui::PopID();
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// False when the draft was dropped ("Änderungen verwerfen" with nothing loaded).
bool draft_header(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, const Frame& f) {
  GlossaryDraft& draft = *desk.draft;
  if (!f.idle) ImGui::BeginDisabled();
  gw::text("Name", ui::mirelo::text_size::kCaption, palette::kMuted);
  ImGui::SameLine();
  ui::text_input(draft.name, "Name", kNameWidth, kNameChars);
  ImGui::SameLine();
  gw::text("Quellsprache", ui::mirelo::text_size::kCaption, palette::kMuted);
  ImGui::SameLine();
  // The source language can be edited only while the draft has no id. This disabled scope nests
  // inside the one for a busy desk, and each is closed under the same condition that opened it.
  if (draft.id) ImGui::BeginDisabled();
  ui::text_input(draft.source_language, "Quellsprache", kLanguageWidth, kLanguageChars);
  if (draft.id) ImGui::EndDisabled();
  if (draft.id) {
    ImGui::SameLine();
    gw::note(fmt::format("Version {}", draft.version));
  }
  ImGui::Dummy(ImVec2(0.0F, pt(10.0F)));

  // Computed after the two text fields, so a change typed in this frame already counts for the
  // buttons below.
  const bool changed = glossary_draft_changed(draft);
  bool keep = true;
  // A missing index marks a term that is not in the list yet; the term pop-up offers removal only
  // when there is an index.
  if (gw::button("+ Begriff", true)) desk.term_editor = term_editor_from_entry(std::nullopt, protocol::Entry{});
  ImGui::SameLine();
  if (gw::button("Importieren …", true)) desk.import = new_glossary_import();
  ImGui::SameLine();
  if (gw::button("Versionen", draft.id.has_value() && !changed)) desk.history_open = true;
  ImGui::SameLine();
  if (gw::button("Änderungen verwerfen", changed)) {
    // The copy to return to is the glossary currently open in the snapshot, so discarding a new
    // draft leads back to that one if there is one.
    const protocol::Glossary* loaded = snapshot.glossary_desk.open.get();
    if (loaded) {
      desk.draft = glossary_draft_from_glossary(*loaded);
    } else {
      // This ends the life of the object that draft refers to. Nothing below may use the
      // reference, and the false result keeps the caller from dereferencing the empty optional.
      desk.draft.reset();
      keep = false;
    }
  }
  if (!f.idle) ImGui::EndDisabled();
  return keep;
}

// Draws one term with its translations, for example "DE · Haus" for the language key "de". The
// index must be the position in the draft's full list, since the editor later uses it to change or
// erase that entry.
void term_row(GlossaryDesk& desk, std::size_t index, const protocol::Entry& entry, bool enabled) {
  ImGui::PushID(static_cast<int>(index));
  gw::text(entry.source, ui::mirelo::text_size::kBody, palette::kText);
  for (const auto& [language, translation] : entry.targets) {
    ImGui::SameLine();
    gw::note(fmt::format("{} · {}", core::unicode::to_upper(language), translation));
  }
  ImGui::SameLine();
  if (gw::button("Bearbeiten", enabled)) desk.term_editor = term_editor_from_entry(index, entry);
  ui::separator_line();
  ImGui::PopID();
}

void desk_body(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, const Frame& f) {
  const auto& policy = snapshot.glossary_desk.policy;
  if (!desk.draft) {
    gw::note(policy ? "Wähle ein Glossar oder lege ein neues an."
                    : "Glossare werden geladen. Bei einem Fehler kannst du den Abruf erneut starten.");
    return;
  }
  if (!draft_header(desk, snapshot, f)) return;
  ImGui::Dummy(ImVec2(0.0F, pt(12.0F)));
  // A hint, not a label: the field shows "Begriffe durchsuchen" while empty.
  ImGui::SetNextItemWidth(ui::field_width(pt(kSearchWidth), ImGui::GetContentRegionAvail().x));
  {
    const ui::mirelo::FontScope font(ui::mirelo::text_size::kBody);
    ImGui::InputTextWithHint("##glossary-search", "Begriffe durchsuchen", &desk.search);
  }
  ui::record_last_item(ui::WidgetRole::TextField, "Begriffe durchsuchen");

  // The list of this frame: a term pop-up opened below copies its entry.
  const std::vector<protocol::Entry> entries = desk.draft->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Filtering skips rows but keeps their positions: if only entries 2 and 5 match, their buttons
    // still open entries 2 and 5.
    if (glossary_entry_matches(entries[i], desk.search)) term_row(desk, i, entries[i], f.idle);
  }
  // Counts the whole draft, not just the rows that pass the search.
  gw::note(fmt::format("{} Begriffe", entries.size()));
  if (policy) {
    // Usage is worked out from the draft's entries, so unsaved edits show their effect on the
    // limit at once.
    auto usage = protocol::glossary_context_usage(entries, policy->context_characters);
    if (!usage) {
      gw::warning(event_config::fmt_glossary_error(usage.error()));
    } else {
      for (const auto& item : *usage) gw::note(glossary_usage_line(item));
    }
  }
}

void spinner() {
  const float radius = pt(6.0F);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(radius * 2.0F, radius * 2.0F));
  const ImVec2 centre(at.x + radius, at.y + radius);
  // The angle grows by 6 radians a second, about one turn every 1.05 seconds. The arc spans 4.2 of
  // 6.28 radians, which leaves a gap of a third that makes the turning visible.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0F;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.2F, 16);
  draw->PathStroke(palette::kMuted, false, pt(2.0F));
}

void save_bar(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, Frame& f) {
  bool first = true;
  // Joins an item to the previous one except for the first, because the draft part may be missing
  // and the spinner then starts the row.
  const auto same_line = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (desk.draft) {
    const auto& policy = snapshot.glossary_desk.policy;
    // Evaluated anew instead of using the frame's flag, so edits made in the body just above
    // enable saving in the same frame.
    const bool changed = glossary_draft_changed(*desk.draft);
    same_line();
    if (gw::button("Glossar speichern", f.idle && changed && policy.has_value()) && policy) {
      // Building the action can fail; the error then becomes the desk's status text and no command
      // leaves the page.
      auto action = glossary_save_action(*desk.draft, policy->context_characters);
      if (action) {
        f.action = std::move(*action);
      } else {
        desk.status = std::move(action.error());
      }
    }
    same_line();
    gw::note(changed ? "Ungespeicherte Änderungen" : "Gespeichert");
  }
  if (desk.pending) {
    same_line();
    spinner();
    ImGui::SameLine();
    gw::note("Wird geladen / gespeichert …");
  }
}

}  // namespace

// Starts at most one file dialog per import. The receiver is stored before the thread starts, and
// the start result can be ignored: if no thread runs, the sender is destroyed and the next poll
// reports the channel as lost.
void spawn_glossary_file_dialog(GlossaryImportState& import, const GlossaryFileStarter& starter) {
  if (import.file_dialog) return;
  GlossaryFileChannel channel = make_glossary_file_channel();
  import.file_dialog = std::move(channel.receiver);
  import.error.reset();
  (void)start_glossary_file_thread(starter.dialog, std::move(channel.sender), starter.repaint);
}

std::optional<command::Glossary> glossary_desk_ui(GlossaryDesk& desk, const RuntimeSnapshot& snapshot) {
  // Must come first, since the idle and unsaved flags below depend on what a finished result does
  // to the desk.
  poll_glossary_result(desk, snapshot);
  Frame f;
  f.idle = !snapshot.busy && !desk.pending;
  f.unsaved = glossary_desk_has_changes(desk);
  header_row(desk, snapshot, f);
  tab_strip(desk, snapshot, f);
  ui::separator_line();
  // Leaves room for the save bar but never shrinks below the minimum. With unscaled points, 500
  // available gives 438, while 150 gives 120 instead of 88.
  const float height = std::max(ImGui::GetContentRegionAvail().y - pt(kSaveBarReserve), pt(kMinDeskHeight));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  if (ImGui::BeginChild("glossary-desk", ImVec2(0.0F, height))) desk_body(desk, snapshot, f);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (desk.status) gw::warning(*desk.status);
  save_bar(desk, snapshot, f);
  if (!f.action) return std::nullopt;
  return begin_glossary_action(desk, std::move(*f.action));
}

// Edits the choice in place and returns true only if it really changed, so clicking the selected
// row reports nothing. Without a source language, "Kein Glossar" is the only row.
bool route_glossary_picker(std::optional<Uuid>& choice, const std::vector<protocol::GlossarySummary>& list,
                           std::optional<std::string_view> source_language) {
  bool changed = false;
  ImGui::PushID("route-glossary");
  if (gw::text_selectable("Kein Glossar", !choice.has_value(), true) && choice) {
    choice.reset();
    changed = true;
  }
  if (source_language) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const protocol::GlossarySummary& summary = list[i];
      // Languages are compared as exact strings. A choice whose glossary is filtered out is not
      // cleared here; only a click alters it.
      if (summary.source_language != *source_language) continue;
      ImGui::PushID(static_cast<int>(i));
      const bool selected = choice == summary.id;
      if (gw::text_selectable(fmt::format("{} · v{}", summary.name, summary.version), selected, true) &&
          !selected) {
        choice = summary.id;
        changed = true;
      }
      ImGui::PopID();
    }
  }
  ImGui::PopID();
  return changed;
}

}  // namespace quarn::app
