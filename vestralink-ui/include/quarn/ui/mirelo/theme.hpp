#pragma once

// The dark theme the application and the test harness install alike: ImGui's style in
// the kit's palette, the kit's fonts and the interface scale.

#include <imgui.h>

#include <utility>

#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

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

// The fill of the widgets that are no text edit: drag values, sliders, combos. ImGui
// fills every widget frame with the one FrameBg colour, which the style gives the text
// edits (#0f0f10); the kit puts this fill in its place, hovered and active alike,
// around each other widget that it draws with ImGui's frame. A combo's arrow square
// takes the button colour: it gets the same fill, so that the face reads as one.
inline constexpr ImU32 kWidgetFill = palette::kRaised;

class WidgetFillScope {
 public:
  WidgetFillScope();
  ~WidgetFillScope();
  WidgetFillScope(const WidgetFillScope&) = delete;
  WidgetFillScope& operator=(const WidgetFillScope&) = delete;
};

// Draws one widget with the widget fill and gives back what drawing it returned.
template <class Draw>
auto with_widget_fill(Draw&& draw) {
  const WidgetFillScope fill;
  return std::forward<Draw>(draw)();
}

}  // namespace quarn::ui::mirelo
