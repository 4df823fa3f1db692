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
  const bool is_shutdown = std::holds_alternative<command::Shutdown>(command);
  const bool is_upload = std::holds_alternative<command::DiagnosticUpload>(command);
  const auto* admin = std::get_if<command::Admin>(&command);
  const std::optional<Uuid> admin_request = admin ? std::optional<Uuid>(admin->request_id) : std::nullopt;
  const SendOutcome outcome = offer_command(app.runtime.handle, std::move(command));
  if (outcome == SendOutcome::Queued) return;
  if (outcome == SendOutcome::Closed) app.runtime_gone = true;
  // A refused shutdown must not leave the window unclosable: the next close may try again.
  if (is_shutdown) app.shutdown_sent = false;
  // The refusal's own outcome may be replaced by a newer snapshot before the dialog reads
  // it, so the dialog leaves its sending state here.
  if (is_upload && app.log_upload && app.log_upload->waiting()) {
    app.log_upload->waiting_request.reset();
    app.log_upload->message = app.runtime.handle.snapshot.error_text;
  }
  // A format save that never reached the runtime gets no outcome: "Signal prüfen"
  // would stay locked waiting for it.
  auto& pending_save = app.input_panel.pending_format_save;
  if (admin_request && pending_save && pending_save->request_id == *admin_request) {
    pending_save.reset();
    set_notice(app, kHandOverFailedNotice);
    return;
  }
  if (!is_connection) return;
  if (app.connection_test) {
    app.connection_test->closing = false;
    if (!cancel) app.connection_test->started_request.reset();
  }
  set_notice(app, kHandOverFailedNotice);
}

}  // namespace quarn::app
