/*
 * Lays out, handles and paints the text field, the labelled form field, the select and the
 * drop-down menus in one immediate-mode pass. A trigger derives its pop-up's ID from its own,
 * opens the pop-up on a click, and `below` then runs the list in the frames in which it is open.
 * Picking a row closes the pop-up and reaches the caller in that same frame. ImGui holds the open
 * state, so the calls need a current frame and window.
 */
#include "quarn/ui/mirelo/inputs.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {
namespace {

constexpr ImGuiWindowFlags kPopupFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

// The list pop-ups: margin 4 inside a 1-point border, so that rows `width − 10` wide
// fill a frame exactly as wide as their trigger.
float popup_margin() { return pt(4.0F) + pt(1.0F); }

// Pushes four variables and two colours, which `pop_popup_style` takes off by count, so a push
// added here needs its count raised there. The zero item spacing makes the rows touch.
void push_popup_style() {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(popup_margin(), popup_margin()));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, pt(10.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, pt(1.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, palette::kRaised);
  ImGui::PushStyleColor(ImGuiCol_Border, with_alpha(palette::kText, percent_alpha(10)));
}

void pop_popup_style() {
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
}

// Opens the pop-up `popup_id` below `anchor` and runs `content` in it.
template <typename F>
void below(ImGuiID popup_id, const ImRect& anchor, F&& content) {
  // Leaving here while the pop-up is closed also keeps the position set below from landing on some
  // other window, since ImGui applies it to the next one begun.
  if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) return;
  ImGui::SetNextWindowPos(ImVec2(anchor.Min.x, anchor.Max.y + pt(4.0F)));
  push_popup_style();
  if (ImGui::BeginPopupEx(popup_id, kPopupFlags)) {
    content();
    ImGui::EndPopup();
  }
  pop_popup_style();
}

// Centres by font size: in a row 28 high a 14-pixel font starts 7 below the top. The lower bound
// of 1 covers rows narrower than their padding.
void draw_centred_line(ImDrawList* draw, ImFont* font, float x, const ImRect& row, ImU32 colour, std::string_view text,
                       float max_width) {
  const std::string shown = detail::ellipsize(font, text, std::max(max_width, 1.0F));
  detail::draw_text(draw, font, ImVec2(x, row.GetCenter().y - font->FontSize * 0.5F), colour, shown);
}

}  // namespace

// An error outranks focus, so a field with an error keeps the danger ring while the user types in
// it. `FieldState::focus` shows the focus ring without real focus.
void paint_field_outline(ImDrawList* draw, const ImRect& rect, bool keyboard_focus, FieldState state) {
  const float radius = pt(10.0F);
  if (state == FieldState::error) {
    detail::paint_focus_ring(draw, rect, radius, palette::kDanger);
  } else if (keyboard_focus || state == FieldState::focus) {
    detail::paint_focus_ring(draw, rect, radius, palette::kSuccess);
  } else {
    draw->AddRect(rect.Min, rect.Max, detail::styled(palette::kInputBorder), radius, 0, pt(1.0F));
  }
}

// Height in points before scaling. One row gives 18, two give 48 because 2 × 18 = 36 is under the
// minimum, and three give 54.
float input_content_height(int rows) {
  if (rows < 2) return 18.0F;
  return std::max(static_cast<float>(rows) * 18.0F, 48.0F);
}

// A single-line field comes to 18 + 2 × 7 = 32 points, the height of the `select` trigger.
float input_vertical_margin(int rows) { return rows < 2 ? 7.0F : 8.0F; }

