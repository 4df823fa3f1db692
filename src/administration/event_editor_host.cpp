/*
 * Hosts the event editor either in a modal or inside the workspace and carries out what the page
 * returns. Requests go out as runtime commands, or are merely marked as saved in preview. Closing
 * a modal passes through close_asked, which waits for a running save or opens the discard
 * question, whose confirmation ends in discard_confirmed. Both drawing functions dereference
 * app.event_editor, so the caller must have an editor open.
 */
#include "quarn/app/administration/event_editor_host.hpp"

#include <utility>

#include "quarn/app/administration/event_editor_frame.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/modal.hpp"

namespace quarn::app::administration {

namespace {

// The modal asked to close: wait for a save, ask before unsaved changes go, else drop.
void close_asked(ControlRoomApp& app) {
  EventEditorDraft& editor = *app.event_editor;
  if (editor.pending_request) {
    // The close is refused, so a discard wish must not linger and steer a later confirmation.
    editor.discard_on_close = false;
    set_notice(app, kWaitForSave);
  } else if (event_editor_dirty(editor)) {
    app.event_discard_confirm_open = true;
  } else {
    app.event_editor.reset();
  }
}

}  // namespace

void send_editor_request(ControlRoomApp& app, command::Admin request) {
  if (app.preview) {
    set_notice(app, kPreviewEditorNotice);
    if (app.event_editor) mark_preview_save(*app.event_editor);
    return;
  }
  send_command(app, RuntimeCommand{std::move(request)});
}

void event_editor_modal(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  if (!ui::begin_modal("event-editor", ui::dialog_look(kEditorModalWidth))) return;
  EditorPageResult result;
  {
    const ui::DialogBodyScope body = ui::dialog_body_frame(kEditorModalWidth);
    result = event_editor_page(*app.event_editor, snapshot, app.local_zone);
  }
  // end_modal stands first because || stops at the first true value; the other way round, a close
  // request from the page would skip it.
  const bool close = ui::end_modal(result.close) || result.close;
  // Sent before the close is handled, while the request is still at hand.
  if (result.request) send_editor_request(app, std::move(*result.request));
  if (close && app.event_editor) close_asked(app);
}

void event_editor_workspace_body(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  EditorPageResult result = event_editor_page(*app.event_editor, snapshot, app.local_zone);
  if (result.request) send_editor_request(app, std::move(*result.request));
}

void discard_confirmed(std::optional<EventEditorDraft>& editor, const RuntimeSnapshot& snapshot,
                       const core::TimeZone& zone) {
  if (!editor) return;
  // A wish to discard from the footer keeps the editor open with the stored event. While a channel
  // is being added, or without that wish, the editor is dropped.
  if (editor->discard_on_close && !editor->adding_channel) {
    reload_from_snapshot(*editor, snapshot, zone);
    editor->discard_on_close = false;
    return;
  }
  editor.reset();
}

}  // namespace quarn::app::administration
