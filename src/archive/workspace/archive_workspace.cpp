/*
 * Draws the archive workspace anew on each call and hands back at most one command. The drawing
 * helpers share one optional action, which a later click in the same frame overwrites;
 * show_archive_workspace wraps what is left in a command with a fresh request id. That id stays
 * pending in the context until the snapshot's result marker brings an outcome for it, and
 * meanwhile list, playback and refresh controls are disabled. The context also remembers its
 * session scope and event space, so a view that belongs to another space is not drawn.
 */
#include "quarn/app/archive/archive_workspace.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "broadcast_page.hpp"
#include "quarn/app/archive/player.hpp"
#include "quarn/app/archive/save_status.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/archive/playback.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
namespace text_size = ui::mirelo::text_size;
using ui::mirelo::pt;

constexpr float kCaptionAreaHeight = 120.0F;

using archive::amber_line;
using archive::muted_line;
using archive::plain_line;
void muted(std::string_view text) { muted_line(text); }
void amber(std::string_view text) { amber_line(text); }
void plain(std::string_view text) { plain_line(text); }

ui::ArchiveEntryStatus entry_status(protocol::EventStatus status) {
  // Converts by number, so both enumerations must give the same state the same value; reordering
  // one without the other shows wrong states without a compile error.
  return static_cast<ui::ArchiveEntryStatus>(static_cast<std::uint8_t>(status));
}

const ArchiveView* view_of(const RuntimeSnapshot& s) { return s.archive_view ? &*s.archive_view : nullptr; }

// The sample a slider position in seconds stands for: toward zero, saturating, NaN 0,
// and never past the last sample.
std::int64_t seek_sample(const ArchivePlayerStatus& player, double seconds) {
  // Slider seconds count from the start of the recording: 2.5 s gives 120000 samples, which are
  // added to start_sample below.
  const double samples = seconds * 48'000.0;
  std::int64_t offset = 0;
  // NaN has to be caught first: it fails both range comparisons and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(samples)) {
    offset = 0;
  } else if (samples >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    // The largest int64 has no exact double and rounds up to 2^63, so the comparison uses >=; 2^63
    // itself would no longer fit the cast.
    offset = std::numeric_limits<std::int64_t>::max();
  } else if (samples <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    offset = std::numeric_limits<std::int64_t>::min();
  } else {
    offset = static_cast<std::int64_t>(samples);
  }
  std::int64_t position = 0;
  if (__builtin_add_overflow(player.start_sample, offset, &position)) {
    // The sum can only overflow when both operands have the same sign, so the sign of the offset
    // tells which end to saturate to.
    position = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // end_sample is exclusive: with start 0 and end 48000 a seek to 1.0 s gives 48000 and is cut to
  // 47999. An empty range at 0 gives -1, so the caller still has to clamp before converting to
  // unsigned.
  return std::min(position, player.end_sample - 1);
}

// The cancel button is enabled regardless of a pending request, so a running save can be cancelled
// while other controls wait. Its action replaces a refresh click of the same frame.
void save_block(const ArchiveSaveView& save, std::optional<ArchiveAction>& action) {
  ui::separator_line();
  plain(archive::save_status_text(save));
  if (save.phase == ArchiveSavePhase::preparing || save.phase == ArchiveSavePhase::writing) {
    if (ui::action_button("Speichern abbrechen", ui::ButtonTone::Dark, true).clicked) {
      action = archive_action::CancelSave{};
    }
  }
  if (save.phase == ArchiveSavePhase::writing && save.total_bytes) {
    // A total of 0 is divided as 1, and more bytes than announced stop at a full bar: 300 of 200
    // gives 1.5, drawn as 1.0.
    const double fraction =
        static_cast<double>(save.done_bytes) / static_cast<double>(std::max<std::uint64_t>(*save.total_bytes, 1));
    ui::mirelo::progress(static_cast<float>(std::min(fraction, 1.0)));
  }
}

