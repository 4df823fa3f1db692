#pragma once

// What the native menu shows and what its entries do.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/ui/native_menu/app_menu_model.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

// How the change key writes an id that is absent; a present id is written behind "=".
inline constexpr std::string_view kAbsentIdMarker = "-";

std::vector<ui::native_menu::ServerProfileMenuItem> server_profile_menu_items(
    const std::vector<ServerProfile>& profiles, const core::Uuid& active_id);

// "{server}:{account}:{active profile}:{selected event}:{broadcast}"; the menu rebuilds
// whenever it changes.
std::string menu_change_key(std::string_view server_key, const std::optional<core::Uuid>& account_id,
                            const core::Uuid& active_profile_id, const std::optional<core::Uuid>& selected_event_id,
                            const std::optional<core::Uuid>& broadcast_id);

// The whole menu from the application object and the snapshot the window shows.
ui::native_menu::AppMenuModel native_menu_model(const ControlRoomApp& app);

// The navigation switch of the model (false while any dialog is open, the runtime is
// busy, shutting down or navigation is blocked).
bool menu_navigation_enabled(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// Carries out one chosen entry, tested again against the current model.
void handle_menu_action(ControlRoomApp& app, const ui::native_menu::AppMenuAction& action);

// The frame's menu step: brings the installed menu (when there is one) in line with
// the model and carries out the entries chosen since the last frame, in order. A failed
// update is logged and the frame goes on; the next frame tries again.
void apply_native_menu(ControlRoomApp& app);

}  // namespace quarn::app
