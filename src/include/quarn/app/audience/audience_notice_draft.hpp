#pragma once

// The notice to the listeners of an open broadcast as the operator drafts it: the text
// in its language versions, the display time, the chosen template, the action waiting
// for its confirmation question, and the `audience` command each action becomes. The
// runtime's answers come back through the snapshot's audience part and are matched by
// the action id.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/listener_information.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/ui/information/information_editor.hpp"

namespace quarn::app {

struct RuntimeSnapshot;

enum class AudiencePending : std::uint8_t { none, publish, other };

// The text editor's own state: the versions switched off, by language tag, so that
// switching one on again brings its text back. Never part of the draft's snapshot.

inline constexpr std::string_view kDefaultNoticeMinutes = "5";

struct AudienceNoticeDraft {
  SessionScope scope;
  Uuid space_id;
  Uuid event_id;
  event_config::LocalizedText text;
  ui::LocalizedTextEditor text_editor;
  // 0: own text ("Eigener Text"); n: the n-th notice template of the configuration.
  std::size_t template_index = 0;
  bool auto_hide = false;  // "Automatisch ausblenden"
  std::string minutes = std::string(kDefaultNoticeMinutes);
  std::optional<AudienceAction> confirmation;  // a publish or withdraw waiting for its question
  Uuid action_id;                              // of the last command sent
  AudiencePending pending = AudiencePending::none;
  std::optional<std::string> message;  // the last failure shown in the dialog
  std::string saved_snapshot;
  bool discard_open = false;  // "Eingaben verwerfen?" is open
  bool confirmed = false;     // a publication of this draft succeeded
};

inline constexpr std::string_view kAudienceNotConfirmed =
    "Die Aktion konnte nicht bestätigt werden. Bitte erneut prüfen.";
inline constexpr std::string_view kPreviewNoticeRefused =
    "Gestaltungsvorschau: Kein Hinweis wurde veröffentlicht oder zurückgezogen.";

inline constexpr std::uint16_t kNoticeMinutesMax = 1440;

// [text, auto_hide, minutes] as compact JSON; compared with `saved_snapshot` only.
std::string audience_notice_snapshot(const AudienceNoticeDraft& draft);

// One or more ASCII digits and nothing else, fitting 16 bits unsigned, 1 to 1440.
std::optional<std::uint16_t> notice_minutes(std::string_view typed);

// The request of a publication, or Invalid: the minutes while "Automatisch ausblenden"
// is on, and the text's rule (each chosen version 1 to 200 characters).
std::expected<protocol::NoticeRequest, core::ErrorKind> audience_notice_from_draft(const AudienceNoticeDraft& draft);

// A fresh draft for the selected open broadcast; none without one.
std::optional<AudienceNoticeDraft> new_audience_notice_draft(const RuntimeSnapshot& snapshot);

// Empty text, display time off and "5", own text, not confirmed, no message, saved again.
// A waiting confirmation, the pending marker and the action id stay.
void reset_audience_notice_draft(AudienceNoticeDraft& draft);

// A fresh action id, the pending marker (publish or other), the message cleared; the
// command carries copies of the draft's scope and ids.
command::Audience begin_audience_action(AudienceNoticeDraft& draft, AudienceAction action);

// The draft differs from its saved snapshot.
bool audience_notice_changed(const AudienceNoticeDraft& draft);
// Something would be lost by closing: a change, a pending command, a waiting question.
bool audience_notice_dirty(const AudienceNoticeDraft& draft);

// The draft belongs to the signed-in session, the selected space and the loaded event.
// The end of the broadcast does not end the scope.
bool audience_scope_matches(const AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot);

struct AudienceConditions {
  bool check_done = false;  // a load finished for exactly this draft's session, space and event
  bool supported = false;
  bool idle = false;     // nothing pending, the runtime not busy
  bool can_act = false;  // supported, idle and the event open
};
AudienceConditions audience_conditions(const AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot,
                                       core::Timestamp now);

// Takes the snapshot's outcome of the pending command (other action ids are ignored).
void take_audience_outcome(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot);

// The publish action of the draft's text, naming the event's notice (active or not) as
// the one it replaces; none when the draft does not validate.
std::optional<AudienceAction> audience_publish_action(const AudienceNoticeDraft& draft,
                                                      const std::optional<protocol::EventNotice>& current);

// "Veröffentlicht · 10:15 · bis 12.05. 10:20": the state word, the publication time
// and, for a notice that ends, its end, in the given zone.
std::string notice_status_line(const protocol::EventNotice& notice, const core::TimeZone& zone, core::Timestamp now);

// The design preview's answer to an `audience` command: a load succeeds at once for
// the command's scope; a publish or withdraw fails with the preview's refusal.
void preview_audience_command(RuntimeSnapshot& preview, const command::Audience& payload);

}  // namespace quarn::app
