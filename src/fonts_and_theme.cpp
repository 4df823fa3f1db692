/*
 * Builds the ImGui font atlas and the dark style and installs both in a context, first at scale 1
 * and again on each zoom change. Both entry points make the context current, rebuild the fonts and
 * then replace the whole style. The font pointers land in one global that text_fonts() hands out,
 * so they belong to the context handled last.
 */
#include "quarn/app/fonts_and_theme.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include "embedded_fonts.hpp"

namespace quarn::app {

namespace {

// The atlas owns these fonts. build_fonts destroys the old ones and stores new pointers here, so
// an ImFont pointer copied elsewhere dangles after a zoom change.
TextFonts g_fonts;

// Takes 0xRRGGBB and returns an opaque colour. 0xEDEDED gives 237 / 255, about 0.93, in each
// channel.
ImVec4 rgb(unsigned value) {
  return ImVec4(static_cast<float>((value >> 16) & 0xFF) / 255.0F, static_cast<float>((value >> 8) & 0xFF) / 255.0F,
                static_cast<float>(value & 0xFF) / 255.0F, 1.0F);
}

constexpr unsigned kText = 0xEDEDED;
constexpr unsigned kPanelFill = 0x141415;
constexpr unsigned kWindowFill = 0x19191B;
constexpr unsigned kWindowStroke = 0x2E2E31;
constexpr unsigned kFaintBackground = 0x1F1F21;
constexpr unsigned kExtremeBackground = 0x0F0F10;
constexpr unsigned kSelection = 0x2A2A2D;
constexpr unsigned kHoveredStroke = 0x85858B;
constexpr unsigned kWidgetFill = 0x1F1F21;

// Glyphs the fonts are rasterised for: Latin with its extensions, punctuation and
// arrows for the UI font; the Arabic and Hebrew blocks with their presentation forms
// for the fallbacks (each font contributes only what it holds).
const ImWchar* latin_ranges() {
  // ImGui keeps the pointer instead of copying the list, so the array must live until the atlas is
  // built, hence static. Entries are inclusive pairs, and a single 0 ends the list.
  static const ImWchar ranges[] = {
      0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
      0x0300, 0x036F,  // combining marks
      0x1E00, 0x1EFF,  // Latin Extended Additional
      0x2000, 0x206F,  // General Punctuation
      0x20A0, 0x20CF,  // currency signs
      0x2100, 0x21FF,  // letter-like symbols, arrows
      0x2200, 0x22FF,  // mathematical operators
      0x2500, 0x25FF,  // box drawing, geometric shapes
      0,
  };
  return ranges;
}

const ImWchar* arabic_ranges() {
  static const ImWchar ranges[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0x08A0, 0x08FF,
                                   0xFB50, 0xFDFF, 0xFE70, 0xFEFF, 0};
  return ranges;
}

const ImWchar* hebrew_ranges() {
  // The last pair ends at 0xFB4F, just before the Arabic presentation forms start at 0xFB50, so
  // the two fallback lists do not overlap.
  static const ImWchar ranges[] = {0x0590, 0x05FF, 0xFB1D, 0xFB4F, 0};
  return ranges;
}

// Returns one ImFont that covers three scripts, so mixed text needs no font switch. Merged fonts
// join the font added last, so nothing may be added between these calls.
ImFont* add_family(ImFontAtlas* atlas, const unsigned char* primary, std::size_t primary_size,
                   const ImWchar* primary_ranges, float size) {
  ImFontConfig config;
  // If the atlas owned the data, Clear() would try to free the embedded arrays, which the next
  // rebuild reads again.
  config.FontDataOwnedByAtlas = false;  // static data of the program
  config.OversampleH = 1;
  config.OversampleV = 1;
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(primary), static_cast<int>(primary_size), size,
                                             &config, primary_ranges);
  ImFontConfig merge = config;
  merge.MergeMode = true;
  atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(fonts::noto_arabic), static_cast<int>(fonts::noto_arabic_size),
                              size, &merge, arabic_ranges());
  atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(fonts::noto_hebrew), static_cast<int>(fonts::noto_hebrew_size),
                              size, &merge, hebrew_ranges());
  return font;
}

// Must run between frames: ImGui locks the atlas while a frame is being built, and Clear()
// destroys the fonts that frame would draw with. The new glyphs show only once the render backend
// has uploaded the rebuilt texture.
void build_fonts(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  atlas->Clear();
  // Has to be set before Build(), which hands the rasterising to this builder.
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = 0;
  // The body font first: it is the atlas's default font.
  g_fonts.body = add_family(atlas, fonts::inter, fonts::inter_size, latin_ranges(), kBodyTextSize * scale);
  g_fonts.small = add_family(atlas, fonts::inter, fonts::inter_size, latin_ranges(), kSmallTextSize * scale);
  g_fonts.button = add_family(atlas, fonts::inter, fonts::inter_size, latin_ranges(), kButtonTextSize * scale);
  g_fonts.heading = add_family(atlas, fonts::inter, fonts::inter_size, latin_ranges(), kHeadingTextSize * scale);
  g_fonts.monospace =
      add_family(atlas, fonts::dejavu_mono, fonts::dejavu_mono_size, latin_ranges(), kMonospaceTextSize * scale);
  // The earlier default was destroyed by Clear(), so it must be pointed at the new body font.
  io.FontDefault = g_fonts.body;
  atlas->Build();
}

}  // namespace