// Only the opened detail of the very broadcast being played can confirm captions. With the list or
// another broadcast open this is false, whatever the recording offers, so callers must also
// consider captions that are already on.
bool captions_capable(const ArchiveView* view, const ArchivePlayerStatus& player) {
  if (!view || !view->detail || view->detail->broadcast.id != player.broadcast_id) return false;
  const auto& media = view->detail->media;
  return media && media->has_value() && (*media)->recording_captions;
}

// With chosen_earlier set, the cues at hand are held back and the loading text stands in their
// place, because an action chosen in this frame may move or end playback. An error message takes
// precedence over both neutral texts.
void caption_panel(const ArchivePlayerStatus& player, bool chosen_earlier) {
  ui::CaptionView view;
  const auto& captions = player.captions;
  const std::string failure =
      captions.error ? fmt::format("Untertitel nicht verfügbar: {}", core::error_kind_message(*captions.error))
                     : std::string();
  if (captions.frame && !chosen_earlier) {
    for (const auto& cue : captions.frame->cues) view.lines.push_back({cue.text, cue.language, cue.complete});
    view.message = captions.error ? failure : "Keine Untertitel an dieser Position.";
  } else {
    view.message = captions.error ? failure : "Untertitel werden geladen …";
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(12.0F), pt(12.0F)));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pt(5.0F));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::kDarkFill);
  const float width = ImGui::GetContentRegionAvail().x;
  // The frame takes the panel's height of the last frame (the toolkit cannot size a
  // child by its content); its first frame is tall enough for the whole cue area.
  const ImGuiID key = ImGui::GetID("caption-frame-height");
  // Fetched before BeginChild, so reading and writing both use the parent window's storage; inside
  // the child the same call would return the child's own.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const float height = storage->GetFloat(key, pt(kCaptionAreaHeight + 64.0F));
  const bool open = ImGui::BeginChild("caption-frame", ImVec2(width, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  // BeginChild has already taken the colour, padding and rounding, so they are popped here and do
  // not reach anything drawn inside the frame.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  if (open) {
    ui::caption_view(view, kCaptionAreaHeight);
    // The cursor already includes the top padding and one item spacing after the last item. At
    // scale 1 with spacing 8, content of 120 leaves it at 140, and 140 + 12 - 8 stores 144: the
    // content with 12 above and below. A clipped child keeps its former height.
    storage->SetFloat(key, ImGui::GetCursorPosY() + pt(12.0F) - ImGui::GetStyle().ItemSpacing.y);
  }
  // ImGui requires EndChild whatever BeginChild returned.
  ImGui::EndChild();
}

