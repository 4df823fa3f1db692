// The pop-ups of the glossary desk, drawn in a fixed order every frame: the
// context-limit editor (alone when open), the term pop-up, the import pop-up with its
// replace question, the discard question and the versions pop-up. A question takes
// the place of the pop-up that asked it: one modal shows at a time, and the pop-up
// comes back with its inputs when the question is answered with "keep editing".

#include <imgui.h>

#include <utility>

#include <fmt/format.h>

#include "glossary_import_fields.hpp"
#include "glossary_widgets.hpp"
#include "quarn/app/glossaries/glossary_desk_page.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/glossary/bounded_scroll.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::app {

namespace {

namespace gw = glossary_widgets;
namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kPopupWidth = 560.0F;
constexpr float kVersionsMaxHeight = 160.0F;
constexpr float kPreviewEntriesMaxHeight = 150.0F;
constexpr std::string_view kReadingFile = "Dateiauswahl / Datei wird gelesen …";

// The outcome of one frame of a pop-up.
struct PopupAnswer {
  // A part reports what was clicked and leaves the state alone; the step function acts on it after
  // the modal has been closed off. All three stay false when the modal is not drawn.
  bool primary = false;
  bool secondary = false;
  bool dismissed = false;
};

// Draws the limit editor and turns its save or reload into a command. Saving wins if both are
// reported.
std::optional<command::Glossary> limit_step(GlossaryDesk& desk, const RuntimeSnapshot& snapshot) {
  GlossaryLimitSlot& slot = *desk.limit_editor;
  // A copy, so the text view handed to the editor does not depend on the slot while the editor is
  // being drawn.
  const std::optional<std::string> message = slot.message;
  const ui::GlossaryLimitActions actions = ui::show_glossary_limit_editor(
      slot.editor, snapshot.busy, desk.pending, message.has_value(),
      message ? std::optional<std::string_view>(*message) : std::nullopt);
  std::optional<GlossaryAction> action;
  if (actions.save) {
    action = glossary_action::SetContextLimit{static_cast<std::uint32_t>(actions.save->first),
                                              static_cast<std::uint32_t>(actions.save->second)};
  } else if (actions.reload) {
    action = glossary_action::Load{};
  }
  // Closing destroys the slot, so slot must not be used after this line. The action was built
  // before it and survives the close.
  if (actions.close) desk.limit_editor.reset();
  if (!action) return std::nullopt;
  return begin_glossary_action(desk, std::move(*action));
}

// Draws the term pop-up and reports the clicks. Removal has its own flag because it comes from the
// nested menu rather than the footer.
PopupAnswer term_popup(GlossaryDesk& desk, bool& remove) {
  TermEditor& editor = *desk.term_editor;
  PopupAnswer answer;
  // The modal is ended only if it was begun, hence the early return with an empty answer.
  if (!ui::begin_modal("glossary-term", ui::dialog_look(kPopupWidth))) return answer;
  {
    const ui::DialogBodyScope body = ui::dialog_body_frame(kPopupWidth);
    ui::popup_header("Begriff bearbeiten");
    ui::glossary_term_fields(editor.source, editor.rows);
    if (editor.error) gw::text(*editor.error, ui::mirelo::text_size::kCaption, palette::kWarning);
    // A term that is not in the list yet has nothing to remove, so the menu appears only for an
    // existing entry.
    if (editor.index) {
      if (ui::action_button("Weitere Aktionen", ui::ButtonTone::Frameless, true).clicked) {
        ImGui::OpenPopup("glossary-term-menu");
      }
      if (ImGui::BeginPopup("glossary-term-menu")) {
        if (ImGui::MenuItem("Begriff entfernen")) {
          remove = true;
          ImGui::CloseCurrentPopup();
        }
        ui::record_last_item(ui::WidgetRole::Button, "Begriff entfernen");
        ImGui::EndPopup();
      }
    }
    gw::note("Die Änderung wird erst mit „Glossar speichern“ am Server gespeichert.");
    const ui::FooterResult footer =
        ui::dialog_footer(ui::FooterSpec{.secondary_label = "Abbrechen", .primary_label = "In Entwurf übernehmen"});
    answer.primary = footer.primary_clicked;
    answer.secondary = footer.secondary_clicked;
  }
  answer.dismissed = ui::end_modal(false);
  return answer;
}

// Applies the answer of the term pop-up in a fixed priority: take over, remove, then close. Each
// branch that resets the editor ends there, because the local reference is dead afterwards.
void term_step(GlossaryDesk& desk) {
  bool remove = false;
  const PopupAnswer answer = term_popup(desk, remove);
  TermEditor& editor = *desk.term_editor;
  if (answer.primary) {
    // If there is no draft or the inputs are refused, the editor stays open with what was typed.
    if (desk.draft && apply_term_editor(editor, *desk.draft)) desk.term_editor.reset();
    return;
  }
  if (remove) {
    // The index was stored when the pop-up opened, so it is checked against the present list
    // before erasing. Later entries move down by one: removing entry 2 of 5 turns entry 3 into
    // entry 2.
    if (desk.draft && editor.index && *editor.index < desk.draft->entries.size()) {
      desk.draft->entries.erase(desk.draft->entries.begin() + static_cast<std::ptrdiff_t>(*editor.index));
    }
    desk.term_editor.reset();
    return;
  }
  if (answer.secondary || answer.dismissed) {
    // Compares the inputs with the snapshot kept in the editor; untouched inputs close at once,
    // changed ones raise the discard question from the next frame on.
    if (term_draft_snapshot(editor) == editor.saved_snapshot) {
      desk.term_editor.reset();
    } else {
      desk.discard_open = true;
    }
  }
}

// True when the replace question was drawn (nothing after it is drawn then).
bool import_step(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, const GlossaryFileStarter& starter) {
  GlossaryImportState& import = *desk.import;
  // Polled before anything is drawn, so a file that has just arrived shows up in this same frame.
  if (import.file_dialog) apply_glossary_file_poll(import, import.file_dialog->poll());
  if (import.confirm_replace) {
    // The question stands in for the import pop-up. While it is unanswered the flag stays set, and
    // it is drawn again in the next frame.
    const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
        .id = "glossary-replace-file",
        .title = "Importeingaben ersetzen?",
        .body = "Eine ausgewählte Datei ersetzt die Texteingabe. Dein Glossarentwurf bleibt erhalten. Beim "
                "Abbrechen der Dateiauswahl bleiben die bisherigen Eingaben erhalten.",
        .cancel_label = "Behalten",
        .confirm_label = "Datei auswählen",
    });
    if (answer.cancelled) {
      import.confirm_replace = false;
    } else if (answer.confirmed) {
      import.confirm_replace = false;
      // The old inputs are still in place here, so cancelling the system dialog can leave them as
      // they were.
      spawn_glossary_file_dialog(import, starter);
    }
    return true;
  }

  // Read after the poll and held fixed for the frame, so that the drawing and the click handling
  // below agree.
  const bool reading = import.file_dialog.has_value();
  PopupAnswer answer;
  bool choose_file = false;
  if (ui::begin_modal("glossary-import", ui::dialog_look(kPopupWidth))) {
    {
      const ui::DialogBodyScope body = ui::dialog_body_frame(kPopupWidth);
      ui::popup_header("Glossar importieren");
      const float available = ui::dialog_body_max_height(ImGui::GetMainViewport()->WorkSize.y);
      // Takes 180 points off for header and footer and keeps the body between 200 and 500. With
      // unscaled points, 600 available gives 420, 300 gives 200 and 900 gives 500.
      const float height = std::clamp(available - pt(180.0F), pt(200.0F), pt(500.0F));
      if (ui::begin_bounded_scroll("glossary-import-body", height)) {
        choose_file = gw::button("Datei auswählen …", !reading);
        if (import.file_name) gw::note(fmt::format("Datei: {}", *import.file_name));
        gw::note(
            "UTF-8-Textdatei (.tsv oder .txt), höchstens 2 MiB und 1000 Zeilen. Du kannst auch Text einfügen. "
            "Die Datei wird zunächst nur lokal gelesen.");
        glossary_import_fields(!reading, import, desk.draft ? &*desk.draft : nullptr, snapshot.glossary_desk.policy);
      }
      // Called whether or not the scroll area reported itself visible, as ImGui demands for child
      // windows.
      ImGui::EndChild();
      // Evaluated after the import fields, which may change the preview in this frame. A single
      // rejected row blocks the whole takeover.
      const bool applicable = !reading && import.preview && import.preview->ready && import.preview->rejected == 0;
      const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
          .secondary_label = "Abbrechen",
          .status = reading ? std::optional<std::string_view>(kReadingFile) : std::nullopt,
          .primary_label = "In Entwurf übernehmen",
          .primary_enabled = applicable,
          .secondary_enabled = !reading,
      });
      // Tying the click to the same condition guarantees that the preview exists when it is
      // dereferenced further down.
      answer.primary = footer.primary_clicked && applicable;
      answer.secondary = footer.secondary_clicked && !reading;
    }
    answer.dismissed = ui::end_modal(false);
  }
  // Clicks are handled only after the modal has ended, since they may destroy the import state
  // that the drawing code refers to.
  if (choose_file && !reading) {
    // Text already entered would be replaced by the file, so the question is asked first; with an
    // empty field the dialog opens directly.
    if (!import.text.empty()) {
      import.confirm_replace = true;
    } else {
      spawn_glossary_file_dialog(import, starter);
    }
  } else if (answer.primary) {
    // The preview's list replaces the draft's entries as a whole, so whatever is to be kept from
    // the draft must already be part of the preview. Nothing is sent to the server by this.
    if (desk.draft) desk.draft->entries = import.preview->entries;
    // Destroys the object behind import, so the reference must not be touched after it.
    desk.import.reset();
  } else if ((answer.secondary || answer.dismissed) && !reading) {
    if (glossary_import_has_input(import)) {
      desk.discard_open = true;
    } else {
      desk.import.reset();
    }
  }
  return false;
}

