#pragma once

// The page "Einstellungen …" opens: which server the window talks to, where profiles
// are chosen, the panel-size reset and the update offer. The window draws the panel
// frame with its header and decides the reason an update cannot be installed now;
// this body draws everything below the header.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

struct ControlRoomApp;

inline constexpr std::string_view kSettingsPageId = "settings-page";
inline constexpr std::string_view kSettingsPageTitle = "Allgemein";
inline constexpr std::string_view kResetPanelsLabel = "Panelgrößen zurücksetzen";
inline constexpr std::string_view kUpdateIdleNote =
    "Die Quarn fragt nach jedem Start einmal still nach einer neueren Version. Direkt nach dem Start installiert sie "
    "sie selbst; später bietet sie sie hier und in der Sidebar an.";

// The header's second line: product and the build's version.
std::string settings_page_subtitle();

// The muted line naming the build's stack.
std::string technology_line();

// Draws the page's sections into the current window. Its only effects: the reset
// button puts both panel splits back to their defaults, and the update block's install
// button opens the update dialog. `reason`: why installing is not possible now.
void settings_page_body(ControlRoomApp& app, const RuntimeSnapshot& snapshot, std::optional<std::string_view> reason);

}  // namespace quarn::app
