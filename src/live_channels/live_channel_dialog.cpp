/*
 * Draws the dialog that adds a translation channel to the running broadcast, rebuilt each frame
 * from a draft and the runtime snapshot. The step function runs it while the app holds a draft and
 * carries out its result: close drops the draft, a command is sent. Inside, the order is fixed:
 * scope test, outcome of the last action, discard question, then the modal. Widgets edit the draft
 * directly, while button clicks are collected and acted on only after the modal has ended.
 */
#include "quarn/app/live_channels/live_channel_dialog.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "live_channels/dialog_widgets.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/live_channels/channel_pickers.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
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
using event_config::TranslationRoute;
using ui::mirelo::pt;

constexpr std::size_t kNameChars = 200;
constexpr std::size_t kCodeChars = 16;
constexpr float kCodeFieldWidth = 130.0F;
// Points kept back from the display height for what stands outside the scrolling part, such as
// title and footer.
constexpr float kScrollReserve = 260.0F;
constexpr float kScrollMinimum = 160.0F;
constexpr std::string_view kOtherLanguageEntry = "Andere Sprache …";
constexpr std::string_view kOtherLanguageShown = "Andere Sprache";
constexpr std::string_view kSourceMissing = "Quelle fehlt";

void space(float points) { ImGui::Dummy(ImVec2(0.0F, pt(points))); }

// The target-language list; true when it changed the language.
bool language_items(LiveChannelDraft& draft) {
  bool changed = false;
  for (std::size_t i = 0; i < kLanguageTable.size(); ++i) {
    const LanguageEntry& entry = kLanguageTable[i];
    const bool selected = draft.channel.language == entry.code;
    // The row of the current language counts only when it leads out of the free-code mode. If the
    // typed code already equals the row's code, the code field goes away but the language counts
    // as unchanged.
    if (ui::text_row(i, entry.name, selected) && (!selected || draft.other_language)) {
      changed = draft.channel.language != entry.code;
      draft.channel.language = std::string(entry.code);
      draft.other_language = false;
    }
  }
  if (ui::text_row(kLanguageTable.size(), kOtherLanguageEntry, draft.other_language) && !draft.other_language) {
    // Has to be read before the clear below, or it would always be false.
    changed = !draft.channel.language.empty();
    draft.other_language = true;
    draft.channel.language.clear();
  }
  return changed;
}

// The pointer leads into the snapshot and must not outlive it; null means no broadcast or a source
// that is no longer configured.
const event_config::InputSource* source_of(const RuntimeSnapshot& snapshot, const Uuid& id) {
  if (!snapshot.broadcast) return nullptr;
  const auto& sources = snapshot.broadcast->config.sources;
  const auto found = std::ranges::find(sources, id, &event_config::InputSource::id);
  return found == sources.end() ? nullptr : &*found;
}

void activation_section() {
  dialog_section::caption("Aktivierung");
  dialog_section::field_label("Start durch Zuhörer");
  ui::said_help(
      "Das Hinzufügen allein startet keine KI-Verarbeitung. Der Kanal wird erst genutzt, wenn jemand die "
      "Wiedergabe einschaltet.");
}

// The support state below the sections; true when "Erneut prüfen" was clicked.
bool support_state(const LiveChannelDraft& draft, const LiveChannelSupport& support, bool idle) {
  // A missing answer is not a no: until the check is done neither flag is set, and the user sees
  // the checking text only while an action is pending.
  const bool unsupported = support.check_done && !support.supported;
  if (unsupported) {
    ui::said_help(kLiveChannelUnsupported);
  } else if (!support.check_done && draft.pending != LiveChannelPending::none) {
    ui::said_help(kLiveChannelChecking);
  }
  if (draft.message) {
    ui::said_label(*draft.message, ui::mirelo::text_size::kBody, palette::kWarning);
  }
  // The button to check again is offered only after a no or a failed action.
  if (!unsupported && !draft.message) return false;
  return ui::action_button("Erneut prüfen", ui::ButtonTone::Secondary, idle).clicked;
}

struct BodyClicks {
  bool add = false;
  bool cancel = false;
  bool recheck = false;
};

// Draws the title, the scrolling sections and the footer. It only reports clicks, so no command is
// built while the modal is still open.
BodyClicks dialog_body(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot, const LiveChannelSupport& support,
                       bool idle) {
  BodyClicks clicks;
  ImGui::PushFont(ui::mirelo::kit_font(ui::mirelo::text_size::kTitle, ui::mirelo::FontWeight::Medium));
  ui::said_label("Übersetzung hinzufügen", ui::mirelo::text_size::kTitle, palette::kText);
  ImGui::PopFont();
  if (snapshot.broadcast) ui::said_help(fmt::format("{} · Laufende Übertragung", snapshot.broadcast->title));

  // With a scale of 1, a display 900 high gives a scroll area of 640; one 400 high would give 140
  // and is raised to 160.
  const float height = std::max(ImGui::GetIO().DisplaySize.y - pt(kScrollReserve), pt(kScrollMinimum));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  if (ImGui::BeginChild("live-translation-content", ImVec2(0.0F, height))) {
    // Locks the fields while an action runs, so the draft stays as it was sent. The support state
    // comes after EndDisabled and handles idle itself.
    ImGui::BeginDisabled(!idle);
    live_channel_fields(draft, snapshot);
    channel_ai_section(draft, snapshot);
    activation_section();
    ImGui::EndDisabled();
    clicks.recheck = support_state(draft, support, idle);
  }
  // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if.
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // Builds the whole request each frame just to see whether it would pass. The click handler uses
  // the same function, so the button and the sending follow the same rules.
  const bool buildable = live_channel_from_draft(draft, snapshot).has_value();
  // Cancelling needs only that no action of this draft is pending; it stays possible while the
  // snapshot is busy with something else.
  const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
      .secondary_label = "Abbrechen",
      .primary_label = "Hinzufügen",
      .primary_enabled = idle && support.supported && buildable,
      .secondary_enabled = draft.pending == LiveChannelPending::none,
  });
  clicks.add = footer.primary_clicked;
  clicks.cancel = footer.secondary_clicked;
  return clicks;
}

}  // namespace