// Several controls can write the action in one frame; the last one drawn wins, in the order stop,
// pause or resume, seek, captions.
void player_block(const ArchivePlayerStatus& player, const RuntimeSnapshot& s, bool waiting,
                  std::optional<ArchiveAction>& action) {
  const ArchiveView* view = view_of(s);
  ui::separator_line();
  plain(archive::player_status_text(player));
  plain(player.label);
  if (view && view->broadcasts) {
    for (const auto& broadcast : *view->broadcasts) {
      if (broadcast.id == player.broadcast_id) muted(broadcast.title);
    }
  }
  // A finished player keeps its status lines but offers no controls.
  if (player.phase == PlayerPhase::ended || player.phase == PlayerPhase::stopped ||
      player.phase == PlayerPhase::failed) {
    return;
  }
  ui::PlaybackBarState bar;
  // Both times are relative to start_sample: with a start of 96000, position 144000 shows as 1.0
  // s.
  bar.position = static_cast<double>(player.position - player.start_sample) / 48'000.0;
  bar.duration = static_cast<double>(player.end_sample - player.start_sample) / 48'000.0;
  bar.enabled = !waiting;
  bar.seekable = player.start_sample < player.end_sample;
  const ui::PlaybackBarResponse answer = ui::playback_bar(bar, player.paused ? "Fortsetzen" : "Pause");
  if (answer.stop_clicked) action = archive_action::ControlPlayback{player_command::Stop{}};
  if (answer.toggle_clicked) {
    action = player.paused ? archive_action::ControlPlayback{player_command::Resume{}}
                           : archive_action::ControlPlayback{player_command::Pause{}};
  }
  if (answer.seek) {
    // Clamped before the unsigned conversion, which would turn a negative sample into a huge one.
    const std::int64_t sample = std::max<std::int64_t>(seek_sample(player, *answer.seek), 0);
    action = archive_action::ControlPlayback{player_command::Seek{static_cast<std::uint64_t>(sample)}};
  }
  // Read before the caption checkbox, so switching captions does not itself hide the cues, while a
  // click on refresh, save cancel or the playback bar does.
  const bool chosen_earlier = action.has_value();

  const bool capable = captions_capable(view, player);
  bool choice = player.captions.enabled;
  // An enabled choice keeps the box usable without a confirmed capability, so captions can still
  // be switched off. The box edits a local copy; the next frame starts again from the player's
  // state.
  if (show_subtitles_toggle(!waiting && (capable || choice), choice)) {
    action = archive_action::ControlPlayback{player_command::Caption{static_cast<std::uint8_t>(choice ? 1 : 0)}};
  }
  if (!capable && !player.captions.enabled) muted("Der Server bestätigt keine Untertitelfähigkeit für diese Aufnahme.");
  if (player.captions.enabled) caption_panel(player, chosen_earlier);
}

void overview_page(ArchiveWorkspace& context, const ArchiveView& view, bool waiting, const core::Timestamp& now,
                   const core::TimeZone& zone, std::optional<ArchiveAction>& action) {
  std::vector<ui::ArchiveEntry> rows;
  if (view.broadcasts) archive_list_rows(*view.broadcasts, rows);
  // The flag separates a list that has not arrived from one that arrived empty; rows is empty in
  // both cases.
  if (auto opened = ui::archive_list(context.list, rows, view.broadcasts != nullptr, !waiting, now, zone)) {
    action = archive_action::OpenBroadcast{*opened};
  }
}

}  // namespace

// Reports true only for a change made while usable. The caller's value is restored otherwise, even
// if the field wrote to it.
bool show_subtitles_toggle(bool usable, bool& choice) {
  ImGui::PushID("subtitles");
  ImGui::BeginDisabled(!usable);
  const bool before = choice;
  ui::checkbox_field(choice, "Untertitel anzeigen");
  if (!usable) choice = before;
  ImGui::EndDisabled();
  ImGui::PopID();
  return usable && choice != before;
}

// Gives no context without a session scope and a selected event space. No request is started here,
// so the caller has to send the first list command.
std::optional<ArchiveWorkspace> archive_context_for_selection(const RuntimeSnapshot& snapshot) {
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope || !snapshot.selected_event_space_id) return std::nullopt;
  ArchiveWorkspace context;
  context.scope = *scope;
  context.event_space_id = snapshot.selected_event_space_id;
  return context;
}

// Only requires that some event space is selected, not the same one;
// refresh_archive_on_event_change handles a switch between spaces within one session.
bool archive_context_matches(const ArchiveWorkspace& context, const RuntimeSnapshot& snapshot) {
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  return scope && *scope == context.scope && snapshot.selected_event_space_id.has_value();
}

std::optional<command::Archive> refresh_archive_on_event_change(ArchiveWorkspace& context,
                                                                const RuntimeSnapshot& snapshot) {
  const auto& selected = snapshot.selected_event_space_id;
  if (!selected || context.event_space_id == selected) return std::nullopt;
  // List state and tab belong to the former space and are reset together with the id, before the
  // new list is requested. The id must change here, or every following call would request again.
  context.event_space_id = selected;
  context.list = ui::ArchiveList{};
  context.tab = 0;
  return archive_command_with_new_request(context, archive_action::ListBroadcasts{});
}

