/*
 * Shows the pop-up for the glossary context limit, which edits the number as text and reports to
 * the caller what should happen. limit_body draws the fields and returns clicks;
 * show_glossary_limit_editor turns those into a question or a close. Saving and reloading pass
 * through a confirmation that takes the pop-up's place, and come back as GlossaryLimitActions.
 * Nothing is stored here: the caller carries out the actions and passes in whether a write is
 * busy, awaited or unconfirmed.
 */
#include "quarn/ui/glossary/glossary_limit_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "quarn/core/unicode.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/glossary/bounded_scroll.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::ui {

namespace {

using mirelo::pt;

constexpr float kNominalWidth = 520.0F;
constexpr float kNarrowWidth = 360.0F;
constexpr float kFieldWidth = 160.0F;

// Notes are recorded, so that what the pop-up tells can be read back.
void body_note(std::string_view text) {
  help_text(text);
  record_last_item(WidgetRole::Label, text);
}

struct BodyResult {
  bool cancel = false;
  bool save = false;
  bool reload = false;
};

// Draws the pop-up's content and edits the text in place. The three write states lock different
// parts: awaiting locks everything, busy locks saving and reloading, and an unconfirmed write
// locks the field and saving but leaves reloading and cancelling open.
BodyResult limit_body(GlossaryLimitEditor& editor, bool busy, bool awaiting, bool unconfirmed,
                      std::optional<std::string_view> note) {
  BodyResult result;
  // Both are read before the field is drawn, so the hint and the save button follow a keystroke
  // one frame later. The caller of this function parses the text again before it accepts a save.
  const bool valid = parse_glossary_limit(editor.text).has_value();
  const bool dirty = glossary_limit_dirty(editor);
  popup_header("Glossar-Kontextgrenze");
  // The pop-up grows with its content, so the height it may take is the screen's.
  const float available_width = ImGui::GetContentRegionAvail().x;
  const float available_height = dialog_body_max_height(ImGui::GetMainViewport()->WorkSize.y);
  // Space kept below the scroll area. With 700 points available and a width of 520, 100 are kept
  // and the body may take 600; below 360 points of width, 170 are kept.
  const float reserve = available_width < pt(kNarrowWidth) ? pt(170.0F) : pt(100.0F);
  const float height = std::max(available_height - reserve, pt(60.0F));
  if (begin_bounded_scroll("glossary-limit-body", height, pt(64.0F))) {
    body_note(
        "Diese Einstellung gilt für alle Glossare deiner Organisation. Die Zeichen umfassen auch die Struktur des "
        "Anbieter-Kontexts.");
    ImGui::TextUnformatted("Maximale Kontextzeichen");
    record_last_item(WidgetRole::Label, "Maximale Kontextzeichen");
    const bool field_enabled = !awaiting && !unconfirmed;
    if (!field_enabled) ImGui::BeginDisabled();
    text_input(editor.text, "Maximale Kontextzeichen", kFieldWidth, kGlossaryLimitFieldChars);
    if (!field_enabled) ImGui::EndDisabled();
    body_note("1 bis 10.000 Zeichen. Standard: 6.000. Gespeicherte Begriffe werden nicht gekürzt oder entfernt.");
    if (!valid) body_note("Bitte eine ganze Zahl zwischen 1 und 10.000 eingeben.");
    if (note) body_note(*note);
    if (unconfirmed) {
      body_note("Die Änderung kann bereits erfolgt sein. Bitte vor einem neuen Versuch den Serverstand laden.");
    }
    // Stays available while a write is unconfirmed, because loading the server's state is how the
    // user finds out what happened.
    result.reload = action_button("Serverstand laden …", ButtonTone::Frameless, !awaiting && !busy).clicked;
  }
  ImGui::EndChild();

  const std::string_view status = glossary_limit_status(editor, awaiting, unconfirmed);
  const FooterResult footer = dialog_footer(FooterSpec{
      .secondary_label = "Abbrechen",
      .status = status,
      .primary_label = "Speichern",
      .primary_enabled = !awaiting && !busy && !unconfirmed && dirty && valid,
      .secondary_enabled = !awaiting,
  });
  result.save = footer.primary_clicked;
  result.cancel = footer.secondary_clicked;
  return result;
}

}  // namespace

// The order of the tests is the order of importance: a pending confirmation hides an unconfirmed
// write, and that hides unsaved changes.
std::string_view glossary_limit_status(const GlossaryLimitEditor& editor, bool awaiting_confirmation,
                                       bool write_unconfirmed) {
  if (awaiting_confirmation) return "Serverbestätigung wird abgewartet …";
  if (write_unconfirmed) return "Schreibausgang unbestätigt";
  if (glossary_limit_dirty(editor)) return "Ungespeicherte Änderungen";
  return "Keine Änderungen";
}

// The text is formatted just as glossary_limit_dirty formats the stored limit, so a new editor
// starts without changes.
GlossaryLimitEditor new_glossary_limit_editor(std::uint64_t stored_limit) {
  return GlossaryLimitEditor{fmt::format("{}", stored_limit), stored_limit, false, GlossaryLimitLeave::Closed};
}

