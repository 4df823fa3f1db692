/*
 * Keeps the working copy of one event while it is edited: fills it from the snapshot or with
 * defaults, compares it with its saved form, checks it and turns it into admin commands. Loading
 * records saved_text, and event_editor_dirty measures later edits against it. A save or state
 * change stores its request id in pending_request, which blocks further saves until
 * follow_request_outcome finds that id in a later snapshot. A success reloads the draft from the
 * listed event, while a failure leaves the edits in place and sets a status.
 */
#include "quarn/app/administration/event_editor_draft.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/administration/channel_context_menu.hpp"
#include "quarn/app/administration/event_schedule.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/notice_checks.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/event_config/validation.hpp"

namespace quarn::app::administration {

namespace {

bool audio_busy(const RuntimeSnapshot& snapshot) {
  return capture_busy(snapshot) || monitor_active(snapshot) || output_playing(snapshot);
}

// Two pages are second tabs and share the section of their first tab: 3 goes with 0 and 5 with 4.
// Other pages are their own section, so page 2 gives section 2.
std::uint8_t section_of(std::uint8_t page) {
  if (page == 3) return 0;
  if (page == 5) return 4;
  return page;
}

// The selections stay (the next frame checks them); a waiting change and an old
// failure belong to the draft that goes.
void reset_media_editor(ui::MediaEditor& media) {
  media.pending_change = ui::MediaChange{};
  media.message.reset();
}

}  // namespace

// Gives null when there is no id, no event list yet, or no event with that id. The pointer leads
// into the snapshot's own list, so it must not be kept beyond the snapshot.
const protocol::EventSpace* listed_event_space(const RuntimeSnapshot& snapshot, const std::optional<Uuid>& id) {
  if (!id || !snapshot.event_spaces) return nullptr;
  for (const protocol::EventSpace& space : *snapshot.event_spaces) {
    if (space.id == *id) return &space;
  }
  return nullptr;
}

EventEditorDraft new_event_editor(const RuntimeSnapshot& snapshot, const SessionScope& scope,
                                  const core::TimeZone& zone) {
  EventEditorDraft draft = empty_event_draft(scope);
  if (const protocol::EventSpace* space = listed_event_space(snapshot, snapshot.selected_event_space_id)) {
    load_event_into_draft(draft, *space, zone);
  } else {
    start_new_event_draft(draft);
  }
  return draft;
}

// The selected event is loaded first and event_id replaces it if listed; an unlisted event_id
// leaves the selected event in the draft. The page is clamped before its section is derived.
EventEditorDraft new_event_editor_at(const RuntimeSnapshot& snapshot, const SessionScope& scope,
                                     const std::optional<Uuid>& event_id, unsigned page, bool add,
                                     const std::optional<Uuid>& preselected, const core::TimeZone& zone) {
  EventEditorDraft draft = new_event_editor(snapshot, scope, zone);
  if (const protocol::EventSpace* space = listed_event_space(snapshot, event_id)) {
    load_event_into_draft(draft, *space, zone);
  }
  draft.page = editor_page_of_request(page);
  draft.section = section_of(draft.page);
  draft.scroll_target = preselected;
  draft.only_item = preselected;
  if (!add) return draft;
  std::optional<Uuid> added;
  // Page 0 throws the loaded event away for a new one. Pages 1 and 2 add their item after
  // saved_text was taken, so the draft counts as changed from the start and can be saved without
  // further typing.
  switch (draft.page) {
    case 0: start_new_event_draft(draft); break;
    case 1: added = add_network_source(draft.config); break;
    case 2:
      added = add_new_channel(draft.config);
      draft.adding_channel = added.has_value();
      break;
    default: break;
  }
  // When the item could not be added, for example at the limit, the preselected id stays as the
  // target.
  if (added) {
    draft.scroll_target = added;
    draft.only_item = added;
  }
  return draft;
}

// Swaps in the newly selected event only while the draft has no unsaved changes. A draft for a new
// event has an empty saved_text and therefore counts as changed, so a selection made elsewhere
// does not replace it. Page and section are carried over to keep the user's place.
void follow_selected_event(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone) {
  if (event_editor_dirty(draft) || !snapshot.selected_event_space_id) return;
  if (draft.event_id && *draft.event_id == *snapshot.selected_event_space_id) return;
  EventEditorDraft fresh = new_event_editor(snapshot, draft.scope, zone);
  fresh.page = draft.page;
  fresh.section = draft.section;
  draft = std::move(fresh);
}

// Throws the edits away and goes back to the listed event. A draft whose event is not listed, or
// that has no id yet, starts again as a new event.
void reload_from_snapshot(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone) {
  if (const protocol::EventSpace* space = listed_event_space(snapshot, draft.event_id)) {
    load_event_into_draft(draft, *space, zone);
  } else {
    start_new_event_draft(draft);
  }
}

bool editor_is_modal(const EventEditorDraft& draft) {
  return draft.section == 0 || draft.section == 2 || draft.section == 4;
}

// The cast relies on the EditorPageBody enumerators having the same values as the page numbers, so
// both must change together. The range check comes first because a number past the last page has
// no matching body.
EditorPageBody editor_page_body(unsigned page) {
  if (page > kLastEditorPage) return EditorPageBody::Access;
  return static_cast<EditorPageBody>(page);
}

std::uint8_t editor_page_of_request(unsigned page) {
  return static_cast<std::uint8_t>(std::min<unsigned>(page, kLastEditorPage));
}

EventEditorDraft empty_event_draft(const SessionScope& scope) {
  EventEditorDraft draft;
  draft.scope = scope;
  draft.config.translation_preroll_seconds = event_config::kDefaultTranslationPrerollSeconds;
  return draft;
}

// Replaces the event data and drops pending work, but leaves page, section, scroll target and
// adding_channel alone, so callers can reload without moving the user.
void load_event_into_draft(EventEditorDraft& draft, const protocol::EventSpace& space, const core::TimeZone& zone) {
  reset_media_editor(draft.media);
  draft.event_id = space.id;
  draft.revision = space.revision;
  draft.title = space.title;
  ScheduleTexts texts = schedule_texts_of(space.next_scheduled_at, zone);
  draft.date_text = std::move(texts.date_text);
  draft.time_text = std::move(texts.time_text);
  draft.schedule_text = std::move(texts.schedule_text);
  draft.discard_on_close = false;
  draft.state_change = StateChange::None;
  draft.config = space.config;
  // Takes the config just copied from the event, so it must follow that assignment.
  ui::reset_information_editor(draft.information, draft.config);
  draft.code_required = space.access_mode == protocol::AccessMode::Code;
  draft.code_required_saved = draft.code_required;
  draft.new_code = core::SecretString{};
  draft.pending_request.reset();
  draft.status.reset();
  // Must come after title, schedule text and config are set, since it is built from them. A later
  // change to one of these would show up as an unsaved edit.
  draft.saved_text = editor_snapshot_text(draft);
}

void start_new_event_draft(EventEditorDraft& draft) {
  reset_media_editor(draft.media);
  draft.event_id.reset();
  draft.revision = 0;
  draft.title = std::string(kNewEventTitle);
  draft.schedule_text.clear();
  draft.date_text.clear();
  draft.time_text.clear();
  draft.discard_on_close = false;
  draft.state_change = StateChange::None;
  draft.config = event_config::default_event_config();
  ui::reset_information_editor(draft.information, draft.config);
  draft.code_required = false;
  draft.code_required_saved = false;
  draft.new_code = core::SecretString{};
  draft.pending_request.reset();
  draft.status.reset();
  // The snapshot text holds at least the array brackets and so is never empty. An empty saved_text
  // therefore keeps a new event marked as changed, which lets it be saved with its defaults
  // untouched.
  draft.saved_text.clear();
}

// Builds the text that stands for the saved state: title, schedule and config in one JSON array.
// The schedule goes through its comparison form rather than in as typed. The access code settings
// are left out on purpose of the comparison in save_enabled, which must tell the two kinds of
// change apart.
std::string editor_snapshot_text(const EventEditorDraft& draft) {
  core::json::TextWriter w;
  w.begin_array();
  w.string(draft.title);
  w.string(schedule_comparison_form(draft.schedule_text));
  std::string config;
  event_config::write_event_config(config, draft.config);
  w.raw(config);
  w.end_array();
  return w.take();
}

bool event_editor_dirty(const EventEditorDraft& draft) {
  return editor_snapshot_text(draft) != draft.saved_text || draft.new_code.size() != 0 ||
         draft.code_required != draft.code_required_saved;
}

// Adds a source and an ingest template tied to it by the same id, or changes nothing and returns
// no id at the limit. The label counts on from the list size, so with two sources present the new
// one is "Eingang 3".
std::optional<Uuid> add_network_source(event_config::EventConfig& config) {
  if (config.sources.size() >= kMaxSources) return std::nullopt;
  event_config::InputSource source;
  source.id = Uuid::new_v4();
  source.label = fmt::format("Eingang {}", config.sources.size() + 1);
  source.language = "de";
  source.input_kind = event_config::InputKind::Network;
  source.output_format = event_config::OutputFormat::Stereo;
  config.ingest_templates.push_back(
      event_config::default_ingest_template(source.id, 2, event_config::ImportProfile::IcecastListen));
  config.sources.push_back(std::move(source));
  // The local source has been moved from, so the id is read from the stored element.
  return config.sources.back().id;
}

// Needs at least one source, because the new channel is routed directly from the first one.
// Without a source, or at the channel limit, the config stays as it is.
std::optional<Uuid> add_new_channel(event_config::EventConfig& config) {
  if (config.channels.size() >= kMaxChannels || config.sources.empty()) return std::nullopt;
  event_config::ListenerChannel channel;
  channel.id = Uuid::new_v4();
  channel.label = "Neuer Sprachkanal";
  channel.language = "en";
  channel.route = event_config::DirectRoute{config.sources.front().id};
  config.channels.push_back(std::move(channel));
  return config.channels.back().id;
}

// The same id goes into the draft and the command; follow_request_outcome uses it to recognise the
// answer. An older status is cleared so that it is not taken for the result of this request.
command::Admin new_admin_request(EventEditorDraft& draft, AdminAction action) {
  const Uuid request_id = Uuid::new_v4();
  draft.pending_request = request_id;
  draft.status.reset();
  return command::Admin{draft.scope, std::move(action), request_id};
}

// Accepts one to kMaxAccessCodeLength ASCII letters or digits. "Saal7" passes the character test,
// "Saal 7" fails on the space, and umlauts fail because their bytes lie outside the three ranges.
bool access_code_acceptable(std::string_view code) {
  if (code.empty() || code.size() > kMaxAccessCodeLength) return false;
  return std::ranges::all_of(code, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Has three results: an error text to show, an empty optional when there is nothing to send, or
// the action. The access page yields only the access change; the other pages save the whole event.
SaveOutcome save_action_of(const EventEditorDraft& draft) {
  if (editor_page_body(draft.page) == EditorPageBody::Access) {
    // A required code must be typed for each save of this page, even if the event already had one,
    // because an empty code is not acceptable.
    if (draft.code_required && !access_code_acceptable(draft.new_code.expose())) {
      return std::unexpected(std::string(kInvalidAccessCode));
    }
    if (!draft.event_id) return std::optional<AdminAction>{};
    admin_action::SetAccess access{*draft.event_id, draft.revision, std::nullopt};
    if (draft.code_required) access.access_code = draft.new_code;
    return std::optional<AdminAction>{std::move(access)};
  }
  // Notices and listener information are checked before the whole config, so that their specific
  // messages win over the general kInvalidEvent.
  for (const event_config::NoticeTemplate& notice : draft.config.notice_templates) {
    if (event_config::check_label(notice.label)) return std::unexpected(std::string(kInvalidNoticeLabel));
  }
  if (const auto message =
          event_config::validate_listener_information(draft.config.notice_templates, draft.config.listener_contact)) {
    return std::unexpected(std::string(kListenerInformationPrefix) + std::string(*message));
  }
  const ParsedSchedule schedule = parse_schedule_text(draft.schedule_text);
  if (schedule.kind == ScheduleParse::Invalid) return std::unexpected(std::string(kInvalidSchedule));
  if (event_config::check_label(draft.title) || event_config::validate_event_config(draft.config)) {
    return std::unexpected(std::string(kInvalidEvent));
  }
  // An empty event_id asks for a new event, and the revision is 0 in that case.
  return std::optional<AdminAction>{
      admin_action::SaveEvent{draft.title, schedule.instant, draft.config, draft.revision, draft.event_id}};
}

std::optional<command::Admin> save_draft(EventEditorDraft& draft) {
  SaveOutcome outcome = save_action_of(draft);
  if (!outcome) {
    draft.status = std::move(outcome.error());
    return std::nullopt;
  }
  if (!*outcome) return std::nullopt;
  // Has to be read before the action is moved into the request below.
  const bool access = std::holds_alternative<admin_action::SetAccess>(**outcome);
  command::Admin request = new_admin_request(draft, std::move(**outcome));
  // The typed code now lives in the request, so the draft gives up its copy. If the request fails,
  // the code must be typed again.
  if (access) draft.new_code = core::SecretString{};
  return request;
}

bool save_enabled(const EventEditorDraft& draft, bool may_save) {
  if (!may_save) return false;
  // On the access page, other edits block saving, because SetAccess would not carry them. Once the
  // config is unchanged, event_editor_dirty can be true only through the code fields, so a changed
  // title plus a new code leaves the button off.
  const bool config_unchanged = editor_snapshot_text(draft) == draft.saved_text;
  if (editor_page_body(draft.page) == EditorPageBody::Access) {
    return draft.event_id.has_value() && config_unchanged && event_editor_dirty(draft);
  }
  return !config_unchanged;
}

// Blocks saving while a request, a state change or a removal is still open, then while audio runs,
// apart from the case below.
bool editor_may_save(const EventEditorDraft& draft, const RuntimeSnapshot& snapshot) {
  if (snapshot.busy || draft.pending_request || draft.state_change != StateChange::None ||
      draft.information.pending_removal) {
    return false;
  }
  if (!audio_busy(snapshot)) return true;
  // A preview of the selected event may run while its channels are edited, as long
  // as nothing is being sent.
  return draft.section == 2 && draft.event_id && draft.event_id == snapshot.selected_event_space_id &&
         !stream_group_sending(snapshot);
}

std::string editor_footer_status(const EventEditorDraft& draft) {
  if (draft.pending_request) return "Wird gespeichert …";
  if (event_editor_dirty(draft)) return "Ungespeicherte Änderungen";
  return fmt::format("Gespeichert · Version {}", draft.revision);
}

std::string_view editor_heading(const EventEditorDraft& draft) {
  switch (section_of(draft.page > kLastEditorPage ? kLastEditorPage : draft.page)) {
    case 0: return draft.event_id ? "Veranstaltung bearbeiten" : "Veranstaltung anlegen";
    case 1: return "Signalwege";
    case 2:
      if (draft.adding_channel) return "Sprachkanal hinzufügen";
      return draft.only_item ? "Sprachkanal bearbeiten" : "Sprachkanäle verwalten";
    case 4: return "Zuhörerinformationen";
    case 6: return "Videoquellen";
    default: return "Netzwerkeingänge";
  }
}

// Does nothing until the snapshot carries the id of this draft's own request, so results of other
// requests are ignored.
void follow_request_outcome(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone) {
  if (!draft.pending_request) return;
  if (snapshot.admin_success && snapshot.admin_success->request_id == *draft.pending_request) {
    draft.adding_channel = false;
    if (const protocol::EventSpace* space = listed_event_space(snapshot, snapshot.admin_success->event_space_id)) {
      load_event_into_draft(draft, *space, zone);
      return;
    }
    // Waiting for the event to show up again could last for ever: the request is
    // done, the draft stays as typed and the status says where it went. A new event
    // now exists under the finished request's id; the draft keeps that id, so saving
    // again changes that event instead of creating a second one.
    draft.pending_request.reset();
    if (!draft.event_id) draft.event_id = snapshot.admin_success->event_space_id;
    draft.status = std::string(kSavedButUnlisted);
    return;
  }
  // Both sides are optional, but the check at the top guarantees a pending id here, so two empty
  // values cannot match.
  if (snapshot.admin_failure == draft.pending_request) {
    draft.pending_request.reset();
    draft.status = snapshot.error_text ? *snapshot.error_text : std::string(kUnconfirmedAction);
  }
}

// In preview no answer will arrive, so the pending id is cleared here; otherwise the editor would
// stay blocked.
void mark_preview_save(EventEditorDraft& draft) {
  draft.pending_request.reset();
  draft.status = std::string(kPreviewSaved);
}

// The draft must be free of edits because a successful state change reloads it from the event,
// which would wipe them.
bool state_change_confirm_enabled(const EventEditorDraft& draft, const RuntimeSnapshot& snapshot) {
  return !snapshot.busy && !draft.pending_request && !event_editor_dirty(draft) && !audio_busy(snapshot);
}

std::optional<command::Admin> state_change_request(EventEditorDraft& draft) {
  // Taking the change out also closes the dialog, which is drawn only while a change is set, and
  // prevents a second request from the same confirmation.
  const StateChange change = std::exchange(draft.state_change, StateChange::None);
  if (change == StateChange::None || !draft.event_id) return std::nullopt;
  return new_admin_request(
      draft, admin_action::SetState{*draft.event_id, draft.revision, change == StateChange::Activate});
}

}  // namespace quarn::app::administration
