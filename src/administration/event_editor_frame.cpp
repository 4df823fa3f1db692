/*
 * Draws the event editor for one frame and turns clicks into changes of the draft or into a result
 * for the caller. event_editor_page first settles a finished request, then works out whether
 * saving is allowed, draws heading, tabs and page body, and finally handles the footer. It sends
 * nothing itself: a save or the wish to close goes back in EditorPageResult. Activating or
 * deactivating runs apart from this, with the status menu setting state_change and
 * event_state_dialog asking and building the request.
 */
#include "quarn/app/administration/event_editor_frame.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "quarn/app/administration/event_general_page.hpp"
#include "quarn/app/administration/event_signal_pages.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/information/information_editor.hpp"
#include "quarn/ui/information/media_editor.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/tab_strip.hpp"

namespace quarn::app::administration {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kFrameReserve = 110.0F;  // points kept below the scroll area for status and footer
constexpr float kMinScrollHeight = 80.0F;
constexpr float kStatusTextDrop = 7.0F;  // centres the 14-point text on the 32-point menu button

// The strip writes the chosen page straight into the draft. Both tabs of a strip lie in the same
// section, so section needs no update. Sections other than 0 and 4 have no tabs.
void tabs(EventEditorDraft& draft) {
  static constexpr std::array<ui::TabChoice, 2> kEventTabs{
      {{0, "Allgemein"}, {3, "Zugang"}}};
  static constexpr std::array<ui::TabChoice, 2> kInformationTabs{
      {{4, "Kontakt & Hilfe"}, {5, "Hinweisvorlagen"}}};
  if (draft.section == 0) ui::tab_strip("event-tabs", kEventTabs, draft.page);
  if (draft.section == 4) ui::tab_strip("information-tabs", kInformationTabs, draft.page);
}

void general_body(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone) {
  event_general_page(draft, zone);
  // An event that is not listed, such as one not yet saved, has no status to show or change.
  if (const protocol::EventSpace* space = listed_event_space(snapshot, draft.event_id)) {
    event_status_row(draft, space->status == protocol::SpaceStatus::Active);
  }
}

}  // namespace

