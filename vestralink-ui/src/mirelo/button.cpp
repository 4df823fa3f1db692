/*
 * Measures and draws push buttons in several sizes and variants. Two tables turn size and variant
 * into dimensions in points and into colours; the size function is also used by the drawing
 * function, so a caller that lays out a row ahead gets the width the button will take. Drawing
 * follows a fixed order: build the id, run the interaction, record the item, then paint from the
 * interaction's result and the look requested in the spec. The response is settled before painting
 * and does not depend on the requested look.
 */
#include "quarn/ui/mirelo/button.hpp"

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {

ButtonMetrics button_metrics(ButtonSize size) {
  switch (size) {
    case ButtonSize::xs: return {24, 12, 12, 8, 8, false};
    case ButtonSize::sm: return {28, 13, 16, 10, 8, false};
    case ButtonSize::standard: return {32, 14, 16, 10, 10, false};
    case ButtonSize::lg: return {36, 14, 16, 10, 10, false};
    case ButtonSize::xl: return {44, 16, 16, 20, 10, false};
    case ButtonSize::icon: return {32, 0, 16, 0, 10, true};
    case ButtonSize::icon_sm: return {28, 0, 16, 0, 8, true};
    case ButtonSize::icon_lg: return {36, 0, 16, 0, 10, true};
  }
  // Reached only by a value outside the enumerators above; it repeats the standard size.
  return {32, 14, 16, 10, 10, false};
}

// Everything here is in points. A standard button with a 50 point label and an icon is 2 * 10 + 50
// + 16 + 6 = 92 wide; an icon-only button is a square and ignores the label.
float button_width(ButtonSize size, float label_width, bool icon_or_loading) {
  const ButtonMetrics m = button_metrics(size);
  if (m.icon_only) return m.height;
  return 2.0F * m.padding + label_width + (icon_or_loading ? m.icon_size + 6.0F : 0.0F);
}

// A colour of 0 means "paint nothing", which button() checks for fill and border. The link variant
// therefore has no fill in any state, and ghost gets one only while highlighted.
ButtonColours button_colours(ButtonVariant variant) {
  using namespace palette;
  switch (variant) {
    case ButtonVariant::primary: return {kPrimary, kPrimaryHighlight, 0, kWhite, kSuccess};
    case ButtonVariant::secondary: return {kSelected, kInputBorder, 0, kText, kSuccess};
    case ButtonVariant::outline: return {kBackground, kRaised, kHairline, kText, kSuccess};
    case ButtonVariant::ghost: return {0, kSelected, 0, kText, kSuccess};
    case ButtonVariant::destructive: return {kDangerFill, with_alpha(kDanger, 89), 0, kDanger, kDanger};
    case ButtonVariant::link: return {0, 0, 0, kSuccess, kSuccess};
  }
  return {kPrimary, kPrimaryHighlight, 0, kWhite, kSuccess};
}

ImVec2 button_size(const KitButton& spec) {
  const ButtonMetrics m = button_metrics(spec.size);
  if (m.icon_only) return ImVec2(pt(m.height), pt(m.height));
  const float label_width = detail::text_size(kit_font(m.font_size, FontWeight::Medium), spec.text).x;
  const bool with_icon = spec.loading || spec.icon != KitIcon::none;
  // The label is measured in pixels already, so it is added outside pt(); passing it to
  // button_width would scale it twice. Spinner and icon share one slot, so only one of them is
  // counted.
  return ImVec2(pt(button_width(spec.size, 0.0F, with_icon)) + label_width, pt(m.height));
}

Response button(const KitButton& spec) {
  const ButtonMetrics m = button_metrics(spec.size);
  // Stays null for icon-only buttons; the painting below uses the font only in the branch for
  // labelled ones.
  ImFont* font = m.icon_only ? nullptr : kit_font(m.font_size, FontWeight::Medium);
  const float label_width = font != nullptr ? detail::text_size(font, spec.text).x : 0.0F;
  const float width = button_size(spec).x;

  // The identity: the label's bytes (never parsed for "##"), salted with size and variant
  // so that equal labels in one row stay apart.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The factor 8 keeps size and variant apart as long as the variant values stay below 8; a larger
  // one would give two combinations the same salt.
  const int salt = static_cast<int>(spec.size) * 8 + static_cast<int>(spec.variant);
  // The ID stack's top seeds the salt's hash, which seeds the label's. Buttons equal in label,
  // size and variant need different ID scopes.
  const ImGuiID id = ImHashData(spec.text.data(), spec.text.size(), ImHashData(&salt, sizeof salt, window->IDStack.back()));

  // A loading button is treated as disabled for input, though it is still drawn with its spinner.
  // BeginDisabled needs its EndDisabled, so nothing in between may return early.
  const bool active = spec.enabled && !spec.loading;
  ImGui::BeginDisabled(!active);
  const detail::Interaction item = detail::interact(id, ImVec2(width, pt(m.height)));
  // Has to follow the interaction directly, because it describes the item submitted last.
  record_last_item(WidgetRole::Button, spec.text);
  Response response = detail::to_response(item, active);
  if (item.visible) {
    const ButtonColours colours = button_colours(spec.variant);
    // The state in the spec can add a look but not take one away: real hovering, holding or focus
    // still shows.
    const bool pointer_hover = item.hovered || spec.state == ButtonState::hover;
    const bool highlighted = pointer_hover || item.held || spec.state == ButtonState::pressed;
    const bool pressed_look = item.held || spec.state == ButtonState::pressed;
    const bool focus_look = item.focused || spec.state == ButtonState::focus;
    ImRect r = item.rect;
    // Only the painted copy moves down by a point; the area that reacts to the pointer stays in
    // place.
    if (pressed_look) r.Translate(ImVec2(0.0F, pt(1.0F)));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float radius = pt(m.radius);
    const ImU32 fill = highlighted ? colours.highlighted_fill : colours.fill;
    if (fill != 0) draw->AddRectFilled(r.Min, r.Max, detail::styled(fill), radius);
    if (colours.border != 0) draw->AddRect(r.Min, r.Max, detail::styled(colours.border), radius, 0, pt(1.0F));
    if (focus_look) detail::paint_focus_ring(draw, r, radius, colours.focus);

    const float centre_y = (r.Min.y + r.Max.y) * 0.5F;
    if (m.icon_only) {
      if (spec.icon != KitIcon::none) paint_icon(draw, r.GetCenter(), spec.icon, pt(16.0F), colours.text);
    } else {
      float x = r.Min.x + pt(m.padding);
      const float icon = pt(m.icon_size);
      if (spec.loading) {
        paint_spinner(draw, ImVec2(x + icon * 0.5F, centre_y), icon, colours.text);
        x += icon + pt(6.0F);
      } else if (spec.icon != KitIcon::none) {
        paint_icon(draw, ImVec2(x + icon * 0.5F, centre_y), spec.icon, icon, colours.text);
        x += icon + pt(6.0F);
      }
      const float label_height = font->FontSize;
      const float top = centre_y - label_height * 0.5F;
      detail::draw_text(draw, font, ImVec2(x, top), colours.text, spec.text);
      if (spec.variant == ButtonVariant::link && pointer_hover) {
        const float y = top + label_height;
        // label_width is in pixels, unlike the metrics, and so is used without pt().
        draw->AddLine(ImVec2(x, y), ImVec2(x + label_width, y), detail::styled(colours.text), pt(1.0F));
      }
    }
  }
  ImGui::EndDisabled();
  return response;
}

}  // namespace quarn::ui::mirelo
