#pragma once

#include <optional>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/ui/panels.hpp"

namespace quarn::app {

struct ControlRoomApp;

// The reason an update cannot be installed now, first that applies; none: allowed.
std::optional<std::string_view> update_blocking_reason(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The page "Einstellungen …" opens, drawn in place of the control room.
void settings_page(ControlRoomApp& app, const ui::Rect& rect, const RuntimeSnapshot& snapshot);

// The muted line naming the build's stack.
std::string_view technology_line();

}  // namespace quarn::app
