#pragma once

struct ImGuiContext;
struct ImFont;
struct ImGuiStyle;

namespace quarn::app {

// Point sizes of the text styles before the zoom factor.
inline constexpr float kSmallTextSize = 11.0F;
inline constexpr float kBodyTextSize = 13.0F;
inline constexpr float kButtonTextSize = 12.0F;
inline constexpr float kHeadingTextSize = 20.0F;
inline constexpr float kMonospaceTextSize = 13.0F;

// The GUI zoom factor set by the application creator.
inline constexpr float kZoomFactor = 1.12F;

// The fonts of the text styles, taken from the style kit's font registry (proportional:
// Inter with the Noto Arabic and Hebrew fonts merged in; monospace: DejaVu Sans Mono
// with the same fallbacks). Valid after apply_fonts_and_theme and every set_zoom_factor.
struct TextFonts {
  ImFont* small = nullptr;
  ImFont* body = nullptr;  // the default font
  ImFont* button = nullptr;
  ImFont* heading = nullptr;
  ImFont* monospace = nullptr;
};

// Registers the embedded fonts with the style kit and installs the dark style on the
// context, whatever the desktop's light or dark setting is; the body text style is the
// default font. Builds the fonts at zoom 1.
void apply_fonts_and_theme(ImGuiContext* context);

// Scales every logical size by `zoom` (times the display scale): fonts are rasterised
// anew at the scaled size, the style is scaled from the unscaled dark style and the
// kit's pt() follows. The renderer's font texture must be rebuilt afterwards when it
// already exists.
void set_zoom_factor(ImGuiContext* context, float zoom, float display_scale = 1.0F);

const TextFonts& text_fonts();

// The dark style before any zoom (for tests and for rescaling).
ImGuiStyle dark_style();

}  // namespace quarn::app
