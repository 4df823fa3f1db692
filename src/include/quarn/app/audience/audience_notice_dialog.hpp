#pragma once

// The dialog "Hinweis an Zuhörer": its frame (scope test, outcome, the discard and the
// replace or withdraw questions, the modal and its closing rule), the body with the
// validation hint and the footer, and the sections inside its scroll area (the current
// notice, the new notice with templates and language versions, the display time, the
// explanations and "Serverstand prüfen"). The dialog sends nothing itself: it returns
// the command for its host to send.

#include <optional>
#include <string_view>

#include "quarn/app/audience/audience_notice_draft.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

inline constexpr float kAudienceDialogWidth = 620.0F;
inline constexpr std::string_view kNoticeInvalidHint =
    "Jede gewählte Textfassung braucht 1–200 Zeichen. Die Anzeigedauer muss zwischen 1 und 1440 Minuten "
    "liegen.";
inline constexpr std::string_view kNoticeBroadcastClosed =
    "Die Übertragung wurde abgeschlossen. Neue Hinweise sind nicht mehr möglich.";
inline constexpr std::string_view kNoticeUnsupported =
    "Der Server unterstützt Hinweise noch nicht. Bitte den Server aktualisieren.";

// What the dialog draws with besides the draft and the snapshot: the zone of the times
// shown and the moment the notice and the event are judged against.
struct AudienceDialogEnvironment {
  const core::TimeZone* zone = nullptr;
  core::Timestamp now;
};

struct AudienceDialogResult {
  std::optional<command::Audience> command;
  bool close = false;  // drop the draft
};

// The scroll content; a returned action is a `load` for the dialog to send. A withdraw
// becomes the draft's confirmation instead.
std::optional<AudienceAction> listener_notice_content(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot,
                                                      const AudienceConditions& conditions,
                                                      const AudienceDialogEnvironment& environment);

// The footer's status: "Wird bestätigt …" while a command is pending, "Noch nicht
// veröffentlicht" while the draft differs from its saved snapshot, "Bestätigt" after a
// publication of exactly this text; else none.
std::optional<std::string_view> audience_footer_status(const AudienceNoticeDraft& draft);

// One frame of the dialog.
AudienceDialogResult audience_notice_dialog(AudienceNoticeDraft& draft, const RuntimeSnapshot& snapshot,
                                            const AudienceDialogEnvironment& environment);

// The dialog host's step: draws the open draft, sends what it returns, drops it when done.
void audience_notice_step(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The preview pages "listener-notice" and "listener-notice-current".
void preview_listener_notice(ControlRoomApp& app, bool with_current);

}  // namespace quarn::app
