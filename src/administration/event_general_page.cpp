/*
 * Draws form sections for an event with Dear ImGui: name and next appointment, listener
 * recordings, translation preroll, access code and an SRT passphrase. Widgets write straight into
 * the draft they are given as the user edits, and nothing here saves it. The date and time fields
 * are the one derived case: their two texts are merged into a single schedule text that the
 * schedule code can parse.
 */
#include "quarn/app/administration/event_general_page.hpp"

#include <imgui.h>

#include <cmath>
#include <string_view>

#include "quarn/app/administration/event_editor_lists.hpp"
#include "quarn/app/administration/event_schedule.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app::administration {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kTitleLimit = 200.0F;

void section_title(std::string_view title) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::label_str(title, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
}

void section_separator() {
  ImGui::Dummy(ImVec2(0.0F, pt(12.0F)));
  ui::separator_line();
}

void note(std::string_view text) { ui::label_str(text, 11.0F, palette::kMuted); }

void name_field(EventEditorDraft& draft) {
  ui::muted_label("Name");
  ui::text_input(draft.title, "Veranstaltungsname", INFINITY, static_cast<std::size_t>(kTitleLimit));
}

// Uses two columns when the width allows it, otherwise stacks the fields. BeginTable may also
// return false, and the stacked layout then still draws both fields; EndTable belongs only to the
// branch where it returned true.
void name_section(EventEditorDraft& draft, const core::TimeZone& zone) {
  section_title("Veranstaltungsdaten");
  // Dividing by pt(1.0F) turns scaled pixels back into design points, the unit the width check
  // takes.
  const float available = ImGui::GetContentRegionAvail().x / pt(1.0F);
  if (name_columns_side_by_side(available) &&
      ImGui::BeginTable("event-name-columns", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    name_field(draft);
    ImGui::TableNextColumn();
    schedule_fields(draft, zone);
    ImGui::EndTable();
    return;
  }
  name_field(draft);
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  schedule_fields(draft, zone);
}

}  // namespace

// Returns true only in a frame where one of the two texts was edited. Until then schedule_text
// keeps the form it was loaded with; after an edit it is rebuilt from both fields, because either
// one alone does not give an instant.
bool schedule_fields(EventEditorDraft& draft, const core::TimeZone& zone) {
  ui::muted_label("Nächster Termin · optional");
  const bool date_changed = ui::text_input(draft.date_text, "Datum des nächsten Termins", 150.0F, 10).changed;
  ImGui::SameLine();
  const bool time_changed = ui::text_input(draft.time_text, "Uhrzeit des nächsten Termins", 84.0F, 5).changed;
  note("TT.MM.JJJJ · HH:MM · lokale Zeit");
  if (!date_changed && !time_changed) return false;
  draft.schedule_text = schedule_text_from_fields(draft.date_text, draft.time_text, zone);
  return true;
}

// Returns true when another entry was picked and written to seconds; clicking the entry already
// chosen changes nothing.
bool preroll_select(std::uint8_t& seconds) {
  bool changed = false;
  const std::string shown = preroll_closed_text(seconds);
  ui::select_field("preroll", "Vorlauf der Übersetzung", shown, 150.0F, 36.0F, 14.0F, [&] {
    for (const PrerollEntry& entry : preroll_entries()) {
      // The entries share one hidden label, so the pushed seconds value is what keeps their ImGui
      // ids apart.
      ImGui::PushID(entry.seconds);
      const bool selected = entry.seconds == seconds;
      const bool clicked = ImGui::Selectable("##preroll-entry", selected);
      // The "##" label shows no text, so the entry is painted over the selectable by hand and its
      // text is passed separately to the accessibility record.
      ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), palette::kText, entry.text.c_str());
      ui::record_last_item(ui::WidgetRole::Selectable, entry.text, selected);
      ImGui::PopID();
      if (clicked && !selected) {
        seconds = entry.seconds;
        changed = true;
      }
    }
  });
  return changed;
}

void event_general_page(EventEditorDraft& draft, const core::TimeZone& zone) {
  name_section(draft, zone);
  section_separator();
  section_title("Aufnahmen für Zuhörer");
  ui::switch_field(draft.config.listener_archive, "Archiv freigeben", "Abgeschlossene Übertragungen zugänglich machen.");
  ui::checkbox_field(draft.config.listener_downloads, "Downloads erlauben", "Verfügbare Aufnahmen herunterladen.");
  section_separator();
  section_title("Übersetzung");
  ui::muted_label("Vorlauf der Übersetzung");
  ImGui::SameLine();
  preroll_select(draft.config.translation_preroll_seconds);
  section_separator();
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
}

// The code input appears only while a code is required. A draft without an event id also gets the
// hint to save the event first.
void event_access_code_section(EventEditorDraft& draft) {
  section_title("Teilnehmerzugang");
  ui::switch_field(draft.code_required, "Mit Veranstaltungscode", "Teilnehmer benötigen zusätzlich einen Code.");
  if (draft.code_required) {
    ui::muted_label("Neuer Veranstaltungscode");
    ui::password_input(draft.new_code, false, "Neuer Veranstaltungscode", kMaxAccessCodeLength);
    note("1–6 Buchstaben oder Ziffern. Ein vorhandener Code wird nicht angezeigt.");
  }
  note("Der dauerhafte Teilnehmerlink bleibt für kommende Übertragungen derselbe.");
  if (!draft.event_id) note("Zuerst die Veranstaltung speichern; anschließend den Zugang festlegen.");
}

}  // namespace quarn::app::administration

namespace quarn::app::administration {

// The response is kept until after EndDisabled, so the disabled scope is closed before returning
// whether or not the field is editable.
ui::Response srt_passphrase_field(bool editable, core::SecretString& passphrase, bool reveal, std::string_view label) {
  ImGui::BeginDisabled(!editable);
  const ui::Response response = ui::password_input(passphrase, reveal, label, kSrtPassphraseLimit);
  ImGui::EndDisabled();
  return response;
}

}  // namespace quarn::app::administration
