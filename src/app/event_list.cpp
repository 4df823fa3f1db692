/*
 * Draws the event browser: active events as two-line rows with a menu, inactive ones in a
 * collapsible group, and the header naming the selected event. A row reads its state from the
 * snapshot, draws an invisible button, paints highlight and text over it by hand, and passes a
 * press to select_event. Nothing here changes the selection itself, so the highlight follows
 * whatever the snapshot reports. The order within a row matters, because several calls refer to
 * ImGui's last item or to the id pushed for the space.
 */
#include "quarn/app/app/event_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/event_context_menu.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// Day and month, then hour and minute, without a year: 5 March at 18:30 reads "05.03. · 18:30".
constexpr std::string_view kSchedulePattern = "%d.%m. · %H:%M";
// The same name serves every active row. It stays unique because OpenPopup and BeginPopup both run
// under the id pushed for the space; opening it at another id level would leave BeginPopup looking
// for a different popup.
constexpr const char* kRowMenu = "event-row-menu";

// Row geometry (points from the row's top left; the menu button from its right edge).
constexpr float kTextLeft = 9.0F;
constexpr float kTitleCentre = 13.0F;
constexpr float kScheduleCentre = 30.0F;
constexpr float kTitleSize = 12.0F;
constexpr float kScheduleSize = 11.0F;
constexpr float kRowRadius = 4.0F;
constexpr float kDotLeft = 3.0F;
constexpr float kDotRadius = 3.0F;
// Left and right are both distances from the right edge, so the button is 25 - 3 = 22 points wide,
// and with the top and bottom below it 24 points high.
constexpr float kMenuLeft = 25.0F;   // from the right edge
constexpr float kMenuRight = 3.0F;   // from the right edge
constexpr float kMenuTop = 6.0F;
constexpr float kMenuBottom = 30.0F;
constexpr float kInactiveRowHeight = 28.0F;
constexpr float kHeaderMarkSize = 18.0F;
constexpr float kHeaderGap = 10.0F;
constexpr float kHeaderTitleSize = 16.0F;
constexpr float kHeaderMarkHeight = 28.0F;  // the mark's square, on whose centre the title sits
constexpr std::size_t kHeaderTitleChars = 60;

bool is_active(const protocol::EventSpace& space) { return space.status == protocol::SpaceStatus::Active; }

bool is_selected(const RuntimeSnapshot& s, const protocol::EventSpace& space) {
  return s.selected_event_space_id && *s.selected_event_space_id == space.id;
}

// One line of text whose vertical centre is `cy` (pixels); `size` in points.
void text_centred_at(ImDrawList* draw, float x, float cy, float size, ImU32 colour, const std::string& text) {
  ImFont* font = ui::mirelo::kit_font(size);
  // FontSize is the font's size in pixels, so measuring and drawing use the same scale and half
  // the height gives the offset from the centre line.
  const float height = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, text.c_str()).y;
  draw->AddText(font, font->FontSize, ImVec2(x, cy - height / 2.0F), colour, text.data(), text.data() + text.size());
}

// Each row's ids (its menu's among them) come from the space's id, never from its
// title, so a title with "##" or "%" changes nothing and rows keep their own menus.
void push_space_id(const protocol::EventSpace& space) {
  const std::string id = space.id.to_string();
  ImGui::PushID(id.data(), id.data() + id.size());
}

// Has to run straight after the row's button, because id and rectangle come from ImGui's last
// item. A widget submitted in between would be recorded in the row's place.
void record_row(const RuntimeSnapshot& s, const protocol::EventSpace& space, bool selected) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ui::WidgetInfo info{.role = ui::WidgetRole::Selectable, .name = ui::event_row_label(space.title)};
  info.enabled = !s.busy;
  info.checked = selected;
  info.id = g.LastItemData.ID;
  info.min = g.LastItemData.Rect.Min;
  info.max = g.LastItemData.Rect.Max;
  ui::record_widget(std::move(info));
}

