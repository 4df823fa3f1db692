#pragma once

// The contents of the two small administration dialogs: the participant access
// ("participant-access": the permanent participant link and its copy button) and the
// duplicate dialog ("duplicate-event": the copy's name, then the copy's access). The
// dialog host opens their modals and acts on what they hand back.

#include <functional>
#include <string_view>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {
struct ControlRoomApp;
}

namespace quarn::app::administration {

inline constexpr std::string_view kLinkCopied = "Teilnehmerlink kopiert.";
inline constexpr std::string_view kLinkNotCopied = "Der Link konnte nicht in die Zwischenablage kopiert werden.";

// Puts text on the system clipboard; false when it could not.
using ClipboardWriter = std::function<bool(std::string_view)>;
// The window's clipboard (through ImGui's platform hooks), checked by reading it back.
bool copy_to_system_clipboard(std::string_view text);

inline constexpr std::string_view kParticipantAccessLabel = "Teilnehmerzugang";

// "Teilnehmerzugang" (at least 32 points, fill #1f1f21): awaits the dialog and asks
// the runtime for the selected event's link.
void participant_access_button(ControlRoomApp& app);
// Its width in pixels, so a header can end it at its right edge.
float participant_access_button_width();

// Draws the content; clears the app's participant-access flag on "Schließen".
void participant_access_dialog(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                               const ClipboardWriter& clipboard = copy_to_system_clipboard);

struct DuplicateDialogAnswer {
  bool close = false;  // "Abbrechen" or "Schließen"
};
// Draws the content for one frame; "Duplizieren" sets confirm_duplicate.
DuplicateDialogAnswer duplicate_event_dialog(DuplicateDialog& dialog, const RuntimeSnapshot& snapshot);
// "Duplizieren" is offered: nothing pending or unconfirmed, the runtime idle, a name
// that passes the label rule.
bool duplicate_allowed(const DuplicateDialog& dialog, const RuntimeSnapshot& snapshot);
// The one-time participant code of a copy, for hand-over by hand.
void access_code_handover_section(std::string_view caption, std::string_view code);

}  // namespace quarn::app::administration

namespace quarn::app::administration {

// Design-preview pages: "duplicate-event" (the name phase) and "duplicate-event-code"
// (a copy with its new participant code).
void preview_duplicate_event(ControlRoomApp& app, bool copied);
// "duplicate-event-result": the copy of a public event, which has no code to hand over.
void preview_duplicate_result(ControlRoomApp& app);
// The event editor's pages: "events" (Allgemein), "access", "sources", "channels",
// "channel-add", "listener-contact", "notice-templates", "video-sources",
// "network-inputs", each with sample content where the demo event has none.
void preview_event_editor(ControlRoomApp& app, std::string_view page);

}  // namespace quarn::app::administration