// Each call replaces the request id, so a late answer to an earlier request no longer ends the
// waiting. The returned command has to be sent, or the context stays pending.
command::Archive archive_command_with_new_request(ArchiveWorkspace& context, ArchiveAction action) {
  context.request_id = Uuid::new_v4();
  context.request_pending = true;
  return command::Archive{std::move(action), context.scope, context.event_space_id.value_or(Uuid{}),
                          context.request_id};
}

// Appends to rows without clearing them.
void archive_list_rows(const std::vector<protocol::Event>& broadcasts, std::vector<ui::ArchiveEntry>& rows) {
  for (const protocol::Event& broadcast : broadcasts) {
    ui::ArchiveEntry row;
    row.title = broadcast.title;
    for (const auto& channel : broadcast.config.channels) row.languages.push_back(channel.language);
    row.id = broadcast.id;
    row.started_at = broadcast.started_at;
    row.ended_at = broadcast.ended_at;
    row.expires_at = broadcast.expires_at;
    row.gaps = broadcast.archive_with_gaps == true;
    row.status = entry_status(broadcast.status);
    rows.push_back(std::move(row));
  }
}

std::optional<command::Archive> show_archive_workspace(ArchiveWorkspace& context, const RuntimeSnapshot& s,
                                                       const core::Timestamp& now, const core::TimeZone& zone) {
  const ResultMarker& answer = s.archive_result;
  // An answer counts only with an outcome and the id of the latest request. It is taken before
  // waiting is computed, so the controls are usable again in the same frame.
  if (context.request_pending && answer.outcome != ResultMarker::kNoOutcome &&
      answer.request_id == context.request_id) {
    context.request_pending = false;
  }
  const bool waiting = context.request_pending || s.busy;
  const bool save_running = s.archive_save && archive_save_phase_running(s.archive_save->phase);
  std::optional<ArchiveAction> action;

  ui::label_str("Aufnahmen & Transkripte", text_size::kHeading, palette::kText);
  ui::record_last_item(ui::WidgetRole::Label, "Aufnahmen & Transkripte");
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < pt(140.0F)) ImGui::NewLine();
  if (ui::action_button("Aktualisieren", ui::ButtonTone::Secondary, !waiting).clicked && !waiting) {
    action = archive_action::ListBroadcasts{};
  }
  std::string_view event_title = "Veranstaltung";
  if (s.event_spaces && context.event_space_id) {
    for (const auto& space : *s.event_spaces) {
      if (space.id == *context.event_space_id) event_title = space.title;
    }
  }
  muted(event_title);
  if (s.error_text) amber(*s.error_text);
  if (s.archive_save) save_block(*s.archive_save, action);
  const ArchiveView* view = view_of(s);
  if (view && view->player) player_block(*view->player, s, waiting, action);
  if (waiting) muted("Serverbestätigung wird abgewartet …");

  // The separate test of space_id matters when both ids are empty, since two empty optionals
  // compare equal.
  if (view && view->space_id && view->space_id == context.event_space_id) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // At least 64 units high, so the page stays reachable when the save and player blocks use up
    // the window.
    const bool open = ImGui::BeginChild("archive-scroll", ImVec2(available.x, std::max(available.y, pt(64.0F))));
    ImGui::PopStyleColor();
    if (open) {
      if (view->detail) {
        archive::broadcast_page(*view->detail, context, archive::PageFlags{waiting, save_running}, now, zone, action);
      } else {
        overview_page(context, *view, waiting, now, zone, action);
      }
    }
    ImGui::EndChild();
  } else {
    muted(waiting ? "Aufnahmen werden geladen …"
                  : "Die Archivübersicht konnte nicht geladen werden. Bitte aktualisieren.");
  }

  if (!action) return std::nullopt;
  return archive_command_with_new_request(context, std::move(*action));
}

}  // namespace quarn::app
