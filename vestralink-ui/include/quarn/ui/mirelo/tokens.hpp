#pragma once

// The style kit's design tokens: the palette and the one scale helper. Every size a
// widget uses goes through pt(), so the application's zoom (1.12) and the tests' 1.0
// differ in one place only.

#include <imgui.h>

#include <cstdint>

namespace quarn::ui::mirelo {

// An sRGB colour #rrggbb at an alpha of 0..255, packed the way ImGui's draw lists take it.
constexpr ImU32 rgb(std::uint32_t hex, std::uint32_t alpha = 255) {
  return (alpha << IM_COL32_A_SHIFT) | (((hex >> 16) & 0xFF) << IM_COL32_R_SHIFT) |
         (((hex >> 8) & 0xFF) << IM_COL32_G_SHIFT) | ((hex & 0xFF) << IM_COL32_B_SHIFT);
}

// "N %" opacity as the kit rounds it: alpha = round(N × 255 / 100).
constexpr std::uint32_t percent_alpha(std::uint32_t percent) { return (percent * 255 + 50) / 100; }

constexpr std::uint32_t red_of(ImU32 c) { return (c >> IM_COL32_R_SHIFT) & 0xFF; }
constexpr std::uint32_t green_of(ImU32 c) { return (c >> IM_COL32_G_SHIFT) & 0xFF; }
constexpr std::uint32_t blue_of(ImU32 c) { return (c >> IM_COL32_B_SHIFT) & 0xFF; }
constexpr std::uint32_t alpha_of(ImU32 c) { return (c >> IM_COL32_A_SHIFT) & 0xFF; }

namespace palette {
inline constexpr ImU32 kBackground = rgb(0x141415);       // window background, outline button fill
inline constexpr ImU32 kPanel = rgb(0x19191B);            // panels and cards
inline constexpr ImU32 kRaised = rgb(0x1F1F21);           // header bands, popovers, hover
inline constexpr ImU32 kSelected = rgb(0x2A2A2D);         // buttons, selected rows, tracks
inline constexpr ImU32 kDarkFill = rgb(0x0F0F10);         // dark fills
inline constexpr ImU32 kHairline = rgb(0x2E2E31);         // borders and hairlines
inline constexpr ImU32 kInputBorder = rgb(0x3A3A3E);      // input borders, secondary highlight
inline constexpr ImU32 kText = rgb(0xEDEDED);
inline constexpr ImU32 kMuted = rgb(0xA1A1A6);            // secondary text
inline constexpr ImU32 kFaint = rgb(0x85858B);            // faint notes, column headers
inline constexpr ImU32 kWhite = rgb(0xFFFFFF);
inline constexpr ImU32 kPrimary = rgb(0x1F7549);
inline constexpr ImU32 kPrimaryHighlight = rgb(0x1D623F);
inline constexpr ImU32 kSuccess = rgb(0x69D49C);
inline constexpr ImU32 kSuccessFill = rgb(0x1E3D2F);
inline constexpr ImU32 kDanger = rgb(0xF0847C);
inline constexpr ImU32 kDangerFill = rgb(0x462222);
inline constexpr ImU32 kWarning = rgb(0xECC170);
inline constexpr ImU32 kWarningFill = rgb(0x40341E);
inline constexpr ImU32 kTooltipText = rgb(0x141415);
}  // namespace palette

// The colour at another alpha (0..255), keeping its channels.
constexpr ImU32 with_alpha(ImU32 colour, std::uint32_t alpha) {
  return (colour & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

// Each channel and the opacity multiplied by `factor`, rounded (the switch row's faded look).
ImU32 scaled(ImU32 colour, float factor);

// Channel-wise mix: from × (1 − t) + to × t, rounded; opaque.
ImU32 mix(ImU32 from, ImU32 to, float t);

// Text sizes of the house style (before the zoom).
namespace text_size {
inline constexpr float kSmall = 11.0F;     // labels above fields, small notes
inline constexpr float kCaption = 12.0F;   // section captions, status lines, hints
inline constexpr float kBody = 14.0F;      // explanations, field and button text
inline constexpr float kTitle = 16.0F;     // card and section titles
inline constexpr float kHeading = 20.0F;   // page headings, dialog titles
}  // namespace text_size

// Height of text fields, selects and action buttons.
inline constexpr float kFieldHeight = 36.0F;

// The interface scale: 1.12 (zoom) times the display scale in the application, 1.0 in
// tests so that the figures of the design hold exactly.
void set_scale(float scale);
float scale();
inline float pt(float points) { return points * scale(); }
inline ImVec2 pt(float x, float y) { return ImVec2(pt(x), pt(y)); }

}  // namespace quarn::ui::mirelo