// Asks about the inputs of whichever pop-up raised the question. Confirming clears both the term
// and the import slot; keeping clears only the flag, so the pop-up returns with its inputs. With
// no answer the question stays open.
void discard_step(GlossaryDesk& desk) {
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = "glossary-discard-dialog",
      .title = "Bearbeitung verwerfen?",
      .body = "Die Eingaben dieses Pop-ups wurden noch nicht in den Glossarentwurf übernommen.",
      .cancel_label = "Weiter bearbeiten",
      .confirm_label = "Verwerfen",
  });
  if (answer.confirmed) {
    desk.term_editor.reset();
    desk.import.reset();
    desk.discard_open = false;
  } else if (answer.cancelled) {
    desk.discard_open = false;
  }
}

// Draws the version list, the preview and a footer that depends on it. Wishes are handed back
// through slot and close, so the caller can end the modal before acting on them.
void versions_body(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, std::optional<GlossaryAction>& slot,
                   bool& close) {
  ui::popup_header("Glossarversionen");
  const protocol::Glossary* open = snapshot.glossary_desk.open.get();
  const protocol::Glossary* preview = snapshot.glossary_desk.version_view.get();
  const bool allowed = !snapshot.busy && !desk.pending;
  if (open) {
    if (ui::begin_bounded_scroll("glossary-versions", pt(kVersionsMaxHeight))) {
      glossary_version_list(*open, allowed, slot);
    }
    ImGui::EndChild();
  }
  // A preview is shown only beside an open glossary, which also makes both pointers usable in the
  // restore branch.
  const bool with_preview = open != nullptr && preview != nullptr;
  if (with_preview) {
    gw::text(fmt::format("{} · Version {} · {} Begriffe", preview->summary.name, preview->summary.version,
                         preview->entries.size()),
             ui::mirelo::text_size::kBody, palette::kText);
    if (ui::begin_bounded_scroll("glossary-version-entries", pt(kPreviewEntriesMaxHeight))) {
      for (std::size_t i = 0; i < preview->entries.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        gw::text(preview->entries[i].source, ui::mirelo::text_size::kBody, palette::kText);
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
    gw::note("Wiederherstellen erzeugt eine neue Version. Vorhandene Versionen bleiben erhalten.");
  }
  if (desk.status) gw::text(*desk.status, ui::mirelo::text_size::kCaption, palette::kWarning);
  // Without a preview, the primary button closes the pop-up; with one, it restores and closing
  // moves to the secondary button.
  if (!with_preview) {
    const ui::FooterResult footer =
        ui::dialog_footer(ui::FooterSpec{.primary_label = "Schließen", .primary_enabled = !desk.pending});
    close = footer.primary_clicked && !desk.pending;
    return;
  }
  // The preview must belong to the open glossary and differ from its current version. With version
  // 5 open, a preview of version 3 can be restored, one of version 5 cannot.
  const bool restorable = allowed && preview->summary.id == open->summary.id &&
                          preview->summary.version != open->summary.version;
  const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
      .secondary_label = "Schließen",
      .primary_label = "Version wiederherstellen",
      .primary_enabled = restorable,
      .secondary_enabled = !desk.pending,
  });
  close = footer.secondary_clicked && !desk.pending;
  if (footer.primary_clicked && restorable) {
    // Carries the version to bring back first and the currently open version last; swapping the
    // two would still compile.
    slot = glossary_action::RestoreVersion{open->summary.id, preview->summary.version, open->summary.version};
  }
}

