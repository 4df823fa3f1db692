#include "quarn/app/app/fonts_and_theme.hpp"

#include <imgui.h>

#include <cstdint>
#include <span>

#include "embedded_fonts.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/theme.hpp"

namespace quarn::app {

namespace {

namespace mirelo = ui::mirelo;

TextFonts g_fonts;

std::span<const unsigned char> bytes(const unsigned char* data, std::size_t size) { return {data, size}; }

// The fonts built into the program, for the kit's font registry.
const mirelo::FontSources& embedded_sources() {
  static const mirelo::FontSources sources{
      bytes(fonts::inter, fonts::inter_size),
      bytes(fonts::inter_medium, fonts::inter_medium_size),
      bytes(fonts::noto_arabic, fonts::noto_arabic_size),
      bytes(fonts::noto_hebrew, fonts::noto_hebrew_size),
      bytes(fonts::dejavu_mono, fonts::dejavu_mono_size),
  };
  return sources;
}

void install(ImGuiContext* context, float scale) {
  // The same fonts and scale helper as the headless test harness; the window's base
  // style then takes the place of the kit's.
  mirelo::install_kit(context, embedded_sources(), scale);
  ImGuiStyle style = dark_style();
  style.ScaleAllSizes(scale);
  ImGui::GetStyle() = style;
  ImGui::GetIO().FontDefault = mirelo::kit_font(kBodyTextSize);
  g_fonts.small = mirelo::kit_font(kSmallTextSize);
  g_fonts.body = mirelo::kit_font(kBodyTextSize);
  g_fonts.button = mirelo::kit_font(kButtonTextSize);
  g_fonts.heading = mirelo::kit_font(kHeadingTextSize);
  g_fonts.monospace = mirelo::mono_font();
}

}  // namespace

ImGuiStyle dark_style() {
  // What the toolkit draws by itself: spacing, strokes, corners and fills of plain
  // windows, frames, buttons, selections and tables. The kit's controls set their own
  // look on top of it; what is not set here stays as the kit's base has it.
  ImGuiStyle style = mirelo::kit_style();
  style.ItemSpacing = ImVec2(8.0F, 6.0F);
  style.FramePadding = ImVec2(10.0F, 6.0F);
  style.WindowBorderSize = 1.0F;
  style.PopupBorderSize = 1.0F;
  style.WindowRounding = 5.0F;
  style.PopupRounding = 5.0F;
  style.FrameBorderSize = 1.0F;
  style.FrameRounding = 4.0F;
  style.GrabRounding = 4.0F;
  style.TabRounding = 4.0F;

  const auto colour = [](std::uint32_t rgb) {
    return ImVec4(static_cast<float>((rgb >> 16) & 0xFFU) / 255.0F, static_cast<float>((rgb >> 8) & 0xFFU) / 255.0F,
                  static_cast<float>(rgb & 0xFFU) / 255.0F, 1.0F);
  };
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour(0xededed);
  c[ImGuiCol_WindowBg] = colour(0x141415);  // panels
  c[ImGuiCol_PopupBg] = colour(0x19191b);   // windows of their own: pop-ups and dialogs
  c[ImGuiCol_Border] = colour(0x2e2e31);
  c[ImGuiCol_TableRowBgAlt] = colour(0x1f1f21);
  c[ImGuiCol_FrameBg] = colour(0x0f0f10);  // text edits
  c[ImGuiCol_FrameBgHovered] = colour(0x0f0f10);
  c[ImGuiCol_FrameBgActive] = colour(0x0f0f10);
  c[ImGuiCol_ScrollbarBg] = colour(0x0f0f10);
  c[ImGuiCol_Header] = colour(0x2a2a2d);  // selected rows
  c[ImGuiCol_HeaderHovered] = colour(0x2a2a2d);
  c[ImGuiCol_HeaderActive] = colour(0x2a2a2d);
  c[ImGuiCol_TextSelectedBg] = colour(0x2a2a2d);
  c[ImGuiCol_NavHighlight] = colour(0xededed);
  c[ImGuiCol_CheckMark] = colour(0xededed);
  c[ImGuiCol_Button] = colour(0x0f0f10);
  c[ImGuiCol_ButtonHovered] = colour(0x2a2a2d);
  c[ImGuiCol_ButtonActive] = colour(0x2a2a2d);
  return style;
}

void apply_fonts_and_theme(ImGuiContext* context) { install(context, 1.0F); }

void set_zoom_factor(ImGuiContext* context, float zoom, float display_scale) {
  install(context, zoom * (display_scale > 0.0F ? display_scale : 1.0F));
}

const TextFonts& text_fonts() { return g_fonts; }

}  // namespace quarn::app
