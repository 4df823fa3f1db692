/*
 * Draws the dialog that shows the participant link and the one that duplicates an event, including
 * the handover of a new participant code. The toolbar button opens the link dialog and requests
 * the link, which appears once a later snapshot carries it. The duplicate dialog sends nothing
 * itself: it sets `confirm_duplicate`, returns whether it should close, and switches from the form
 * to the result page as soon as `result` is filled.
 */
#include "quarn/app/administration/access_dialogs.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/app/administration/event_editor_lists.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app::administration {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kHeadingSize = 16.0F;
constexpr float kCodeSize = 22.0F;
// Participant codes are 1 to 6 characters; a longer one is cut for display.
constexpr std::size_t kHandoverCodeBytes = 64;

// Covers the `pending` state alone. `pending_request` is a separate field, so the callers below
// check both.
bool request_pending(const DuplicateDialog& dialog) { return dialog.pending != DuplicatePending::None; }

}  // namespace

// ImGui does not report whether setting the clipboard worked, so the text is read back and
// compared. The copy supplies the terminating zero that a string view may lack. Text with a zero
// inside is cut there and reported as not copied: "ab", zero, "cd" comes back as "ab".
bool copy_to_system_clipboard(std::string_view text) {
  const std::string owned(text);
  ImGui::SetClipboardText(owned.c_str());
  const char* back = ImGui::GetClipboardText();
  return back != nullptr && owned == back;
}

float participant_access_button_width() {
  // A toolbar button: its label in the body size with 12 points on either side.
  ImFont* font = ui::mirelo::kit_font(ui::mirelo::text_size::kBody);
  const std::string_view label = kParticipantAccessLabel;
  // No width limit and no wrapping, so the label is measured as one line. The font is asked
  // directly and need not be the current one, which lets a toolbar reserve the space before it
  // draws the button.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, label.data(), label.data() + label.size()).x + pt(24.0F);
}

void participant_access_button(ControlRoomApp& app) {
  if (!ui::toolbar_button(kParticipantAccessLabel, ui::ButtonTone::Dark).clicked) return;
  app.participant_access_open = true;
  // The link is requested on every click, even if the snapshot already holds one.
  send_command(app, command::ParticipantLink{});
}

void participant_access_dialog(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const ClipboardWriter& clipboard) {
  ui::label_str("Teilnehmerzugang", kHeadingSize, palette::kText);
  const protocol::EventSpace* space = listed_event_space(snapshot, snapshot.selected_event_space_id);
  if (space) {
    ui::label_string(space->title, 11.0F, palette::kMuted);
  } else {
    ui::label_str("Veranstaltung wählen", 11.0F, palette::kMuted);
  }
  ImGui::Dummy(ImVec2(0.0F, pt(12.0F)));
  // A missing link means one of two things: while the runtime is busy it is shown as loading,
  // otherwise as not available.
  if (!snapshot.participant_link) {
    ui::label_str(snapshot.busy ? "Teilnehmerlink wird geladen …" : "Teilnehmerlink ist noch nicht verfügbar.",
                  11.0F, palette::kMuted);
  } else {
    ui::label_string(snapshot.participant_link->url, 14.0F, palette::kText);
    if (ui::action_button("Link kopieren", ui::ButtonTone::Dark, true).clicked) {
      // The notice follows the result of the writer that was passed in, so a failed copy is not
      // announced as a success.
      set_notice(app, clipboard(snapshot.participant_link->url) ? kLinkCopied : kLinkNotCopied);
    }
  }
  ImGui::Dummy(ImVec2(0.0F, pt(12.0F)));
  if (ui::dialog_footer(ui::FooterSpec{.primary_label = "Schließen"}).primary_clicked) {
    app.participant_access_open = false;
  }
}

// An unconfirmed write blocks duplicating for good in this dialog, even with an acceptable name
// and an idle runtime: the first request may have created the copy, and a second would create
// another.
bool duplicate_allowed(const DuplicateDialog& dialog, const RuntimeSnapshot& snapshot) {
  return !dialog.write_unconfirmed && !request_pending(dialog) && !dialog.pending_request && !snapshot.busy &&
         duplicate_name_acceptable(dialog.draft_name);
}

