#pragma once

// The design preview's archive pages: the workspace with the sample overview, then the
// first broadcast opened, then its first output recording playing, then captions on.
// Each page sends the workspace's own requests, which the preview answers at once.

namespace quarn::app {

struct ControlRoomApp;

void preview_archive_detail(ControlRoomApp& app);
void preview_archive_player(ControlRoomApp& app);
void preview_archive_captions(ControlRoomApp& app);

}  // namespace quarn::app
