#pragma once

// The archive workspace: browse the broadcasts of the selected event, open one, play a
// recorded track with captions, page through its transcripts and follow a running save.
// It never waits and never talks to the server: it draws the snapshot's archive view
// and turns each action into one numbered archive command, and only the answer naming
// its latest request id releases it.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/ui/archive/archive_list.hpp"

namespace quarn::app {

// The state of the open workspace (at most one; absent while it is closed).
struct ArchiveWorkspace {
  SessionScope scope;                  // the session it was opened in
  std::optional<Uuid> event_space_id;  // the event whose archive is shown
  Uuid request_id;                     // of the latest request sent
  bool request_pending = false;        // that request has not been answered yet
  ui::ArchiveList list;                // search text and state filter of the overview
  std::uint8_t tab = 0;                // broadcast page: 0 "Audiospuren", 1 "Transkripte"
};

// A workspace for the snapshot's session and selected event; none without either.
std::optional<ArchiveWorkspace> archive_context_for_selection(const RuntimeSnapshot& snapshot);

// The snapshot still has the workspace's session (server and account) and some event.
bool archive_context_matches(const ArchiveWorkspace& context, const RuntimeSnapshot& snapshot);

// Another event was selected: the workspace moves to it with an empty search, filter 0
// and tab 0, and the list request for it is returned. Nothing otherwise.
std::optional<command::Archive> refresh_archive_on_event_change(ArchiveWorkspace& context,
                                                                const RuntimeSnapshot& snapshot);

// A fresh request id in the context, pending set, and the command with its scope.
command::Archive archive_command_with_new_request(ArchiveWorkspace& context, ArchiveAction action);

// One overview row per broadcast, in the overview's order.
void archive_list_rows(const std::vector<protocol::Event>& broadcasts, std::vector<ui::ArchiveEntry>& rows);

// The player's caption switch "Untertitel anzeigen": greyed and inert unless usable;
// true in the frame in which the choice changed.
bool show_subtitles_toggle(bool usable, bool& choice);

// One frame of the workspace; the request of the action chosen in it, if any (the later
// one in drawing order when two fall into one frame).
std::optional<command::Archive> show_archive_workspace(ArchiveWorkspace& context, const RuntimeSnapshot& snapshot,
                                                       const core::Timestamp& now, const core::TimeZone& zone);

}  // namespace quarn::app
