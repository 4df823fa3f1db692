#include "quarn/app/app/command_dispatch.hpp"

#include <utility>
#include <variant>

#include "quarn/app/app/control_room_app.hpp"

namespace quarn::app {

void send_command(ControlRoomApp& app, RuntimeCommand command) {
  if (app.preview) {
    // A command that is not handed over is dropped here; its secret texts are wiped by
    // their own destructors.
    if (apply_preview_command(*app.preview, command)) set_notice(app, kPreviewNotice);
    return;
  }
  const auto* connection = std::get_if<command::Connection>(&command);
  const bool cancel = connection != nullptr && connection->cancel;
  const bool is_connection = connection != nullptr;
  if (submit_command(app.runtime.handle, std::move(command))) return;
  if (!is_connection) return;
  if (app.connection_test) {
    app.connection_test->closing = false;
    if (!cancel) app.connection_test->started_request.reset();
  }
  set_notice(app, kHandOverFailedNotice);
}

}  // namespace quarn::app
