#pragma once

// The kit button: eight sizes, six variants, an optional leading icon or a loading
// spinner, and forced looks for side-by-side previews.

#include <cstdint>
#include <string_view>

#include "quarn/ui/mirelo/painters.hpp"
#include "quarn/ui/response.hpp"

namespace quarn::ui::mirelo {

enum class ButtonSize : std::uint8_t { xs = 0, sm = 1, standard = 2, lg = 3, xl = 4, icon = 5, icon_sm = 6, icon_lg = 7 };
enum class ButtonVariant : std::uint8_t { primary = 0, secondary = 1, outline = 2, ghost = 3, destructive = 4, link = 5 };
// `normal` follows the pointer and the keyboard; the others force a look on top.
enum class ButtonState : std::uint8_t { hover = 0, pressed = 1, focus = 2, normal = 3 };

struct KitButton {
  std::string_view text;  // the label; for icon-only sizes only the accessible name
  KitIcon icon = KitIcon::none;
  ButtonSize size = ButtonSize::standard;
  ButtonVariant variant = ButtonVariant::primary;
  ButtonState state = ButtonState::normal;
  bool enabled = true;
  bool loading = false;
};

// Geometry of one size, in points (font size 0 for the icon-only sizes).
struct ButtonMetrics {
  float height;
  float font_size;
  float icon_size;
  float padding;  // left and right, each
  float radius;
  bool icon_only;
};

ButtonMetrics button_metrics(ButtonSize size);

// Width in points of a button whose label is label_width points wide (ignored for the
// icon-only sizes, which are square).
float button_width(ButtonSize size, float label_width, bool icon_or_loading);

struct ButtonColours {
  ImU32 fill;              // 0: none
  ImU32 highlighted_fill;  // 0: none
  ImU32 border;            // 0: none
  ImU32 text;
  ImU32 focus;
};

ButtonColours button_colours(ButtonVariant variant);

// The allocated size in pixels (label measured in the size's medium face).
ImVec2 button_size(const KitButton& spec);

// Draws the button into the current layout (disabled while !enabled or loading).
Response button(const KitButton& spec);

}  // namespace quarn::ui::mirelo