void live_channel_fields(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  dialog_section::caption("Sprachkanal");
  dialog_section::field_label("Name");
  ui::text_input(draft.channel.label, "Kanalname", FLT_MAX, kNameChars);

  space(8.0F);
  dialog_section::field_label("Zielsprache");
  // A copy, because the picker rows overwrite the language; the old code is needed to tell whether
  // the name was still the automatic one.
  const std::string previous = draft.channel.language;
  bool language_changed = false;
  dialog_section::picker_field("new-live-language", "Zielsprache",
               draft.other_language ? kOtherLanguageShown : language_name(draft.channel.language),
               [&] { language_changed = language_items(draft); });
  // An automatic name follows the language; a name the operator typed stays.
  if (language_changed && draft.channel.label == language_name(previous)) {
    draft.channel.label = std::string(language_name(draft.channel.language));
  }
  if (draft.other_language) {
    dialog_section::field_label("Sprachcode, beispielsweise ar");
    ui::text_input(draft.channel.language, "Sprachcode", kCodeFieldWidth, kCodeChars);
  }
  if (live_channel_translation_exists(draft, snapshot)) ui::said_help(kLiveChannelDuplicate);

  space(8.0F);
  dialog_section::field_label("Originaleingang");
  auto* route = std::get_if<TranslationRoute>(&draft.channel.route);
  // Only a translation route has its source chosen here; for another kind the section ends after
  // the label.
  if (route == nullptr) return;
  const event_config::InputSource* source = source_of(snapshot, route->source_id);
  dialog_section::picker_field("new-live-source", "Originaleingang", source ? std::string_view(source->label) : kSourceMissing, [&] {
    if (snapshot.broadcast && live_source_items(snapshot.broadcast->config.sources, route->source_id)) {
      // The glossary choice belonged to the previous source and is not carried over to the new
      // one.
      route->glossary_id.reset();
    }
  });
}

LiveChannelDialogResult live_channel_dialog(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  LiveChannelDialogResult result;
  // Comes first, so a draft whose session, space or broadcast has changed can neither be shown nor
  // sent.
  if (!live_channel_scope_matches(draft, snapshot)) {
    result.close = true;
    return result;
  }
  // Must run before pending is read below, since it clears the pending state. True means the
  // channel was added; a failure leaves the dialog open with a message.
  if (take_live_channel_outcome(draft, snapshot)) {
    result.close = true;
    return result;
  }
  const bool pending = draft.pending != LiveChannelPending::none;
  // The question replaces the dialog for this frame. Going back clears discard_open, and the next
  // frame shows the dialog with the draft untouched.
  if (draft.discard_open) {
    result.close = dialog_section::discard_question(
        "discard-live-channel", "Der neue Übersetzungskanal wurde noch nicht hinzugefügt.", draft.discard_open);
    return result;
  }

  const LiveChannelSupport support = live_channel_support(draft, snapshot);
  const bool idle = !pending && !snapshot.busy;
  BodyClicks clicks;
  bool close_asked = false;
  // ImGui does not display what follows ##, but it counts for the id, so each draft gets a popup
  // of its own.
  const std::string id = "live-translation##" + draft.channel.id.to_string();
  if (ui::begin_modal(id, ui::dialog_look(kLiveChannelDialogWidth))) {
    {
      // The inner block ends the body frame before end_modal closes the window around it.
      const ui::DialogBodyScope body = ui::dialog_body_frame(kLiveChannelDialogWidth);
      clicks = dialog_body(draft, snapshot, support, idle);
    }
    close_asked = ui::end_modal(false);
  }

  if (clicks.add && idle && support.supported) {
    // The request can still fail to build; then nothing is sent and the draft does not become
    // pending.
    if (auto request = live_channel_from_draft(draft, snapshot)) {
      result.command = begin_live_channel_action(draft, std::move(*request));
    }
  }
  // Without a request the action only asks whether the server supports adding.
  if (clicks.recheck && idle) result.command = begin_live_channel_action(draft, std::nullopt);
  // pending was read before the actions above, so the command test is what stops a close in the
  // frame that starts one.
  if ((clicks.cancel || close_asked) && !pending && !result.command) {
    // Unchanged input closes at once; any difference from the saved text asks first.
    if (live_channel_draft_snapshot(draft) == draft.saved_snapshot) {
      result.close = true;
    } else {
      draft.discard_open = true;
    }
  }
  return result;
}

void live_channel_dialog_step(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  if (!app.live_translation) return;
  LiveChannelDraft& draft = *app.live_translation;
  // The broadcast went while the session stayed: the operator learns why the dialog went.
  const bool broadcast_gone = session_scope_matches(draft.scope, snapshot) &&
                              (!snapshot.broadcast || snapshot.broadcast->id != draft.event_id ||
                               !live_channel_event_on_air(*snapshot.broadcast)) &&
                              snapshot.selected_event_space_id == draft.space_id;
  LiveChannelDialogResult result = live_channel_dialog(draft, snapshot);
  if (result.close) {
    // Destroys the draft that the reference above points to, which is why broadcast_gone is worked
    // out earlier. A changed session or space closes without a notice.
    app.live_translation.reset();
    if (broadcast_gone) set_notice(app, kLiveChannelBroadcastGone);
    return;
  }
  if (result.command) send_command(app, std::move(*result.command));
}

}  // namespace quarn::app