// Runs the versions pop-up and starts the chosen action after the modal has ended.
std::optional<command::Glossary> versions_step(GlossaryDesk& desk, const RuntimeSnapshot& snapshot) {
  std::optional<GlossaryAction> slot;
  bool close = false;
  bool dismissed = false;
  if (ui::begin_modal("glossary-history", ui::dialog_look(kPopupWidth))) {
    {
      const ui::DialogBodyScope body = ui::dialog_body_frame(kPopupWidth);
      versions_body(desk, snapshot, slot, close);
    }
    dismissed = ui::end_modal(close);
  }
  // A dismissal is not tied to the pending flag inside the body, so it is checked here: the pop-up
  // stays open until the running action is done.
  if ((close || dismissed) && !desk.pending) desk.history_open = false;
  if (!slot) return std::nullopt;
  return begin_glossary_action(desk, std::move(*slot));
}

}  // namespace

// Builds one list line, such as "Version 7 · … · +3 / ~2 / −1" for three new, two changed and one
// removed term. The time is shown in UTC, not in the zone of the user.
std::string glossary_version_line(const protocol::VersionInfo& version) {
  return fmt::format("Version {} · {} · +{} / ~{} / \u2212{}", version.version,  // U+2212 minus sign
                     core::format_local(version.created_at, core::TimeZone::utc(), "%d.%m.%Y %H:%M"),
                     version.counts.new_, version.counts.changed, version.counts.removed);
}

