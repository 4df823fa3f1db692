#pragma once

// The one door through which the window asks for work: live, the command is offered to
// the runtime without waiting; in the design preview it is answered at once against
// the preview snapshot.

#include <string_view>

#include "quarn/app/runtime/runtime_command.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

inline constexpr std::string_view kPreviewNotice = "Gestaltungsvorschau · keine Audio- oder Serveraktion.";
inline constexpr std::string_view kHandOverFailedNotice =
    "Die Anfrage konnte nicht übergeben werden. Bitte erneut versuchen.";

void send_command(ControlRoomApp& app, RuntimeCommand command);

// The design preview's answer to one command; true when the preview notice is due.
bool apply_preview_command(RuntimeSnapshot& preview, RuntimeCommand& command);

}  // namespace quarn::app
