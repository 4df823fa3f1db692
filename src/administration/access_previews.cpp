#include <string>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"

namespace quarn::app::administration {

void preview_duplicate_event(ControlRoomApp& app, bool copied) {
  open_duplicate_event(app);
  if (!copied || !app.duplicate) return;
  protocol::DuplicatedEventSpace copy;
  copy.space = app.duplicate->source;
  copy.space.id = Uuid::new_v4();
  copy.space.title = app.duplicate->draft_name;
  copy.access_code = core::SecretString("KQZB27");
  app.duplicate->result = std::move(copy);
}

}  // namespace quarn::app::administration
