#pragma once

// What the native menu shows and what its entries do.

#include <vector>

#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/ui/native_menu/app_menu_model.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

std::vector<ui::native_menu::ServerProfileMenuItem> server_profile_menu_items(
    const std::vector<ServerProfile>& profiles, const core::Uuid& active_id);

// The whole menu from the application object and the snapshot the window shows.
ui::native_menu::AppMenuModel native_menu_model(const ControlRoomApp& app);

// The navigation switch of the model (false while any dialog is open, the runtime is
// busy, shutting down or navigation is blocked).
bool menu_navigation_enabled(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// Carries out one chosen entry, tested again against the current model.
void handle_menu_action(ControlRoomApp& app, const ui::native_menu::AppMenuAction& action);

}  // namespace quarn::app
