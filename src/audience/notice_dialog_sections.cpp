// The scroll content of the notice dialog: what listeners see now, the form of the new
// notice and why nothing can be published. It redraws from the event and the draft
// every frame and keeps nothing of its own.

#include <imgui.h>

#include <cfloat>
#include <string>

#include "live_channels/dialog_widgets.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// Shown for template_index 0 and for an index beyond the current template list.
constexpr std::string_view kOwnText = "Eigener Text";
// Enough for 1440, the highest value named beside the field.
constexpr std::size_t kMinutesChars = 4;
constexpr float kMinutesWidth = 86.0F;

// Shows the notice in force or the last one with its status. An expired or withdrawn notice keeps
// its text and status line but gets no button. The withdraw button sends nothing; it stores the
// action in draft.confirmation, which also makes the draft count as dirty.
void current_notice_section(AudienceNoticeDraft& draft, const protocol::Event& event,
                            const AudienceConditions& conditions, const AudienceDialogEnvironment& environment) {
  dialog_section::caption("Aktueller Hinweis");
  if (!event.listener_notice) {
    ui::said_help("Zurzeit ist kein Hinweis veröffentlicht.");
    return;
  }
  const protocol::EventNotice& notice = *event.listener_notice;
  ui::said_label(notice.text.primary, ui::mirelo::text_size::kBody, palette::kText);
  ui::said_help(notice_status_line(notice, *environment.zone, environment.now));
  if (!protocol::notice_is_active(notice, environment.now)) return;
  if (ui::action_button("Hinweis zurückziehen …", ui::ButtonTone::Secondary, conditions.can_act).clicked) {
    draft.confirmation = AudienceAction{audience_action::Withdraw{notice}};
  }
}

// Locked while the content differs from the baseline, so that a template cannot replace text the
// user has typed.
void template_row(AudienceNoticeDraft& draft, const std::vector<event_config::NoticeTemplate>& templates) {
  ImGui::BeginDisabled(audience_notice_changed(draft));
  dialog_section::field_label("Vorlage");
  // The index is one-based, with 0 for own text: with two templates, 2 reads templates[1], and 3
  // falls back to own text instead of reading past the end.
  const bool own = draft.template_index == 0 || draft.template_index > templates.size();
  const std::string_view shown = own ? kOwnText : std::string_view(templates[draft.template_index - 1].label);
  ui::select_field("audience-template", "Hinweisvorlage", shown, FLT_MAX, ui::mirelo::kFieldHeight,
                          ui::mirelo::text_size::kBody, [&] {
                            // Going back to own text resets the whole form, including the display
                            // time. Choosing the entry that is already selected does nothing, so
                            // no input is lost.
                            if (ui::text_row(0, kOwnText, draft.template_index == 0) && draft.template_index != 0) {
                              reset_audience_notice_draft(draft);
                            }
                            for (std::size_t i = 0; i < templates.size(); ++i) {
                              const bool selected = draft.template_index == i + 1;
                              if (ui::text_row(i + 1, templates[i].label, selected) && !selected) {
                                draft.template_index = i + 1;
                                // The kept language versions belong to the previous text and must
                                // not reappear under the template's. The display time is left as
                                // set.
                                draft.text_editor.hidden.clear();
                                draft.text = templates[i].text;
                                draft.confirmed = false;
                              }
                            }
                          });
  ImGui::EndDisabled();
}

void new_notice_form(AudienceNoticeDraft& draft, const protocol::Event& event) {
  dialog_section::caption("Neuer Hinweis");
  if (!event.config.notice_templates.empty()) {
    template_row(draft, event.config.notice_templates);
    ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  }
  ui::localized_text_editor(draft.text_editor, draft.text, "Standardtext des Hinweises");

  dialog_section::caption("Anzeigedauer");
  ui::switch_field(draft.auto_hide, "Automatisch ausblenden",
                   "Ohne Zeitlimit bleibt der Hinweis bis zur Rücknahme oder zum Übertragungsende sichtbar.");
  // The typed minutes stay in the draft while the switch is off and are back when it is turned on
  // again.
  if (!draft.auto_hide) return;
  ui::text_input(draft.minutes, "Anzeigedauer in Minuten", kMinutesWidth, kMinutesChars);
  ImGui::SameLine(0.0F, pt(10.0F));
  ImGui::AlignTextToFramePadding();
  dialog_section::field_label("Minuten · 1–1440");
}

}  // namespace

// Draws one frame and returns an action only in the frame in which the server check is clicked. A
// withdrawal leaves through draft.confirmation instead.
std::optional<AudienceAction> listener_notice_content(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot,
                                                      const AudienceConditions& conditions,
                                                      const AudienceDialogEnvironment& environment) {
  if (!snapshot.broadcast) return std::nullopt;
  const protocol::Event& event = *snapshot.broadcast;
  current_notice_section(draft, event, conditions, environment);

  // Depends on idle, not on can_act, so text can be prepared before the check or while publishing
  // is not possible. The section above stands outside this block because its button tests can_act
  // itself.
  ImGui::BeginDisabled(!conditions.idle);
  new_notice_form(draft, event);
  ImGui::EndDisabled();

  // A closed event takes precedence over missing support. Support is mentioned only after a
  // finished check, because supported is also false while no matching answer has arrived.
  if (!protocol::event_is_open(event, environment.now)) {
    ui::said_help(kNoticeBroadcastClosed);
  } else if (conditions.check_done && !conditions.supported) {
    ui::said_help(kNoticeUnsupported);
  }
  if (draft.message) ui::said_help(*draft.message);

  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  // Needs only idle: can_act requires a finished check, and this button is a way to get one, so
  // tying it to can_act would lock both.
  if (ui::action_button("Serverstand prüfen", ui::ButtonTone::Secondary, conditions.idle).clicked) {
    return AudienceAction{audience_action::Load{}};
  }
  return std::nullopt;
}

}  // namespace quarn::app