// Draws one button per version, in stored order. Slot is written only on a click, so a request
// already in it survives otherwise.
void glossary_version_list(const protocol::Glossary& glossary, bool allowed, std::optional<GlossaryAction>& slot) {
  for (std::size_t i = 0; i < glossary.versions.size(); ++i) {
    const protocol::VersionInfo& version = glossary.versions[i];
    ImGui::PushID(static_cast<int>(i));
    if (gw::button(glossary_version_line(version), allowed) && allowed) {
      slot = glossary_action::OpenVersion{glossary.summary.id, version.version};
    }
    ImGui::PopID();
  }
}

std::optional<command::Glossary> glossary_dialogs_ui(GlossaryDesk& desk, const RuntimeSnapshot& snapshot,
                                                     const GlossaryFileStarter& starter) {
  // Runs before any slot is looked at, because a finished result may alter the desk and with it
  // the choice of pop-up.
  poll_glossary_result(desk, snapshot);
  // The early return leaves the other slots untouched, so their pop-ups come back once the limit
  // editor is closed.
  if (desk.limit_editor) return limit_step(desk, snapshot);
  // The question drawn in this frame is the one asked before it; one asked now shows
  // from the next frame on, in place of its pop-up.
  const bool discard_open = desk.discard_open;
  if (desk.term_editor && !discard_open) term_step(desk);
  if (desk.import && !discard_open) {
    // Returning here keeps the versions pop-up from being drawn on top of the replace question.
    if (import_step(desk, snapshot, starter)) return std::nullopt;
  }
  if (discard_open) discard_step(desk);
  if (desk.history_open) return versions_step(desk, snapshot);
  return std::nullopt;
}

}  // namespace quarn::app
