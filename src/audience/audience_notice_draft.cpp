/*
 * Carries the draft of a listener notice from its creation through publishing to the result. A
 * draft is bound to the open event of a snapshot; its content is validated when it is turned into
 * a request, and begin_audience_action gives it a fresh id that take_audience_outcome later
 * matches against the snapshot's result. Unsaved edits are found by comparing the serialized
 * content with saved_snapshot, so that string must be renewed when the current content becomes the
 * new baseline. Other functions derive what the dialog allows, the status line and the replies in
 * the design preview.
 */
#include "quarn/app/audience/audience_notice_draft.hpp"

#include <utility>
#include <variant>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/event_config/notice_checks.hpp"
#include "quarn/protocol/event_state.hpp"

namespace quarn::app {

using core::ErrorKind;

// The minutes go in as typed, even while auto_hide is off, so "30" and "030" count as different
// content.
std::string audience_notice_snapshot(const AudienceNoticeDraft& draft) {
  std::string text = "[";
  event_config::write_localized_text(text, draft.text);
  text += draft.auto_hide ? ",true," : ",false,";
  text += core::json::write_text(draft.minutes);
  text += ']';
  return text;
}

// Accepts plain digits only: "030" gives 30, while "", "+5", " 5" and "0" give nothing.
std::optional<std::uint16_t> notice_minutes(std::string_view typed) {
  if (typed.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : typed) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the next step reaches at most 65535 * 10 + 9 = 655359 and a
    // long input cannot wrap round to a valid number.
    if (value > 0xFFFF) return std::nullopt;  // does not fit 16 bits
  }
  if (value < 1 || value > kNoticeMinutesMax) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::expected<protocol::NoticeRequest, ErrorKind> audience_notice_from_draft(const AudienceNoticeDraft& draft) {
  protocol::NoticeRequest request{draft.text, std::nullopt};
  // Minutes are checked only with auto_hide on; a bad leftover entry does not block a notice
  // without a time limit.
  if (draft.auto_hide) {
    request.duration_minutes = notice_minutes(draft.minutes);
    if (!request.duration_minutes) return std::unexpected(ErrorKind::Invalid);
  }
  // A result that tests true is an objection to the text, not a success.
  if (event_config::check_notice_text(request.text)) return std::unexpected(ErrorKind::Invalid);
  return request;
}

std::optional<AudienceNoticeDraft> new_audience_notice_draft(const RuntimeSnapshot& snapshot) {
  if (!selected_event_is_open(snapshot)) return std::nullopt;
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope) return std::nullopt;
  AudienceNoticeDraft draft;
  draft.scope = *scope;
  // The two dereferences have no check of their own and rely on selected_event_is_open above.
  draft.space_id = *snapshot.selected_event_space_id;
  draft.event_id = snapshot.broadcast->id;
  draft.saved_snapshot = audience_notice_snapshot(draft);
  return draft;
}

// Leaves scope, ids, pending and action_id alone, so an action under way can still receive its
// outcome.
void reset_audience_notice_draft(AudienceNoticeDraft& draft) {
  // Otherwise switching a language on would bring back text from the discarded draft.
  draft.text_editor.hidden.clear();
  draft.text = {};
  draft.auto_hide = false;
  draft.minutes = std::string(kDefaultNoticeMinutes);
  draft.template_index = 0;
  draft.confirmed = false;
  draft.message.reset();
  draft.saved_snapshot = audience_notice_snapshot(draft);
}

command::Audience begin_audience_action(AudienceNoticeDraft& draft, AudienceAction action) {
  draft.action_id = Uuid::new_v4();
  // The kind has to be read before the action is moved into the command below.
  draft.pending = std::holds_alternative<audience_action::Publish>(action) ? AudiencePending::publish
                                                                          : AudiencePending::other;
  draft.message.reset();
  return command::Audience{draft.scope, std::move(action), draft.space_id, draft.event_id, draft.action_id};
}

bool audience_notice_changed(const AudienceNoticeDraft& draft) {
  return audience_notice_snapshot(draft) != draft.saved_snapshot;
}

