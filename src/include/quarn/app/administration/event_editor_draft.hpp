#pragma once

// The event editor's draft and the rules on it that need no drawing: loading an event,
// a new draft, the unsaved-changes rule, the three requests and their save rules, and
// following a request's outcome in the snapshot. The screens call these; the tests
// check them as tables.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/ui/information/information_editor.hpp"
#include "quarn/ui/information/media_editor.hpp"

namespace quarn::app::administration {

using core::Uuid;

inline constexpr std::string_view kNewEventTitle = "Neue Veranstaltung";
inline constexpr std::uint8_t kLastEditorPage = 7;
inline constexpr std::size_t kMaxSources = 32;
inline constexpr std::size_t kMaxChannels = 32;
inline constexpr std::size_t kMaxAccessCodeLength = 6;

// The save rules' refusals, in the order they are checked.
inline constexpr std::string_view kInvalidAccessCode = "Bitte einen gültigen neuen Veranstaltungscode eingeben.";
inline constexpr std::string_view kInvalidNoticeLabel =
    "Hinweisvorlagen: Bitte eine kurze Bezeichnung ohne Zeilenumbrüche oder Steuerzeichen eingeben.";
inline constexpr std::string_view kListenerInformationPrefix = "Zuhörerinformationen: ";
inline constexpr std::string_view kInvalidSchedule =
    "Termin bitte als Datum TT.MM.JJJJ und Uhrzeit HH:MM eingeben. Doppelte oder nicht vorhandene Uhrzeiten beim "
    "Zeitwechsel sind nicht gültig.";
inline constexpr std::string_view kInvalidEvent =
    "Bitte Namen, Sprachcodes, Quellen und Kanalzuordnungen prüfen. Gerätekanäle müssen eindeutig sein.";
inline constexpr std::string_view kUnconfirmedAction =
    "Die Aktion wurde nicht bestätigt. Bitte den Stand prüfen und erneut versuchen.";
inline constexpr std::string_view kSavedButUnlisted =
    "Gespeichert. Die Veranstaltung ist nicht mehr in der Übersicht; dein Entwurf bleibt erhalten.";
inline constexpr std::string_view kPreviewSaved =
    "Gestaltungsvorschau: Die Änderungen wurden nicht am Server gespeichert. Dein Entwurf bleibt erhalten.";

enum class StateChange : std::uint8_t { None, Deactivate, Activate };

// What a page index draws; an index above the last page shows the participant access.
enum class EditorPageBody : std::uint8_t {
  General,
  Sources,
  Channels,
  Access,
  Contact,
  NoticeTemplates,
  VideoSources,
  NetworkInputs,
};
EditorPageBody editor_page_body(unsigned page);
// The page an opener asks for, kept to the last page.
std::uint8_t editor_page_of_request(unsigned page);

struct EventEditorDraft {
  SessionScope scope;
  std::string title;
  std::string schedule_text;
  std::string date_text;
  std::string time_text;
  event_config::EventConfig config;
  std::string saved_text;  // editor_snapshot_text as last loaded; empty for a new draft
  core::SecretString new_code;
  std::optional<std::string> status;
  std::int64_t revision = 0;
  std::uint8_t page = 0;
  std::uint8_t section = 0;
  std::optional<Uuid> event_id;
  bool discard_on_close = false;
  std::optional<Uuid> pending_request;
  bool code_required = false;
  bool code_required_saved = false;
  std::optional<Uuid> scroll_target;
  std::optional<Uuid> only_item;
  bool adding_channel = false;
  StateChange state_change = StateChange::None;
  ui::InformationEditor information;
  ui::MediaEditor media;
};

// The editor as the window opens it: the selected event when it is listed, else a new
// draft.
EventEditorDraft new_event_editor(const RuntimeSnapshot& snapshot, const SessionScope& scope,
                                  const core::TimeZone& zone);
// Opened at a page (above the last taken as the last) for an event when it is listed;
// the add flag starts a new event (page 0), adds a network source (page 1) or a channel
// (page 2). The preselected id, or the added item, is scrolled to and shown alone.
EventEditorDraft new_event_editor_at(const RuntimeSnapshot& snapshot, const SessionScope& scope,
                                     const std::optional<Uuid>& event_id, unsigned page, bool add,
                                     const std::optional<Uuid>& preselected, const core::TimeZone& zone);
// The selection moved: an editor without unsaved changes follows it to the newly
// selected event, on the same page.
void follow_selected_event(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone);
// "Änderungen verwerfen" in place: the saved event again, or a new draft when it has
// none or it is no longer listed.
void reload_from_snapshot(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone);
// Sections 0, 2 and 4 are the modal; 1, 6 and 7 fill the main area.
bool editor_is_modal(const EventEditorDraft& draft);

// The entry of the snapshot's event list with this id; nullptr when none is listed.
const protocol::EventSpace* listed_event_space(const RuntimeSnapshot& snapshot, const std::optional<Uuid>& id);

// An empty draft for the session (page 0, pre-roll 3 s, nothing loaded).
EventEditorDraft empty_event_draft(const SessionScope& scope);
void load_event_into_draft(EventEditorDraft& draft, const protocol::EventSpace& space, const core::TimeZone& zone);
void start_new_event_draft(EventEditorDraft& draft);

// [title, schedule, configuration] as compact JSON. The schedule is written as its
// instant in UTC when it is one, so a retyped offset of the same moment is no change.
std::string editor_snapshot_text(const EventEditorDraft& draft);
bool event_editor_dirty(const EventEditorDraft& draft);

// Appends a network source "Eingang N" with its Icecast template; none at 32 sources.
std::optional<Uuid> add_network_source(event_config::EventConfig& config);
// Appends "Neuer Sprachkanal" (en, direct from the first source); none at 32 channels
// or without a source.
std::optional<Uuid> add_new_channel(event_config::EventConfig& config);

// Sets the pending request and clears the status.
command::Admin new_admin_request(EventEditorDraft& draft, AdminAction action);

// 1 to 6 ASCII letters or digits.
bool access_code_acceptable(std::string_view code);

// The action a click on "Speichern" asks for, or the refusal shown as the status. The
// access page answers SetAccess (none without a loaded event); every other page Save.
using SaveOutcome = std::expected<std::optional<AdminAction>, std::string>;
SaveOutcome save_action_of(const EventEditorDraft& draft);
// Runs the rules; on success sends nothing itself but returns the request (and clears
// the new code after an access request); on refusal sets the status.
std::optional<command::Admin> save_draft(EventEditorDraft& draft);

// Whether the footer's "Speichern" is enabled.
bool save_enabled(const EventEditorDraft& draft, bool may_save);
// Whether the draft may be saved now, from the snapshot and the editor's open
// confirmations (the state change and a template removal).
bool editor_may_save(const EventEditorDraft& draft, const RuntimeSnapshot& snapshot);
// "Wird gespeichert …", "Ungespeicherte Änderungen" or "Gespeichert · Version N".
std::string editor_footer_status(const EventEditorDraft& draft);
// The heading of the page's section.
std::string_view editor_heading(const EventEditorDraft& draft);

// Ends the pending state when the snapshot reports the request's outcome: a finished
// request loads its event when it is listed, else keeps the draft and says it was
// saved but is no longer listed; a failed one shows the error text.
void follow_request_outcome(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone);

void mark_preview_save(EventEditorDraft& draft);

// The confirmation's request (SetState), when confirmed with a loaded event.
std::optional<command::Admin> state_change_request(EventEditorDraft& draft);
bool state_change_confirm_enabled(const EventEditorDraft& draft, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app::administration