// A click selects; a double click selects and asks for the editor. The double click
// reports itself on its second press, and its release is not a click of its own, so
// at most one of the two happens in a frame.
void act_on_press(ControlRoomApp& app, const RuntimeSnapshot& s, const protocol::EventSpace& space, bool pressed) {
  if (!pressed) return;
  // IsMouseDoubleClicked holds only in the frame of the second press. A press reported on release
  // therefore passes false and merely selects.
  select_event(app, s, space.id, ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
}

// The overlap flag, together with SetItemAllowOverlap after the button, lets the menu button
// placed on top of the row receive the mouse. Without it the row would keep the hover and swallow
// those clicks.
constexpr ImGuiButtonFlags kRowButtonFlags =
    ImGuiButtonFlags_PressedOnClickRelease | ImGuiButtonFlags_PressedOnDoubleClick | ImGuiButtonFlags_AllowItemOverlap;

// The "···" button over the row's right end; opens the row's menu.
void row_menu_button(const ImVec2& top_right) {
  const ImVec2 min(top_right.x - pt(kMenuLeft), top_right.y + pt(kMenuTop));
  const ImVec2 size(pt(kMenuLeft - kMenuRight), pt(kMenuBottom - kMenuTop));
  // Where the layout stood after the row, kept because placing the button moves the cursor back up
  // into the row.
  const ImVec2 after_row = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(min);
  const bool clicked = ImGui::InvisibleButton("event-row-menu-button", size);
  ui::record_last_item(ui::WidgetRole::Button, kEventRowMenuButton);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (hovered) draw->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), palette::kInputBorder, pt(kRowRadius));
  ImFont* font = ui::mirelo::kit_font(kTitleSize);
  const ImVec2 extent = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, kEventRowMenuButton.data(),
                                            kEventRowMenuButton.data() + kEventRowMenuButton.size());
  draw->AddText(font, font->FontSize, ImVec2(min.x + (size.x - extent.x) / 2.0F, min.y + (size.y - extent.y) / 2.0F),
                palette::kMuted, kEventRowMenuButton.data(), kEventRowMenuButton.data() + kEventRowMenuButton.size());
  if (clicked) ImGui::OpenPopup(kRowMenu);
  // The button takes no room of its own: the next row follows the row, not the button.
  ImGui::SetCursorScreenPos(after_row);
}

void event_row(ControlRoomApp& app, const RuntimeSnapshot& s, const protocol::EventSpace& space) {
  const bool selected = is_selected(s, space);
  push_space_id(space);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const float right = origin.x + width;
  // The width was raised to at least 1 pixel above because ImGui asserts on an invisible button of
  // zero size, which a very narrow panel could otherwise ask for.
  const bool pressed = ImGui::InvisibleButton("event-row", ImVec2(width, pt(kEventRowHeight)), kRowButtonFlags);
  ImGui::SetItemAllowOverlap();
  record_row(s, space, selected);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup(kRowMenu);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected || hovered) {
    draw->AddRectFilled(origin, ImVec2(right, origin.y + pt(kEventRowHeight)), palette::kSelected, pt(kRowRadius));
  }
  text_centred_at(draw, origin.x + pt(kTextLeft), origin.y + pt(kTitleCentre), kTitleSize,
                  selected ? palette::kText : palette::kMuted, ui::ellipsize(space.title, kEventTitleChars));
  text_centred_at(draw, origin.x + pt(kTextLeft), origin.y + pt(kScheduleCentre), kScheduleSize, palette::kMuted,
                  event_schedule_text(space.next_scheduled_at, app.local_zone));
  // The live state belongs to the snapshot as a whole and not to a space, so the dot is tied to
  // the selected row.
  if (selected && broadcast_live(s)) {
    draw->AddCircleFilled(ImVec2(origin.x + pt(kDotLeft), origin.y + pt(kTitleCentre)), pt(kDotRadius),
                          palette::kSuccess, 12);
  }

  // Submitted after the row's fill and text, so its own hover fill and dots are painted over them.
  row_menu_button(ImVec2(right, origin.y));
  if (ImGui::BeginPopup(kRowMenu)) {
    event_context_menu(app, s, space, selected);
    ImGui::EndPopup();
  }
  // Comes last, so highlight, dot and menu in this frame all rest on the selection read at the top
  // of the function.
  act_on_press(app, s, space, pressed);
  ImGui::PopID();
}