// Starts from ImGui's dark preset, so whatever is not set here keeps the preset's value. Sizes are
// for scale 1; zooming multiplies them afterwards.
ImGuiStyle dark_style() {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);

  style.ItemSpacing = ImVec2(8.0F, 6.0F);
  style.FramePadding = ImVec2(10.0F, 6.0F);  // inner margin of buttons and fields
  // 13-point text plus 2 × 6 points of padding gives widgets close to the 26-point
  // interact height; ImGui has no separate minimum widget size.

  style.WindowBorderSize = 1.0F;
  style.WindowRounding = 5.0F;
  style.ChildRounding = 5.0F;
  style.PopupBorderSize = 1.0F;
  style.FrameBorderSize = 1.0F;
  style.FrameRounding = 4.0F;
  style.GrabRounding = 4.0F;
  style.TabRounding = 4.0F;
  style.ScrollbarRounding = 4.0F;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = rgb(kText);
  c[ImGuiCol_WindowBg] = rgb(kPanelFill);  // the main window is one full-size panel
  // Fully transparent, so child windows show the panel fill behind them.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgb(kWindowFill);
  c[ImGuiCol_Border] = rgb(kWindowStroke);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TitleBg] = rgb(kWindowFill);
  c[ImGuiCol_TitleBgActive] = rgb(kWindowFill);
  c[ImGuiCol_TitleBgCollapsed] = rgb(kWindowFill);
  c[ImGuiCol_MenuBarBg] = rgb(kPanelFill);
  c[ImGuiCol_TableRowBgAlt] = rgb(kFaintBackground);
  c[ImGuiCol_FrameBg] = rgb(kExtremeBackground);  // text edits
  c[ImGuiCol_FrameBgHovered] = rgb(kSelection);
  c[ImGuiCol_FrameBgActive] = rgb(kSelection);
  c[ImGuiCol_ScrollbarBg] = rgb(kExtremeBackground);
  c[ImGuiCol_Button] = rgb(kWidgetFill);
  c[ImGuiCol_ButtonHovered] = rgb(kSelection);
  c[ImGuiCol_ButtonActive] = rgb(kSelection);
  c[ImGuiCol_Header] = rgb(kSelection);
  c[ImGuiCol_HeaderHovered] = rgb(kSelection);
  c[ImGuiCol_HeaderActive] = rgb(kSelection);
  c[ImGuiCol_Tab] = rgb(kWidgetFill);
  c[ImGuiCol_TabHovered] = rgb(kSelection);
  c[ImGuiCol_TabActive] = rgb(kSelection);
  c[ImGuiCol_TabUnfocused] = rgb(kWidgetFill);
  c[ImGuiCol_TabUnfocusedActive] = rgb(kSelection);
  c[ImGuiCol_CheckMark] = rgb(kText);
  c[ImGuiCol_SliderGrab] = rgb(kText);
  c[ImGuiCol_SliderGrabActive] = rgb(kText);
  c[ImGuiCol_ScrollbarGrab] = rgb(kWindowStroke);
  c[ImGuiCol_ScrollbarGrabHovered] = rgb(kHoveredStroke);
  c[ImGuiCol_ScrollbarGrabActive] = rgb(kHoveredStroke);
  c[ImGuiCol_Separator] = rgb(kWindowStroke);
  c[ImGuiCol_SeparatorHovered] = rgb(kHoveredStroke);
  c[ImGuiCol_SeparatorActive] = rgb(kText);
  c[ImGuiCol_ResizeGrip] = rgb(kWindowStroke);
  c[ImGuiCol_ResizeGripHovered] = rgb(kHoveredStroke);
  c[ImGuiCol_ResizeGripActive] = rgb(kText);
  c[ImGuiCol_TextSelectedBg] = rgb(kSelection);
  c[ImGuiCol_NavHighlight] = rgb(kText);  // the selection stroke
  c[ImGuiCol_TableBorderStrong] = rgb(kWindowStroke);
  c[ImGuiCol_TableBorderLight] = rgb(kWindowStroke);
  return style;
}

// The context must be made current first, because GetIO and GetStyle both act on the current one.
void apply_fonts_and_theme(ImGuiContext* context) {
  ImGui::SetCurrentContext(context);
  build_fonts(1.0F);
  ImGui::GetStyle() = dark_style();
}

// A display scale of zero or less counts as 1. Zoom 1.5 on a display scale of 2 gives 3, which
// turns the frame rounding of 4 into 12.
void set_zoom_factor(ImGuiContext* context, float zoom, float display_scale) {
  ImGui::SetCurrentContext(context);
  const float scale = zoom * (display_scale > 0.0F ? display_scale : 1.0F);
  build_fonts(scale);
  // Scaling starts from a fresh style each time. ScaleAllSizes on the style in use would add to
  // the previous zoom: 1.5 followed by 2 would end at 3.
  ImGuiStyle style = dark_style();
  style.ScaleAllSizes(scale);
  ImGui::GetStyle() = style;
}

// Returns the global itself, so a held reference sees the new pointers after a rebuild, while a
// copy of the struct does not.
const TextFonts& text_fonts() { return g_fonts; }

}  // namespace quarn::app