void access_code_handover_section(std::string_view caption, std::string_view code) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::label_str(caption, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
  // A read-only field, so the operator can select the code; its text is the dialog's
  // own buffer and is never copied into settings or logs.
  ImFont* mono = ui::mirelo::mono_font();
  const float scale_before = mono->Scale;
  // The scale turns the mono font's own size into the wanted one; with a size of 11 the factor
  // would be 22 / 11 = 2. It belongs to the shared font object, so it is set before the push,
  // which reads it, and put back after the pop. Otherwise other text in this font would change
  // size too.
  mono->Scale = scale_before * kCodeSize / ui::mirelo::kMonoSize;
  ImGui::PushFont(mono);
  ImGui::PushID("handover-code");
  ImGui::SetNextItemWidth(-1.0F);
  // The secret holds no terminating zero: a scratch copy does, wiped right after.
  std::array<char, kHandoverCodeBytes + 1> scratch{};
  // The buffer has one byte more than the longest text shown, so the zero after it is always
  // there. A code of 6 bytes gives a field size of 7, one of 80 bytes is cut to 64 with a size of
  // 65.
  const std::size_t shown = std::min(code.size(), kHandoverCodeBytes);
  std::copy_n(code.data(), shown, scratch.data());
  ImGui::InputText("##code", scratch.data(), shown + 1, ImGuiInputTextFlags_ReadOnly);
  // Writing through `volatile` keeps the compiler from dropping the wipe of a buffer that is not
  // read again.
  for (volatile char& c : scratch) c = 0;
  ImGui::PopID();
  ImGui::PopFont();
  mono->Scale = scale_before;
  // Must come before the help text, which would otherwise be the last item drawn and be recorded
  // in place of the code field.
  ui::record_last_item(ui::WidgetRole::TextField, caption);
  ui::help_text(
      "Zur manuellen Weitergabe auswählen. Dieser Dialog speichert den Code weder in Einstellungen noch in "
      "Protokollen.");
}

DuplicateDialogAnswer duplicate_event_dialog(DuplicateDialog& dialog, const RuntimeSnapshot& snapshot) {
  DuplicateDialogAnswer answer;
  // A request counts as pending both while it is held in `pending_request` and while `pending` is
  // set. Either one locks the name and both footer buttons.
  const bool pending = request_pending(dialog) || dialog.pending_request.has_value();
  if (!dialog.result) {
    ui::label_str("Veranstaltung duplizieren", kHeadingSize, palette::kText);
    ui::help_text(fmt::format("Ausgangsveranstaltung: {}", dialog.source.title));
    ui::muted_label("Name der Kopie");
    // After an unconfirmed write the name stays locked, but cancelling is possible again, since
    // that button depends on `pending` alone.
    ImGui::BeginDisabled(pending || dialog.write_unconfirmed);
    ui::text_input(dialog.draft_name, "Name der duplizierten Veranstaltung", std::numeric_limits<float>::infinity(),
                   kMaxDuplicateNameBytes);
    ImGui::EndDisabled();
    ui::help_text(
        "Die Kopie übernimmt die Konfiguration und erhält einen eigenen Teilnehmerzugang. Sie hat zunächst "
        "keinen Termin und keine Übertragung.");
    if (dialog.message) ui::help_text(*dialog.message);
    if (dialog.write_unconfirmed) {
      ui::help_text(
          "Eine Kopie kann bereits erstellt worden sein. Schließe den Dialog und aktualisiere die "
          "Veranstaltungsübersicht. Dieser Schreibauftrag wird nicht automatisch wiederholt.");
    }
    const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
        .secondary_label = "Abbrechen",
        .status = pending ? std::optional<std::string_view>("Wird bestätigt …") : std::nullopt,
        .primary_label = "Duplizieren",
        .primary_enabled = duplicate_allowed(dialog, snapshot),
        .secondary_enabled = !pending,
    });
    // The flag is set here and not cleared; the code that acts on it has to do that.
    if (footer.primary_clicked) dialog.confirm_duplicate = true;
    answer.close = footer.secondary_clicked;
    return answer;
  }
  ui::label_str("Veranstaltung dupliziert", kHeadingSize, palette::kText);
  ui::help_text(fmt::format(
      "„{}“ wurde als eigene Veranstaltung angelegt. Die bisherige Auswahl bleibt erhalten.",
      dialog.result->space.title));
  // No code in the result means the copy is open to the public, so there is nothing to hand over
  // and the text points to the link instead.
  if (!dialog.result->access_code) {
    ui::help_text(
        "Der Teilnehmerzugang der Kopie ist öffentlich. Wähle die neue Veranstaltung, um ihren "
        "Teilnehmerlink abzurufen.");
  } else {
    access_code_handover_section("Neuer Teilnehmercode", dialog.result->access_code->expose());
  }
  if (dialog.message) ui::help_text(*dialog.message);
  answer.close = ui::dialog_footer(ui::FooterSpec{.primary_label = "Schließen", .primary_enabled = !pending})
                     .primary_clicked;
  return answer;
}

}  // namespace quarn::app::administration
