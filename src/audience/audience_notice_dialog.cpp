/*
 * Runs the dialog in which a notice to the listeners is written, published or withdrawn. The draft
 * carries all state between frames: the edited text, a pending request, an action waiting for
 * confirmation and an open discard question. Each call first compares the draft with the snapshot
 * and takes over a finished outcome, then shows one of the discard question, the confirmation or
 * the editor. Clicks become at most one command, which audience_notice_step sends unless the
 * dialog closes.
 */
#include "quarn/app/audience/audience_notice_dialog.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "live_channels/dialog_widgets.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// Height kept free for everything outside the scroll area, before scaling.
constexpr float kScrollReserve = 275.0F;
constexpr float kScrollMinimum = 160.0F;

// The question of a waiting replace or withdraw; the answer's action, when confirmed.
std::optional<AudienceAction> confirmation_question(AudienceNoticeDraft& draft) {
  // draft.confirmation must be set. Every action other than Publish is worded as a withdrawal, so
  // a further kind of action would need its own text here.
  const bool publish = std::holds_alternative<audience_action::Publish>(*draft.confirmation);
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = "confirm-audience",
      .title = publish ? "Aktuellen Hinweis ersetzen?" : "Hinweis zurückziehen?",
      .body = publish ? "Der neue Text ersetzt den aktuellen Hinweis für alle Zuhörer dieser Übertragung."
                      : "Der aktuelle Hinweis wird für Zuhörer ausgeblendet. Die Übertragung läuft "
                        "weiter.",
      .cancel_label = "Zurück",
      .confirm_label = publish ? "Ersetzen und veröffentlichen" : "Zurückziehen",
  });
  if (answer.cancelled) draft.confirmation.reset();
  if (!answer.confirmed) return std::nullopt;
  AudienceAction action = std::move(*draft.confirmation);
  // Moving out of an optional leaves it set, so without the reset the question would appear again
  // in the next frame.
  draft.confirmation.reset();
  return action;
}

struct BodyClicks {
  std::optional<AudienceAction> content_action;
  ui::FooterResult footer;
};

// Dereferences snapshot.broadcast, so the caller must not get here without one.
BodyClicks dialog_body(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot, const AudienceConditions& conditions,
                       const AudienceDialogEnvironment& environment) {
  BodyClicks clicks;
  ImGui::PushFont(ui::mirelo::kit_font(ui::mirelo::text_size::kTitle, ui::mirelo::FontWeight::Medium));
  ui::said_label("Hinweis an Zuhörer", ui::mirelo::text_size::kTitle, palette::kText);
  ImGui::PopFont();
  ui::said_help(fmt::format("{} · Für die aktuelle Übertragung", snapshot.broadcast->title));

  // At scale 1 a window 900 high leaves 625 for the content; one of 400 would leave 125 and gets
  // the minimum of 160.
  const float height = std::max(ImGui::GetIO().DisplaySize.y - pt(kScrollReserve), pt(kScrollMinimum));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  if (ImGui::BeginChild("audience-notice-content", ImVec2(0.0F, height))) {
    clicks.content_action = listener_notice_content(draft, snapshot, conditions, environment);
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // Evaluated after the fields are drawn, so typing in this frame already affects the hint and the
  // footer.
  const bool valid = audience_notice_from_draft(draft).has_value();
  const bool changed = audience_notice_changed(draft);
  // An untouched draft gets no hint, even if it would not be valid.
  if (!valid && changed) ui::said_help(kNoticeInvalidHint);
  clicks.footer = ui::dialog_footer(ui::FooterSpec{
      .secondary_label = "Schließen",
      .status = audience_footer_status(draft),
      .primary_label = "Veröffentlichen",
      .primary_enabled = valid && conditions.can_act && changed,
      .secondary_enabled = draft.pending == AudiencePending::none,
      .show_discard = changed && conditions.idle,
  });
  return clicks;
}

}  // namespace

