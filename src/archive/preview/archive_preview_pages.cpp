/*
 * Brings the archive workspace into chosen preview states by sending it the same kind of commands
 * as a normal action. The three entry points build on each other: the player preview first opens a
 * broadcast's detail, and the caption preview first starts the player. Between steps the view is
 * read again from the preview state, so each step depends on what the one before left there. When
 * data for a step is missing, that step sends nothing and reports nothing.
 */
#include "quarn/app/archive/archive_preview_pages.hpp"

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/archive/archive_workspace.hpp"

namespace quarn::app {

namespace {

void send_archive(ControlRoomApp& app, ArchiveAction action) {
  if (!app.archive) return;
  send_command(app, archive_command_with_new_request(*app.archive, std::move(action)));
}

const ArchiveView* preview_view(const ControlRoomApp& app) {
  if (!app.preview || !app.preview->archive_view) return nullptr;
  return &*app.preview->archive_view;
}

}  // namespace

void preview_archive_detail(ControlRoomApp& app) {
  open_archive_workspace(app);
  const ArchiveView* view = preview_view(app);
  if (!view || !view->broadcasts || view->broadcasts->empty()) return;
  send_archive(app, archive_action::OpenBroadcast{view->broadcasts->front().id});
}

void preview_archive_player(ControlRoomApp& app) {
  preview_archive_detail(app);
  // The detail must already be in the view when preview_archive_detail returns, because nothing
  // here waits for it.
  const ArchiveView* view = preview_view(app);
  if (!view || !view->detail || !view->detail->outputs || !view->detail->outputs->has_value() ||
      (*view->detail->outputs)->empty()) {
    return;
  }
  const auto& first = (*view->detail->outputs)->front();
  send_archive(app, archive_action::Play{1, first.id, view->detail->broadcast.id});
}

void preview_archive_captions(ControlRoomApp& app) {
  preview_archive_player(app);
  send_archive(app, archive_action::ControlPlayback{player_command::Caption{1}});
}

}  // namespace quarn::app
