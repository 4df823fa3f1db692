#pragma once

// The event editor's frame around its pages: heading and help line, the tabs of the
// sections that have two pages, the scrolled page body (drawn disabled while saving is
// not allowed), the status line and the footer with its save rules. The modal host
// draws it for sections 0, 2 and 4, the main area for 1, 6 and 7.

#include <optional>

#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app::administration {

struct EditorPageResult {
  std::optional<command::Admin> request;  // at most one per frame
  bool close = false;                     // the modal is to close ("Abbrechen", "Änderungen verwerfen")
};

EditorPageResult event_editor_page(EventEditorDraft& draft, const RuntimeSnapshot& snapshot,
                                   const core::TimeZone& zone);
// The page's body alone (pages 0 to 7, above 7 the access page).
void event_editor_page_body(EventEditorDraft& draft, const RuntimeSnapshot& snapshot, const core::TimeZone& zone,
                            bool may_save);
// The activation question while the status menu asked for one; its SetState request.
std::optional<command::Admin> event_state_dialog(EventEditorDraft& draft, const RuntimeSnapshot& snapshot);
// "Veranstaltungsstatus" with the "···" menu and "Aktiv"/"Inaktiv".
void event_status_row(EventEditorDraft& draft, bool active);

}  // namespace quarn::app::administration
