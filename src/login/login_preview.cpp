#include <string>
#include <utility>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_pages.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

// The signed-out window in the design preview: nobody signed in, the built-in
// profiles, and profile edits that never reach the file.
void preview_login(ControlRoomApp& app, bool setup) {
  if (app.preview) *app.preview = RuntimeSnapshot{};
  app.login = login_screen_with(default_server_profiles());
  app.login.no_persist = true;
  app.login.setup_mode = setup;
}

void preview_login_refused(ControlRoomApp& app) {
  preview_login(app, false);
  app.login.username = "dolmetsch-team";
  app.login.error_message = std::string(core::error_kind_message(core::ErrorKind::Unauthorized));
}

}  // namespace quarn::app