void event_status_row(EventEditorDraft& draft, bool active) {
  ui::label_str("Veranstaltungsstatus", 11.0F, palette::kMuted);
  // Taken before the button is drawn, so the status text can be placed relative to the top of the
  // row.
  const float top = ImGui::GetCursorPosY();
  if (ui::toolbar_button("···", ui::ButtonTone::Dark).clicked) ImGui::OpenPopup("event-status-menu");
  ImGui::SameLine();
  ImGui::SetCursorPosY(top + pt(kStatusTextDrop));
  ui::label_str(active ? "Aktiv" : "Inaktiv", 14.0F, palette::kText);
  if (ImGui::BeginPopup("event-status-menu")) {
    const std::string_view item = active ? "Deaktivieren …" : "Aktivieren …";
    // Unsaved edits lock the item, matching the condition state_change_confirm_enabled sets for
    // the dialog.
    if (ui::action_button(item, ui::ButtonTone::Frameless, !event_editor_dirty(draft)).clicked) {
      // Only notes the wish. Nothing is sent until event_state_dialog is confirmed, and
      // editor_may_save holds the page locked meanwhile.
      draft.state_change = active ? StateChange::Deactivate : StateChange::Activate;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// Draws the page greyed out when saving is not allowed. Cases must leave through break, not
// return, or EndDisabled is skipped and the ImGui disabled stack stays unbalanced.
void event_editor_page_body(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone,
                            bool may_save) {
  ImGui::BeginDisabled(!may_save);
  switch (editor_page_body(draft.page)) {
    case EditorPageBody::General: general_body(draft, snapshot, zone); break;
    case EditorPageBody::Sources: sources_section(draft); break;
    case EditorPageBody::Channels: channels_section(draft, snapshot); break;
    case EditorPageBody::Access: event_access_code_section(draft); break;
    case EditorPageBody::Contact: {
      // ImGui ties the text being edited to the widget id. A new information revision gives the
      // fields new ids, so they pick up the draft's text instead of keeping an old edit buffer.
      const std::string scope = fmt::format("contact-{}", draft.information.revision);
      ImGui::PushID(scope.c_str());
      ui::contact_details_editor("Hilfe für Zuhörer", draft.config, draft.information);
      ImGui::PopID();
      break;
    }
    case EditorPageBody::NoticeTemplates: {
      const std::size_t count = draft.config.notice_templates.size();
      // Templates may have been removed since the last frame. With 3 left, a selection of 5
      // becomes 2; an empty list gives 0, because count - 1 would wrap around.
      draft.information.selected = count == 0 ? 0 : std::min(draft.information.selected, count - 1);
      ui::notice_template_picker("Hinweisvorlagen", draft.config, draft.information);
      break;
    }
    case EditorPageBody::VideoSources: ui::video_picker(draft.media, draft.config); break;
    case EditorPageBody::NetworkInputs: ui::transport_picker(draft.media, draft.config); break;
  }
  ImGui::EndDisabled();
  const EditorPageBody body = editor_page_body(draft.page);
  // Drawn after EndDisabled and given its own flag, so the confirmations do not inherit the greyed
  // state of the page.
  if (body == EditorPageBody::VideoSources || body == EditorPageBody::NetworkInputs) {
    ui::media_confirmations(draft.media, draft.config, !draft.pending_request && may_save);
  }
}

EditorPageResult event_editor_page(EventEditorDraft& draft, const RuntimeSnapshot& snapshot,
                                   const core::TimeZone& zone) {
  EditorPageResult result;
  // Must run before may_save is computed, so that a request answered in this snapshot no longer
  // blocks the page in this frame.
  follow_request_outcome(draft, snapshot, zone);
  draft.media.offered_profiles = snapshot.network_ingest_profiles;
  const bool may_save = editor_may_save(draft, snapshot);

  ui::label_str(editor_heading(draft), 16.0F, palette::kText);
  ui::help_text(fmt::format("{} · Für kommende Übertragungen", draft.title));
  tabs(draft);
  ui::separator_line();

  // The scroll area gets what is left above status and footer. With one pixel per point, 600
  // pixels leave 490, while 150 would leave 40 and are raised to 80. The lower bound also keeps
  // the height positive, since ImGui reads zero or negative child sizes as relative to the
  // remaining space.
  const float height = std::max(ImGui::GetContentRegionAvail().y - pt(kFrameReserve), pt(kMinScrollHeight));
  ImGui::BeginChild("event-editor-scroll", ImVec2(0.0F, height), false);
  event_editor_page_body(draft, snapshot, zone, may_save);
  // ImGui requires this call whatever BeginChild returned.
  ImGui::EndChild();

  if (draft.status) ui::label_string(*draft.status, 14.0F, palette::kWarning);
  const bool modal = editor_is_modal(draft);
  // Computed after the page body, so edits made in this frame already count for the footer.
  const bool dirty = event_editor_dirty(draft);
  const std::string status = editor_footer_status(draft);
  const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
      .secondary_label = modal ? std::optional<std::string_view>("Abbrechen") : std::nullopt,
      .status = status,
      .primary_label = "Speichern",
      .primary_enabled = save_enabled(draft, may_save),
      .secondary_enabled = may_save,
      .show_discard = dirty && may_save,
  });
  if (footer.discard_clicked) {
    // A modal only asks to close, and the flag tells discard_confirmed to keep the editor with its
    // stored values. A workspace page reloads at once and stays open.
    if (modal) {
      draft.discard_on_close = true;
      result.close = true;
    } else {
      reload_from_snapshot(draft, snapshot, zone);
    }
  } else if (footer.secondary_clicked) {
    result.close = true;
  } else if (footer.primary_clicked) {
    result.request = save_draft(draft);
  }
  return result;
}

std::optional<command::Admin> event_state_dialog(EventEditorDraft& draft, const RuntimeSnapshot& snapshot) {
  // The dialog is drawn in each frame in which a change is waiting, and goes away once
  // state_change is None.
  if (draft.state_change == StateChange::None) return std::nullopt;
  const bool deactivate = draft.state_change == StateChange::Deactivate;
  const std::string body =
      deactivate ? fmt::format("„{}“ wird inaktiv und der Teilnehmerzugang gesperrt. Du kannst die "
                               "Veranstaltung später wieder aktivieren.",
                               draft.title)
                 : fmt::format("„{}“ wird wieder für kommende Übertragungen verfügbar.",
                               draft.title);
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = "event-state",
      .title = deactivate ? "Veranstaltung deaktivieren?" : "Veranstaltung aktivieren?",
      .body = body,
      .cancel_label = "Abbrechen",
      .confirm_label = deactivate ? "Deaktivieren" : "Aktivieren",
      .confirm_enabled = state_change_confirm_enabled(draft, snapshot),
  });
  if (answer.confirmed) return state_change_request(draft);
  if (answer.cancelled) draft.state_change = StateChange::None;
  return std::nullopt;
}

}  // namespace quarn::app::administration
