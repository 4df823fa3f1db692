#include <string>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"

namespace quarn::app::administration {

void preview_participant_access(ControlRoomApp& app) {
  if (!app.preview) return;
  app.preview->participant_link =
      ParticipantLinkView{"https://hoeren.vestralink.example/e/sonntagsgottesdienst", protocol::AccessMode::Public};
  app.participant_access_open = true;
}

void preview_duplicate_event(ControlRoomApp& app, bool copied) {
  open_duplicate_event(app);
  if (!copied || !app.duplicate) return;
  protocol::DuplicatedEventSpace copy;
  copy.space = app.duplicate->source;
  copy.space.id = Uuid::new_v4();
  copy.space.title = app.duplicate->draft_name;
  copy.access_code = core::SecretString("K7Q2Z9");
  app.duplicate->result = std::move(copy);
}

}  // namespace quarn::app::administration