// Wider than audience_notice_changed: a pending action or an open prompt counts too, even with
// unchanged content.
bool audience_notice_dirty(const AudienceNoticeDraft& draft) {
  return audience_notice_changed(draft) || draft.pending != AudiencePending::none || draft.confirmation ||
         draft.discard_open;
}

bool audience_scope_matches(const AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot) {
  return session_scope_matches(draft.scope, snapshot) && snapshot.selected_event_space_id == draft.space_id &&
         snapshot.broadcast && snapshot.broadcast->id == draft.event_id;
}

AudienceConditions audience_conditions(const AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot,
                                       core::Timestamp now) {
  AudienceConditions c;
  const auto& state = snapshot.audience;
  // An answer for another session, space or event does not count as a check of this draft, and the
  // later conditions build on this one.
  c.check_done = state && state->checked && state->scope == draft.scope && state->event_space_id == draft.space_id &&
                 state->broadcast_id == draft.event_id;
  c.supported = c.check_done && state->supported;
  c.idle = draft.pending == AudiencePending::none && !snapshot.busy;
  c.can_act = c.supported && c.idle && snapshot.broadcast && protocol::event_is_open(*snapshot.broadcast, now);
  return c;
}

// Can be called repeatedly with the same snapshot: the first match clears pending, so a result is
// taken once.
void take_audience_outcome(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot) {
  const ResultMarker& result = snapshot.audience_result;
  if (draft.pending == AudiencePending::none || result.outcome == ResultMarker::kNoOutcome ||
      result.request_id != draft.action_id) {
    return;
  }
  const AudiencePending finished = std::exchange(draft.pending, AudiencePending::none);
  // The baseline stays as it was, so unpublished edits still count as changes.
  if (result.outcome == ResultMarker::kFailed) {
    draft.message = snapshot.error_text ? *snapshot.error_text : std::string(kAudienceNotConfirmed);
    return;
  }
  if (finished != AudiencePending::publish) return;
  draft.saved_snapshot = audience_notice_snapshot(draft);
  draft.confirmed = !draft.text.primary.empty();
}

std::optional<AudienceAction> audience_publish_action(const AudienceNoticeDraft& draft,
                                                      const std::optional<protocol::EventNotice>& current) {
  auto request = audience_notice_from_draft(draft);
  if (!request) return std::nullopt;
  std::optional<std::uint32_t> minutes;
  if (request->duration_minutes) minutes = *request->duration_minutes;
  return AudienceAction{audience_action::Publish{std::move(request->text), minutes, current}};
}

std::string notice_status_line(const protocol::EventNotice& notice, const core::TimeZone& zone, core::Timestamp now) {
  std::string line;
  // Tested first, so a notice that was withdrawn and has also run out reads as withdrawn.
  if (notice.withdrawn_at) {
    line = "Zurückgezogen";
  } else if (protocol::notice_is_active(notice, now)) {
    line = "Veröffentlicht";
  } else {
    line = "Abgelaufen";
  }
  line += " · ";
  line += core::format_local(notice.published_at, zone, "%H:%M");
  if (notice.expires_at) line += core::format_local(*notice.expires_at, zone, " · bis %d.%m. %H:%M");
  return line;
}

void preview_audience_command(RuntimeSnapshot& preview, const command::Audience& payload) {
  // The preview answers only Load; other actions fail under their own request id, so the waiting
  // draft is released with a message.
  if (!std::holds_alternative<audience_action::Load>(payload.action)) {
    preview.audience_result = ResultMarker::failed(payload.request_id);
    preview.error_text = std::string(kPreviewNoticeRefused);
    return;
  }
  AudienceDialog state;
  state.scope = payload.scope;
  state.event_space_id = payload.event_space_id;
  state.broadcast_id = payload.broadcast_id;
  if (preview.broadcast && preview.broadcast->id == payload.broadcast_id) {
    state.current_notice = preview.broadcast->listener_notice;
  }
  state.loaded = true;
  state.checked = true;
  state.supported = true;
  preview.audience = std::move(state);
  preview.audience_result = ResultMarker::succeeded(payload.request_id);
}

}  // namespace quarn::app