void inactive_row(ControlRoomApp& app, const RuntimeSnapshot& s, const protocol::EventSpace& space) {
  const bool selected = is_selected(s, space);
  push_space_id(space);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const bool pressed = ImGui::InvisibleButton("inactive-row", ImVec2(width, pt(kInactiveRowHeight)), kRowButtonFlags);
  record_row(s, space, selected);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected || ImGui::IsItemHovered()) {
    draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + pt(kInactiveRowHeight)), palette::kSelected,
                        pt(kRowRadius));
  }
  text_centred_at(draw, origin.x + pt(kTextLeft), origin.y + pt(kInactiveRowHeight) / 2.0F, kTitleSize,
                  selected ? palette::kText : palette::kMuted, ui::ellipsize(space.title, kEventTitleChars));
  act_on_press(app, s, space, pressed);
  // The edit button appears below the row once the snapshot reports the space as selected, so not
  // in the frame of the click that selects it. It takes the place of the menu that active rows
  // have.
  if (selected &&
      ui::action_button(kEditEventButton, ui::ButtonTone::Secondary, editing_free(app, s)).clicked) {
    open_event_editor(app, space.id, kEditorPageGeneral, false);
  }
  ImGui::PopID();
}

}  // namespace

// An event without a next date is shown as permanent; otherwise the time is converted to the given
// zone before formatting.
std::string event_schedule_text(const std::optional<core::Timestamp>& next_scheduled_at, const core::TimeZone& zone) {
  if (!next_scheduled_at) return std::string(kPermanentEvent);
  return core::format_local(*next_scheduled_at, zone, kSchedulePattern);
}

// An id that is selected but not found in the list gives the same text as no selection, for
// instance when the snapshot holds no event list.
std::string selected_event_title(const RuntimeSnapshot& s) {
  if (s.event_spaces && s.selected_event_space_id) {
    for (const protocol::EventSpace& space : *s.event_spaces) {
      if (space.id == *s.selected_event_space_id) return space.title;
    }
  }
  return std::string(kNoEventSelected);
}

void event_list(ControlRoomApp& app, const RuntimeSnapshot& s) {
  // A missing list is treated like an empty one, so the text for no active events shows in both
  // cases. This vector must outlive the reference below, which may be bound to it.
  const std::vector<protocol::EventSpace> none;
  const std::vector<protocol::EventSpace>& spaces = s.event_spaces ? *s.event_spaces : none;
  const bool any_active = std::any_of(spaces.begin(), spaces.end(), is_active);
  const bool any_inactive = std::any_of(spaces.begin(), spaces.end(), [](const auto& x) { return !is_active(x); });
  if (!any_active) ui::label_str(kNoActiveEvents, kScheduleSize, palette::kMuted);
  for (const protocol::EventSpace& space : spaces) {
    if (is_active(space)) event_row(app, s, space);
  }
  if (any_inactive) ui::disclosure(kInactiveEventsGroup, kInactiveEventsGroup, [&] { inactive_event_list(app, s); });
}

void inactive_event_list(ControlRoomApp& app, const RuntimeSnapshot& s) {
  // Checked again because this function can be called directly, without event_list having looked
  // at the list first.
  if (!s.event_spaces) return;
  for (const protocol::EventSpace& space : *s.event_spaces) {
    if (!is_active(space)) inactive_row(app, s, space);
  }
}

void selected_event_header(const RuntimeSnapshot& s) {
  ui::brand_mark(kHeaderMarkSize);
  ImGui::SameLine(0.0F, pt(kHeaderGap));
  // The title sits on the mark's vertical centre.
  const float mark_top = ImGui::GetItemRectMin().y;
  // Keeps the x position that SameLine set and changes only y: (28 - 16) / 2 puts the title 6
  // points below the top of the mark.
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, mark_top + (pt(kHeaderMarkHeight) - pt(kHeaderTitleSize)) / 2.0F));
  // A long title is cut so the header's status area keeps its room.
  ui::label_owned(ui::ellipsize(selected_event_title(s), kHeaderTitleChars), kHeaderTitleSize, palette::kText);
}

}  // namespace quarn::app
