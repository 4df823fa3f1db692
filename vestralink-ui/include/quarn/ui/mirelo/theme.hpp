#pragma once

// The dark theme the application and the test harness install alike: ImGui's style in
// the kit's palette, the kit's fonts and the interface scale.

#include <imgui.h>

#include "quarn/ui/mirelo/fonts.hpp"

namespace quarn::ui::mirelo {

// The style before any scaling.
ImGuiStyle kit_style();

// Builds the fonts into the context's atlas at `scale`, installs kit_style() scaled by
// it, sets pt()'s scale and turns on keyboard navigation (Tab, Space, Enter, Escape).
// False when a font could not be loaded.
bool install_kit(ImGuiContext* context, const FontSources& sources, float scale);

// As install_kit, for a context whose atlas already holds the kit's fonts at `scale`
// (a shared atlas).
void install_kit_style(ImGuiContext* context, float scale);

}  // namespace quarn::ui::mirelo
