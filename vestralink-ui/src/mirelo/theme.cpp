/*
 * Builds the look of the UI from the palette tokens and puts it, together with the fonts, into an
 * ImGui context. install_kit is the full path: it fills the context's font atlas and then hands
 * over to install_kit_style, which stores the scale, writes a freshly scaled style and selects the
 * default font. Both make the given context current and leave it so. WidgetFillScope is separate:
 * it overrides a few of the installed colours for as long as an object of it lives.
 */
#include "quarn/ui/mirelo/theme.hpp"

#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui::mirelo {
namespace {

ImVec4 colour(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

// Sizes here are unscaled; install_kit_style multiplies them afterwards.
ImGuiStyle kit_style() {
  using namespace palette;
  ImGuiStyle style;
  // Fills the whole colour table first, so that slots not assigned below still hold a usable dark
  // value.
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = ImVec2(8.0F, 6.0F);
  style.FramePadding = ImVec2(10.0F, 9.0F);
  style.WindowPadding = ImVec2(12.0F, 12.0F);
  style.WindowBorderSize = 1.0F;
  style.WindowRounding = 10.0F;
  style.ChildRounding = 6.0F;
  style.PopupBorderSize = 1.0F;
  style.PopupRounding = 10.0F;
  style.FrameBorderSize = 1.0F;
  style.FrameRounding = 8.0F;
  style.GrabRounding = 6.0F;
  style.TabRounding = 6.0F;
  style.ScrollbarRounding = 6.0F;
  style.ScrollbarSize = 12.0F;
  style.DisabledAlpha = 0.45F;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour(kText);
  c[ImGuiCol_TextDisabled] = colour(kFaint);
  c[ImGuiCol_WindowBg] = colour(kBackground);
  // Fully transparent, so a child region shows the window or pop-up it lies in.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = colour(kPanel);
  c[ImGuiCol_Border] = colour(kHairline);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TitleBg] = colour(kPanel);
  c[ImGuiCol_TitleBgActive] = colour(kPanel);
  c[ImGuiCol_TitleBgCollapsed] = colour(kPanel);
  c[ImGuiCol_MenuBarBg] = colour(kBackground);
  c[ImGuiCol_FrameBg] = colour(kDarkFill);  // text edits
  // Same fill as at rest: a text edit does not change colour under the pointer or while active.
  c[ImGuiCol_FrameBgHovered] = colour(kDarkFill);
  c[ImGuiCol_FrameBgActive] = colour(kDarkFill);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = colour(kHairline);
  c[ImGuiCol_ScrollbarGrabHovered] = colour(kFaint);
  c[ImGuiCol_ScrollbarGrabActive] = colour(kFaint);
  c[ImGuiCol_Button] = colour(kSelected);
  c[ImGuiCol_ButtonHovered] = colour(kInputBorder);
  c[ImGuiCol_ButtonActive] = colour(kInputBorder);
  c[ImGuiCol_Header] = colour(kSelected);
  c[ImGuiCol_HeaderHovered] = colour(kSelected);
  c[ImGuiCol_HeaderActive] = colour(kSelected);
  c[ImGuiCol_Tab] = colour(kRaised);
  c[ImGuiCol_TabHovered] = colour(kSelected);
  c[ImGuiCol_TabActive] = colour(kSelected);
  c[ImGuiCol_TabUnfocused] = colour(kRaised);
  c[ImGuiCol_TabUnfocusedActive] = colour(kSelected);
  c[ImGuiCol_CheckMark] = colour(kText);
  c[ImGuiCol_SliderGrab] = colour(kText);
  c[ImGuiCol_SliderGrabActive] = colour(kText);
  c[ImGuiCol_Separator] = colour(kHairline);
  c[ImGuiCol_SeparatorHovered] = colour(kFaint);
  c[ImGuiCol_SeparatorActive] = colour(kText);
  c[ImGuiCol_ResizeGrip] = colour(kHairline);
  c[ImGuiCol_ResizeGripHovered] = colour(kFaint);
  c[ImGuiCol_ResizeGripActive] = colour(kText);
  // Alpha 80 of 255 is about 31 %, so the field's own fill still shows through the selection.
  c[ImGuiCol_TextSelectedBg] = colour(with_alpha(kSuccess, 80));
  c[ImGuiCol_NavHighlight] = colour(kSuccess);
  c[ImGuiCol_TableHeaderBg] = colour(kRaised);
  c[ImGuiCol_TableBorderStrong] = colour(kHairline);
  c[ImGuiCol_TableBorderLight] = colour(kHairline);
  c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = colour(kRaised);
  // The backdrop behind every modal: black at alpha 100.
  c[ImGuiCol_ModalWindowDimBg] = colour(IM_COL32(0, 0, 0, 100));
  return style;
}

void install_kit_style(ImGuiContext* context, float scale) {
  ImGui::SetCurrentContext(context);
  set_scale(scale);
  ImGuiStyle style = kit_style();
  // Scaling starts from a new unscaled style each time, so installing again with another scale
  // does not multiply the earlier one in.
  style.ScaleAllSizes(scale);
  ImGui::GetStyle() = style;
  ImGuiIO& io = ImGui::GetIO();
  // Or-ed in, so flags already set on the context survive.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.FontDefault = kit_font(text_size::kBody);
}

// Four pushes on ImGui's colour stack, undone by the destructor. Scopes must therefore end in
// reverse order of their creation, with the same context current.
WidgetFillScope::WidgetFillScope() {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kWidgetFill);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, kWidgetFill);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, kWidgetFill);
  ImGui::PushStyleColor(ImGuiCol_Button, kWidgetFill);
}

WidgetFillScope::~WidgetFillScope() { ImGui::PopStyleColor(4); }

// The fonts come first because install_kit_style asks for the body font. A failed font build does
// not stop the style from being installed; the result only reports it.
bool install_kit(ImGuiContext* context, const FontSources& sources, float scale) {
  ImGui::SetCurrentContext(context);
  const bool ok = build_kit_fonts(*ImGui::GetIO().Fonts, sources, scale);
  install_kit_style(context, scale);
  return ok;
}

}  // namespace quarn::ui::mirelo
