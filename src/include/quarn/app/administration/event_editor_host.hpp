#pragma once

// Where the window meets the event editor: the modal "event-editor" of sections 0, 2
// and 4, the workspace body of sections 1, 6 and 7, the discard answer, and handing a
// request to the runtime (or, in the design preview, keeping it and saying so).

#include <optional>

#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app {
struct ControlRoomApp;
}

namespace quarn::app::administration {

inline constexpr std::string_view kPreviewEditorNotice =
    "Gestaltungsvorschau · Änderungen werden nicht am Server gespeichert.";
inline constexpr std::string_view kWaitForSave = "Bitte warten, bis das Speichern bestätigt ist.";
inline constexpr float kEditorModalWidth = 680.0F;

void event_editor_modal(ControlRoomApp& app, const RuntimeSnapshot& snapshot);
void event_editor_workspace_body(ControlRoomApp& app, const RuntimeSnapshot& snapshot);
// The discard question was answered yes: after "Änderungen verwerfen" the editor
// reloads and stays (unless it was opened to add a channel); otherwise it goes.
void discard_confirmed(std::optional<EventEditorDraft>& editor, const RuntimeSnapshot& snapshot,
                       const core::TimeZone& zone);
void send_editor_request(ControlRoomApp& app, command::Admin request);

}  // namespace quarn::app::administration