// Puts a frameless ImGui edit inside a larger box and reports the box as the widget. The edit runs
// first because its focus decides the outline, which is painted at the end.
Response input(const InputSpec& spec) {
  // Stands in when the caller passes no text. It outlives the call, so fields without a text of
  // their own share what is typed.
  static std::string unused;
  std::string& text = spec.text != nullptr ? *spec.text : unused;
  const bool enabled = layout_enabled();
  const bool multi = spec.rows >= 2;
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const float content_height = pt(input_content_height(spec.rows));
  const float margin = pt(input_vertical_margin(spec.rows));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImRect box(start, ImVec2(start.x + available, start.y + content_height + 2.0F * margin));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (!enabled) draw->AddRectFilled(box.Min, box.Max, with_alpha(palette::kInputBorder, 128), pt(10.0F));

  FontScope font(text_size::kBody);
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + pt(10.0F), start.y + margin));
  // ImGui makes a single-line edit as high as the font plus twice this padding. With 18 of content
  // and a 14-pixel font it is 2, which fills the 18; the multi-line edit is given its height
  // directly.
  const float line_padding = multi ? 0.0F : std::max((content_height - ImGui::GetFontSize()) * 0.5F, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0F, line_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, palette::kMuted);  // the placeholder
  // Both edits use the label `##input`, so this ID is what tells fields apart. Two fields with the
  // same `spec.id` in one ID scope would share their editing state.
  detail::push_text_id(spec.id);
  const float width = std::max(available - pt(20.0F), 1.0F);
  bool changed = false;
  if (multi) {
    changed = ImGui::InputTextMultiline("##input", &text, ImVec2(width, content_height));
  } else {
    // ImGui expects a null-terminated hint, which a string_view does not promise, hence the copy.
    const std::string placeholder(spec.placeholder);
    ImGui::SetNextItemWidth(width);
    changed = ImGui::InputTextWithHint("##input", placeholder.c_str(), &text);
  }
  ImGui::PopID();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  Response response;
  // These queries describe the last item, so they must run before EndGroup makes the whole group
  // the last item.
  response.id = ImGui::GetItemID();
  response.changed = changed;
  response.focused = ImGui::IsItemActive();
  response.lost_focus = ImGui::IsItemDeactivated();
  response.hovered = ImGui::IsItemHovered();
  response.visible = ImGui::IsItemVisible();
  // The multi-line edit has no hint of its own, so the placeholder is drawn by hand where the
  // first line of text would start.
  if (multi && text.empty() && !spec.placeholder.empty()) {
    detail::draw_text(draw, ImGui::GetFont(), ImVec2(start.x + pt(10.0F), start.y + margin), palette::kMuted,
                      spec.placeholder);
  }
  // Goes back to the corner and reserves the full box, so that the group includes the margins and
  // the next widget starts below them.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(box.GetSize());
  ImGui::EndGroup();
  response.min = box.Min;
  response.max = box.Max;
  // The record spans the whole box, not only the text edit inside its margins.
  record_widget(WidgetInfo{.role = WidgetRole::TextField,
                           .name = std::string(spec.id),
                           .enabled = enabled,
                           .id = response.id,
                           .min = box.Min,
                           .max = box.Max});
  paint_field_outline(draw, box, response.focused, spec.state);
  return response;
}

// The error text takes the description's place rather than joining it, and an error also colours
// the label.
void form_field(std::string_view label, std::optional<std::string_view> error,
                std::optional<std::string_view> description, const std::function<void()>& control) {
  // The group takes the caller's spacing after it; its parts stand 8 apart.
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(8.0F)));
  detail::text_label(kit_font(text_size::kBody, FontWeight::Medium), error ? palette::kDanger : palette::kText, label);
  if (control) control();
  if (error) {
    detail::text_label(kit_font(text_size::kBody), palette::kDanger, *error);
  } else if (description) {
    detail::text_label(kit_font(text_size::kBody), palette::kMuted, *description);
  }
  // Popped before EndGroup, which advances the cursor with the spacing then in force.
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

// Index 1 of {"Red", "Blue"} under the ID `tint` gives "tint: Blue"; an index out of range leaves
// "tint: ".
std::string select_name(std::string_view id, std::span<const std::string_view> options, std::size_t selected) {
  std::string name(id);
  name += ": ";
  if (selected < options.size()) name += options[selected];
  return name;
}

// Paints the trigger before running the list, so a new choice shows on the trigger in the next
// frame, though `selected` and `response.changed` carry it at once. An index out of range shows an
// empty trigger and ticks no row.
Response select(std::string_view id, std::span<const std::string_view> options, std::size_t& selected,
                FieldState state) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const ImGuiID trigger_id = detail::text_id(id);
  const detail::Interaction item = detail::interact(trigger_id, ImVec2(width, pt(32.0F)));
  record_last_item(WidgetRole::ComboBox, select_name(id, options, selected));
  Response response = detail::to_response(item, layout_enabled());
  const ImGuiID popup_id = ImHashStr("list", 0, trigger_id);
  if (response.clicked) ImGui::OpenPopupEx(popup_id);
  if (item.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImRect& r = item.rect;
    if (item.hovered) draw->AddRectFilled(r.Min, r.Max, detail::styled(with_alpha(palette::kRaised, 153)), pt(10.0F));
    const std::string_view current = selected < options.size() ? options[selected] : std::string_view{};
    // The text starts 10 points in and stops 26 short of the right edge, 6 before the chevron.
    draw_centred_line(draw, kit_font(text_size::kBody), r.Min.x + pt(10.0F), r, palette::kText, current,
                      r.GetWidth() - pt(36.0F));
    const float cy = r.GetCenter().y;
    const ImVec2 chevron[] = {ImVec2(r.Max.x - pt(20.0F), cy - pt(2.0F)), ImVec2(r.Max.x - pt(16.0F), cy + pt(2.0F)),
                              ImVec2(r.Max.x - pt(12.0F), cy - pt(2.0F))};
    draw->AddPolyline(chevron, 3, detail::styled(palette::kMuted), ImDrawFlags_None, pt(1.5F));
    paint_field_outline(draw, r, item.focused, state);
  }
  // Stands outside the visibility check, so an open list keeps running when its trigger is
  // scrolled out of view.
  below(popup_id, item.rect, [&] {
    if (select_options(options, selected, width - pt(10.0F))) {
      response.changed = true;
      ImGui::CloseCurrentPopup();
    }
  });
  return response;
}

