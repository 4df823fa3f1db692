// The design-preview pages of the new-channel dialog: the sample broadcast with the
// dialog open, once on a server that allows adding and once on one that does not.

#include <memory>
#include <vector>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/live_channels/live_channel_dialog.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

void preview_live_translation(ControlRoomApp& app, bool supported) {
  if (!app.preview) return;
  RuntimeSnapshot& preview = *app.preview;
  // The preview keeps the answer of an earlier check; this one says no.
  if (!supported && preview.broadcast && preview.selected_event_space_id) {
    LiveTranslationDialog earlier;
    earlier.event_space_id = *preview.selected_event_space_id;
    earlier.broadcast_id = preview.broadcast->id;
    earlier.checked = true;
    preview.live_translation = earlier;
  }
  open_live_translation(app);
}

}  // namespace quarn::app
