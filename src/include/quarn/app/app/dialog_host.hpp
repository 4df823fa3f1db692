#pragma once

#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct DuplicateDialog;

// Draws every open dialog of the window in its fixed order, turns each result into one
// command, then the error banner or the notice.
void dialog_host(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The body of "Quarn schließen?" from what is running now.
std::string close_confirmation_body(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The text of the error banner (none: the notice may show).
std::optional<std::string> error_banner_text(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// A new request id for the dialog; none: the close request.
command::Duplicate new_duplicate_request(DuplicateDialog& dialog, std::optional<std::string> new_name);

}  // namespace quarn::app