// Returns true for a press on the row already selected too, so `select` closes its list then as
// well. The tick is painted before the press is applied.
bool select_options(std::span<const std::string_view> options, std::size_t& selected, float width) {
  bool picked = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
  ImFont* font = kit_font(text_size::kBody);
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The index keeps rows with equal text apart.
    ImGui::PushID(static_cast<int>(i));
    const detail::Interaction item = detail::interact(ImGui::GetID("option"), ImVec2(std::max(width, 1.0F), pt(28.0F)));
    record_last_item(WidgetRole::Selectable, options[i], selected == i);
    if (item.visible) {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImRect& r = item.rect;
      if (item.hovered || item.focused) draw->AddRectFilled(r.Min, r.Max, detail::styled(palette::kSelected), pt(8.0F));
      draw_centred_line(draw, font, r.Min.x + pt(6.0F), r, palette::kText, options[i], r.GetWidth() - pt(38.0F));
      if (selected == i) {
        const float cy = r.GetCenter().y;
        const ImVec2 check[] = {ImVec2(r.Max.x - pt(21.0F), cy + pt(0.5F)), ImVec2(r.Max.x - pt(17.5F), cy + pt(4.0F)),
                                ImVec2(r.Max.x - pt(11.0F), cy - pt(3.5F))};
        draw->AddPolyline(check, 3, detail::styled(palette::kText), ImDrawFlags_None, pt(1.5F));
      }
    }
    if (item.pressed && layout_enabled()) {
      selected = i;
      picked = true;
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return picked;
}

std::optional<std::size_t> dropdown_menu(std::span<const DropdownItem> items, float width) {
  std::optional<std::size_t> clicked;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
  ImFont* font = kit_font(text_size::kBody);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DropdownItem& entry = items[i];
    ImGui::PushID(static_cast<int>(i));
    const detail::Interaction item = detail::interact(ImGui::GetID("item"), ImVec2(std::max(width, 1.0F), pt(28.0F)));
    record_last_item(WidgetRole::Button, entry.text);
    if (item.visible) {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImRect& r = item.rect;
      if (item.hovered || item.focused) {
        draw->AddRectFilled(r.Min, r.Max, detail::styled(entry.destructive ? palette::kDangerFill : palette::kSelected),
                            pt(8.0F));
      }
      // With an icon the text starts at 6 + 22 = 28 points, without one at 6. The width passed on
      // allows for `x`, so the right margin stays at 6.
      float x = r.Min.x + pt(6.0F);
      if (entry.icon != KitIcon::none) {
        paint_icon(draw, ImVec2(x + pt(8.0F), r.GetCenter().y), entry.icon, pt(16.0F),
                   entry.destructive ? palette::kDanger : palette::kMuted);
        x += pt(22.0F);
      }
      draw_centred_line(draw, font, x, r, entry.destructive ? palette::kDanger : palette::kText, entry.text,
                        r.Max.x - pt(6.0F) - x);
    }
    if (item.pressed && layout_enabled()) clicked = i;
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return clicked;
}

// `width` is the outer width of the menu in scaled pixels and does not depend on the button; 10
// points of it go to the margins and borders.
std::optional<std::size_t> dropdown_button(const KitButton& trigger, std::span<const DropdownItem> items, float width) {
  const Response pressed = button(trigger);
  const ImGuiID popup_id = ImHashStr("menu", 0, pressed.id);
  if (pressed.clicked) ImGui::OpenPopupEx(popup_id);
  std::optional<std::size_t> picked;
  below(popup_id, ImRect(pressed.min, pressed.max), [&] {
    picked = dropdown_menu(items, width - pt(10.0F));
    if (picked) ImGui::CloseCurrentPopup();
  });
  return picked;
}

// Paints the look of a pop-up in the normal layout, with no window. The fill must lie under the
// content but needs its height, so the content runs first and the frame is painted afterwards
// through the background layer.
void popup_frame(float width, const std::function<void()>& content) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float margin = popup_margin();
  ImRect frame;
  {
    detail::BackgroundLayer background;
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + margin));
    {
      detail::ColumnScope column(start.x + margin, std::max(width - 2.0F * margin, 1.0F));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
      if (content) content();
      ImGui::PopStyleVar();
    }
    frame = ImRect(start, ImVec2(start.x + width, ImGui::GetItemRectMax().y + margin));
    ImDrawList* draw = background.finish();
    draw->AddRectFilled(frame.Min, frame.Max, detail::styled(palette::kRaised), pt(10.0F));
    draw->AddRect(frame.Min, frame.Max, detail::styled(with_alpha(palette::kText, percent_alpha(10))), pt(10.0F), 0,
                  pt(1.0F));
  }
  // Replaces whatever the content did to the cursor with one block the size of the frame.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(frame.GetSize());
}

}  // namespace quarn::ui::mirelo