// The order sets the priority: a pending request hides the note about unpublished changes, and
// such changes hide an earlier confirmation.
std::optional<std::string_view> audience_footer_status(const AudienceNoticeDraft& draft) {
  if (draft.pending != AudiencePending::none) return "Wird bestätigt …";
  if (audience_notice_changed(draft)) return "Noch nicht veröffentlicht";
  if (draft.confirmed) return "Bestätigt";
  return std::nullopt;
}

AudienceDialogResult audience_notice_dialog(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot,
                                            const AudienceDialogEnvironment& environment) {
  AudienceDialogResult result;
  // A draft from another scope is closed at once, without the discard question and before its
  // outcome or content is used.
  if (!audience_scope_matches(draft, snapshot)) {
    result.close = true;
    return result;
  }
  // Must precede the branches below, which depend on whether a request is still pending.
  take_audience_outcome(draft, snapshot);

  if (draft.discard_open) {
    result.close = dialog_section::discard_question(
        "discard-audience", "Dein Hinweis wurde noch nicht veröffentlicht.", draft.discard_open);
    return result;
  }
  if (draft.confirmation) {
    if (std::optional<AudienceAction> action = confirmation_question(draft)) {
      result.command = begin_audience_action(draft, std::move(*action));
    }
    return result;
  }

  const AudienceConditions conditions = audience_conditions(draft, snapshot, environment.now);
  BodyClicks clicks;
  bool close_asked = false;
  // ImGui does not display what follows "##" but includes it in the id, so each event has a popup
  // of its own.
  const std::string id = "audience-notice##" + draft.event_id.to_string();
  if (ui::begin_modal(id, ui::dialog_look(kAudienceDialogWidth))) {
    {
      // The inner braces end this scope object before end_modal closes the window around it.
      const ui::DialogBodyScope body = ui::dialog_body_frame(kAudienceDialogWidth);
      clicks = dialog_body(draft, snapshot, conditions, environment);
    }
    close_asked = ui::end_modal(false);
  }

  const bool pending = draft.pending != AudiencePending::none;
  std::optional<AudienceAction> send = std::move(clicks.content_action);
  // Discarding also makes the draft unchanged, so a publish click in the same frame would find
  // nothing to send.
  if (clicks.footer.discard_clicked && conditions.idle) reset_audience_notice_draft(draft);
  if (clicks.footer.primary_clicked && conditions.can_act && audience_notice_changed(draft)) {
    const auto& current = snapshot.broadcast->listener_notice;
    if (std::optional<AudienceAction> publish = audience_publish_action(draft, current)) {
      // Replacing a notice that listeners still see needs a confirmation, which is drawn from the
      // next frame on. Without an active notice the action goes out directly.
      if (current && protocol::notice_is_active(*current, environment.now)) {
        draft.confirmation = std::move(publish);
      } else {
        send = std::move(publish);
      }
    }
  }
  // Closing is ignored while a request is pending. An unchanged draft closes immediately; a
  // changed one opens the discard question in the next frame.
  if ((clicks.footer.secondary_clicked || close_asked) && !pending) {
    if (!audience_notice_changed(draft)) {
      result.close = true;
      return result;  // a closing dialog sends nothing
    }
    draft.discard_open = true;
  }
  // pending was read before any new action begins, so a second request cannot start while the
  // first is unanswered.
  if (send && !pending) result.command = begin_audience_action(draft, std::move(*send));
  return result;
}

void audience_notice_step(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  if (!app.audience_notice) return;
  AudienceDialogResult result = audience_notice_dialog(
      *app.audience_notice, snapshot, AudienceDialogEnvironment{.zone = &app.local_zone, .now = core::Timestamp::now()});
  // Closing takes precedence: the draft is dropped and no command is sent.
  if (result.close) {
    app.audience_notice.reset();
    return;
  }
  if (result.command) send_command(app, std::move(*result.command));
}

}  // namespace quarn::app