// Reads a whole number, with surrounding white space and one leading plus allowed: " +6000 " gives
// 6000. "6.000", "-5", "++5" and an empty text give nothing.
std::optional<std::uint64_t> parse_glossary_limit(std::string_view text) {
  std::string_view digits = core::unicode::trim_white_space(text);
  // std::from_chars does not accept a plus sign, so it is taken off here.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The characters are known to be digits by now, so what can still fail is a number too large for
  // 64 bits.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value < kMinGlossaryLimit || value > kMaxGlossaryLimit) return std::nullopt;
  return value;
}

// Compares text, not values: with 6000 stored, "06000" counts as changed although it means the
// same number. An open question counts as a change too.
bool glossary_limit_dirty(const GlossaryLimitEditor& editor) {
  return editor.text != fmt::format("{}", editor.stored_limit) || editor.save_confirmation_open ||
         editor.leave_confirmation != GlossaryLimitLeave::Closed;
}

// Draws either the editor or its open question, and returns actions that hold for this call alone.
GlossaryLimitActions show_glossary_limit_editor(GlossaryLimitEditor& editor, bool busy, bool awaiting_confirmation,
                                                bool write_unconfirmed, std::optional<std::string_view> note) {
  GlossaryLimitActions actions;
  const bool confirming = editor.save_confirmation_open || editor.leave_confirmation != GlossaryLimitLeave::Closed;
  // A confirmation is a modal of its own; it takes the editor's place while it is open.
  if (!confirming) {
    BodyResult body;
    const ModalResponse modal = modal_dialog("shared-glossary-limit", kNominalWidth, [&](float) {
      body = limit_body(editor, busy, awaiting_confirmation, write_unconfirmed, note);
    });
    // While a confirmation from the server is awaited, the pop-up cannot be closed. An unconfirmed
    // write leads to the question even if the text equals the stored limit.
    if ((body.cancel || modal.should_close) && !awaiting_confirmation) {
      if (glossary_limit_dirty(editor) || write_unconfirmed) {
        editor.leave_confirmation = GlossaryLimitLeave::Discard;
      } else {
        actions.close = true;
      }
    } else if (body.save && parse_glossary_limit(editor.text)) {
      // Merely opens the question; the save is reported after that is confirmed.
      editor.save_confirmation_open = true;
    } else if (body.reload) {
      editor.leave_confirmation = GlossaryLimitLeave::Reload;
    }
    return actions;
  }

  const std::string_view trimmed = core::unicode::trim_white_space(editor.text);
  const std::optional<std::uint64_t> parsed = parse_glossary_limit(editor.text);
  if (editor.save_confirmation_open) {
    const std::string body = fmt::format(
        "Die Grenze von {} Zeichen gilt für alle Glossare deiner Organisation. Alle aktuellen Begriffe müssen "
        "vollständig hineinpassen. Laufendes Audio wird dadurch nicht neu gestartet.",
        trimmed);
    const ConfirmResult answer = confirm_dialog(ConfirmSpec{
        .id = "shared-glossary-limit-confirm",
        .title = "Kontextgrenze speichern?",
        .body = body,
        .cancel_label = "Weiter bearbeiten",
        .confirm_label = "Speichern",
        .confirm_enabled = !busy && !awaiting_confirmation && !write_unconfirmed && parsed.has_value(),
    });
    // Cancelling is ignored while awaiting the server, so the question stays open until the
    // outcome is known.
    if (answer.cancelled && !awaiting_confirmation) {
      editor.save_confirmation_open = false;
    } else if (answer.confirmed) {
      editor.save_confirmation_open = false;
      // The pair holds the limit the editor started from, then the new one. stored_limit itself is
      // not changed here.
      if (parsed) actions.save = std::pair{editor.stored_limit, *parsed};
    }
  }
  // Discard and reload share this question, and the stored value decides which action a
  // confirmation reports.
  if (editor.leave_confirmation != GlossaryLimitLeave::Closed) {
    const bool reload = editor.leave_confirmation == GlossaryLimitLeave::Reload;
    const ConfirmResult answer = confirm_dialog(ConfirmSpec{
        .id = "shared-glossary-limit-leave",
        .title = "Änderungen verwerfen?",
        .body = write_unconfirmed ? "Die Speicherung konnte nicht bestätigt werden und kann bereits erfolgt sein. "
                                    "Der Serverstand muss vor einem weiteren Versuch geprüft werden."
                                  : "Die Eingabe der Kontextgrenze wurde noch nicht gespeichert.",
        .cancel_label = "Weiter bearbeiten",
        .confirm_label = reload ? "Serverstand laden" : "Verwerfen",
        .confirm_enabled = !awaiting_confirmation && !busy,
    });
    if (answer.cancelled) {
      editor.leave_confirmation = GlossaryLimitLeave::Closed;
      // Reported separately, so the caller can tell a declined leave from a call in which nothing
      // was answered.
      actions.leave_cancelled = true;
    } else if (answer.confirmed) {
      editor.leave_confirmation = GlossaryLimitLeave::Closed;
      editor.save_confirmation_open = false;
      if (reload) {
        // The text and the stored limit remain as they are; bringing in the server's value is up
        // to the caller.
        actions.reload = true;
      } else {
        actions.close = true;
      }
    }
  }
  return actions;
}

}  // namespace quarn::ui
