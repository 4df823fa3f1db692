#include "quarn/ui/native_menu/imgui_menu_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/painters.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::native_menu {
namespace {

using mirelo::pt;
namespace palette = mirelo::palette;

// Geometry in points. The bar is 28 high: the 14-point face between 7 above and below.
constexpr float kBarPaddingY = 7.0F;
constexpr float kBarInset = 4.0F;         // left of the first title
constexpr float kTitlePaddingX = 10.0F;   // left and right of a title's text
constexpr float kRowHeight = 28.0F;
constexpr float kSeparatorHeight = 9.0F;
constexpr float kGutter = 26.0F;          // left of every row's text: the check mark's column
constexpr float kRowPaddingRight = 12.0F;
constexpr float kChevronRoom = 16.0F;     // right of a submenu row's text
constexpr float kMinMenuWidth = 200.0F;
constexpr float kMaxTextWidth = 360.0F;   // longer texts end in "…"

constexpr ImGuiWindowFlags kPopupFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

// Identities come from positions, never from texts: a label is only ever drawn.
ImGuiID indexed_id(ImGuiID seed, std::size_t index) { return ImHashData(&index, sizeof index, seed); }
ImGuiID title_id(std::size_t menu) { return indexed_id(ImHashStr("native-menu-title"), menu); }
ImGuiID menu_popup_id(std::size_t menu) { return indexed_id(ImHashStr("native-menu"), menu); }
ImGuiID submenu_popup_id(ImGuiID parent_popup, std::size_t entry) {
  return indexed_id(ImHashStr("submenu", 0, parent_popup), entry);
}

ImFont* menu_font() { return mirelo::kit_font(mirelo::text_size::kBody); }

// The kit's pop-up look: fill #1f1f21, 1 px #ededed at 10 %, radius 10, margin 4.
float popup_margin() { return pt(4.0F) + pt(1.0F); }

class PopupStyle {
 public:
  PopupStyle() {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(popup_margin(), popup_margin()));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, pt(10.0F));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, pt(1.0F));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0F, 0.0F));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, palette::kRaised);
    ImGui::PushStyleColor(ImGuiCol_Border, mirelo::with_alpha(palette::kText, mirelo::percent_alpha(10)));
  }
  ~PopupStyle() {
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
  }
  PopupStyle(const PopupStyle&) = delete;
  PopupStyle& operator=(const PopupStyle&) = delete;
};

float row_height(const MenuEntry& entry) {
  return pt(entry.kind == MenuEntryKind::separator ? kSeparatorHeight : kRowHeight);
}

// The rows' width: the widest text (up to the cap) with its gutter and padding.
float rows_width(const std::vector<MenuEntry>& entries) {
  float text = 0.0F;
  bool submenu = false;
  for (const MenuEntry& entry : entries) {
    if (entry.kind == MenuEntryKind::separator) continue;
    text = std::max(text, std::min(detail::text_size(menu_font(), entry.text).x, pt(kMaxTextWidth)));
    submenu = submenu || entry.kind == MenuEntryKind::submenu;
  }
  return std::max(pt(kMinMenuWidth), pt(kGutter) + text + pt(kRowPaddingRight) + (submenu ? pt(kChevronRoom) : 0.0F));
}

float rows_height(const std::vector<MenuEntry>& entries) {
  float height = 0.0F;
  for (const MenuEntry& entry : entries) height += row_height(entry);
  return height;
}

// Keeps a pop-up of this outer size on the display.
ImVec2 on_display(ImVec2 pos, ImVec2 size) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  return ImVec2(std::clamp(pos.x, 0.0F, std::max(display.x - size.x, 0.0F)),
                std::clamp(pos.y, 0.0F, std::max(display.y - size.y, 0.0F)));
}

// An open pop-up keeps the pointer from every window below it. The bar, its menus and
// the submenu opened from one are a single menu set, as ImGui's own menus are: while a
// menu of the set is open above the current window, that window takes the pointer
// for the span of its items' interaction (ImGui's menus do the same).
class PointerAcrossMenus {
 public:
  explicit PointerAcrossMenus(bool menu_above_open) : saved_(GImGui->NavWindow), active_(menu_above_open) {
    if (active_) GImGui->NavWindow = GImGui->CurrentWindow;
  }
  ~PointerAcrossMenus() {
    if (!active_) return;
    // A click focuses the window it lands in, which closes the pop-ups above it; a
    // pop-up closed that way gets no focus back.
    const bool saved_open = saved_ == nullptr || (saved_->Flags & ImGuiWindowFlags_Popup) == 0 ||
                            ImGui::IsPopupOpen(saved_->PopupId, ImGuiPopupFlags_AnyPopupLevel);
    if (saved_open) GImGui->NavWindow = saved_;
  }
  PointerAcrossMenus(const PointerAcrossMenus&) = delete;
  PointerAcrossMenus& operator=(const PointerAcrossMenus&) = delete;

 private:
  ImGuiWindow* saved_;
  bool active_;
};

// Inside a menu: a submenu opened from it is open.
bool menu_open_above() { return GImGui->OpenPopupStack.Size > GImGui->BeginPopupStack.Size; }

// The pointer is over this part of the current pop-up, whether or not a row there
// takes input (disabled rows and separators close an open submenu too).
bool pointer_on(const ImRect& rect) { return ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(rect.Min, rect.Max); }

void paint_separator(const ImRect& row) {
  const float y = std::floor(row.GetCenter().y);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(row.Min.x + pt(6.0F), y), ImVec2(row.Max.x - pt(6.0F), y + pt(1.0F)),
                                            detail::styled(palette::kHairline));
}

void paint_row(const MenuEntry& entry, const detail::Interaction& item, bool highlighted) {
  if (!item.visible) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect& r = item.rect;
  if (highlighted) draw->AddRectFilled(r.Min, r.Max, detail::styled(palette::kSelected), pt(8.0F));
  ImFont* font = menu_font();
  const float centre_y = r.GetCenter().y;
  const float left = r.Min.x + pt(kGutter);
  const bool submenu = entry.kind == MenuEntryKind::submenu;
  const float right = r.Max.x - pt(kRowPaddingRight) - (submenu ? pt(kChevronRoom) : 0.0F);
  const std::string shown = detail::ellipsize(font, entry.text, std::max(right - left, 1.0F));
  detail::draw_text(draw, font, ImVec2(left, centre_y - font->FontSize * 0.5F),
                    entry.kind == MenuEntryKind::info ? palette::kMuted : palette::kText, shown);
  if (entry.kind == MenuEntryKind::check && entry.checked) {
    mirelo::paint_icon(draw, ImVec2(r.Min.x + pt(kGutter) * 0.5F, centre_y), mirelo::KitIcon::check, pt(14.0F),
                       palette::kText);
  }
  if (submenu) {
    const float x = r.Max.x - pt(kRowPaddingRight);
    const ImVec2 chevron[] = {ImVec2(x - pt(4.0F), centre_y - pt(4.0F)), ImVec2(x, centre_y),
                              ImVec2(x - pt(4.0F), centre_y + pt(4.0F))};
    draw->AddPolyline(chevron, 3, detail::styled(palette::kMuted), ImDrawFlags_None, pt(1.5F));
  }
}

WidgetRole role_of(const MenuEntry& entry) {
  switch (entry.kind) {
    case MenuEntryKind::info: return WidgetRole::Label;
    case MenuEntryKind::submenu: return WidgetRole::Button;
    default: return WidgetRole::Selectable;
  }
}

void record_row(const MenuEntry& entry, const detail::Interaction& item, bool active) {
  record_widget(WidgetInfo{
      .role = role_of(entry),
      .name = entry.text,
      .enabled = active,
      .checked = entry.kind == MenuEntryKind::check ? std::optional<bool>(entry.checked) : std::nullopt,
      .id = item.id,
      .min = item.rect.Min,
      .max = item.rect.Max});
}

// The rows of one open menu and the submenu open from it. `bar_level` is the pop-up
// level of the bar's own menus: choosing an item closes everything above it.
class MenuRows {
 public:
  MenuRows(const MenuClickSink& sink, int bar_level) : sink_(sink), bar_level_(bar_level) {}

  void draw(const std::vector<MenuEntry>& entries, ImGuiID popup_id, float width) {
    std::optional<std::size_t> submenu;
    ImRect submenu_row;
    bool pointer_on_other_row = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const MenuEntry& entry = entries[k];
      const ImVec2 size(width, row_height(entry));
      if (entry.kind == MenuEntryKind::separator) {
        const PointerAcrossMenus across(menu_open_above());
        const detail::Interaction row = detail::hover_only(size);
        paint_separator(row.rect);
        pointer_on_other_row = pointer_on_other_row || pointer_on(row.rect);
        continue;
      }
      const bool active = entry.enabled && entry.kind != MenuEntryKind::info;
      const bool opens = entry.kind == MenuEntryKind::submenu;
      const ImGuiID sub_id = submenu_popup_id(popup_id, k);
      ImGui::BeginDisabled(!active);
      detail::Interaction item;
      bool pointer = false;
      {
        const PointerAcrossMenus across(menu_open_above());
        // Items act on release, as platform menus do (a press on a title can be dragged
        // onto an item); a submenu opens at once.
        item = entry.kind == MenuEntryKind::info
                   ? detail::hover_only(size)
                   : detail::interact(indexed_id(popup_id, k), size,
                                      opens ? ImGuiButtonFlags_PressedOnClick : ImGuiButtonFlags_PressedOnRelease);
        pointer = pointer_on(item.rect);
      }
      ImGui::EndDisabled();
      bool open = opens && ImGui::IsPopupOpen(sub_id, ImGuiPopupFlags_None);
      if (opens) {
        if (active && !open && !chosen_ && (item.hovered || item.pressed)) {
          ImGui::OpenPopupEx(sub_id);
          open = true;
        }
        if (open) {
          submenu = k;
          submenu_row = item.rect;
        }
      } else {
        pointer_on_other_row = pointer_on_other_row || pointer;
      }
      ImGui::BeginDisabled(!active);
      record_row(entry, item, active);
      paint_row(entry, item, active && (item.hovered || item.focused || open));
      ImGui::EndDisabled();
      if (!opens && active && item.pressed) choose(entry);
    }
    if (!submenu || chosen_) return;
    const ImGuiID sub_id = submenu_popup_id(popup_id, *submenu);
    if (pointer_on_other_row || !entries[*submenu].enabled) {
      ImGui::ClosePopupToLevel(GImGui->BeginPopupStack.Size, true);
      return;
    }
    draw_submenu(entries[*submenu].entries, sub_id, submenu_row);
  }

 private:
  void choose(const MenuEntry& entry) {
    sink_.send(entry.id);
    chosen_ = true;
    if (GImGui->OpenPopupStack.Size > bar_level_) ImGui::ClosePopupToLevel(bar_level_, true);
  }

  // Beside its row, on the right unless the display ends there.
  void draw_submenu(const std::vector<MenuEntry>& entries, ImGuiID sub_id, const ImRect& row) {
    const float width = rows_width(entries);
    const ImVec2 outer(width + 2.0F * popup_margin(), rows_height(entries) + 2.0F * popup_margin());
    const ImGuiWindow* parent = ImGui::GetCurrentWindow();
    float x = parent->Pos.x + parent->Size.x;
    if (x + outer.x > ImGui::GetIO().DisplaySize.x) x = parent->Pos.x - outer.x;
    ImGui::SetNextWindowPos(on_display(ImVec2(x, row.Min.y - popup_margin()), outer));
    if (ImGui::BeginPopupEx(sub_id, kPopupFlags)) {
      draw(entries, sub_id, width);
      ImGui::EndPopup();
    }
  }

  const MenuClickSink& sink_;
  int bar_level_;
  bool chosen_ = false;  // the menus are closing: open nothing more in this frame
};

}  // namespace

ImGuiMenuBar::ImGuiMenuBar(ImGuiContext* context) : context_(context) {}

std::expected<void, std::string> ImGuiMenuBar::attach(MenuClickSink sink) {
  if (context_ == nullptr) return std::unexpected(std::string(kNoWindowError));
  sink_ = std::move(sink);
  attached_ = true;
  return {};
}

std::expected<void, std::string> ImGuiMenuBar::set_bar(const MenuBar& bar) {
  bar_ = bar;
  return {};
}

std::expected<void, std::string> ImGuiMenuBar::update_entry(const MenuEntryPath& path, const MenuEntry& entry) {
  MenuEntry* target = find_menu_entry(bar_, path);
  if (target == nullptr) return std::unexpected(std::string(kMissingEntryError));
  target->text = entry.text;
  target->enabled = entry.enabled;
  return {};
}

void ImGuiMenuBar::set_checked(const MenuEntryPath& path, bool checked) {
  if (MenuEntry* target = find_menu_entry(bar_, path)) target->checked = checked;
}

float ImGuiMenuBar::draw() {
  if (!attached_ || context_ == nullptr || ImGui::GetCurrentContext() != context_) return 0.0F;
  ImGuiContext& g = *context_;
  mirelo::FontScope font(mirelo::text_size::kBody);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(kTitlePaddingX), pt(kBarPaddingY)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(kBarInset), 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_MenuBarBg, palette::kBackground);
  const float bar_height = ImGui::GetFrameHeight();
  float height = 0.0F;
  if (ImGui::BeginMainMenuBar()) {
    height = bar_height;
    ImGuiWindow* bar_window = ImGui::GetCurrentWindow();
    const ImRect bar_rect = bar_window->MenuBarRect();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(bar_rect.Min.x, bar_rect.Max.y - pt(1.0F)), bar_rect.Max,
                        detail::styled(palette::kHairline));

    // Which of the bar's menus is open, at the bar's level of the pop-up stack.
    const int level = g.BeginPopupStack.Size;
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < bar_.menus.size(); ++i) {
      if (ImGui::IsPopupOpen(menu_popup_id(i), ImGuiPopupFlags_None)) open = i;
    }

    std::vector<ImRect> titles;
    float x = bar_rect.Min.x + pt(kBarInset);
    for (std::size_t i = 0; i < bar_.menus.size(); ++i) {
      const MenuEntry& menu = bar_.menus[i];
      ImGui::SetCursorScreenPos(ImVec2(x, bar_rect.Min.y));
      const ImVec2 size(detail::text_size(menu_font(), menu.text).x + 2.0F * pt(kTitlePaddingX), bar_rect.GetHeight());
      // Opens on the press and follows the pointer across the bar once a menu is open.
      detail::Interaction item;
      {
        const PointerAcrossMenus across(open.has_value());
        item = detail::interact(title_id(i), size, ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_NoHoldingActiveId);
      }
      x += size.x;
      titles.push_back(item.rect);
      record_widget(WidgetInfo{.role = WidgetRole::Button,
                               .name = menu.text,
                               .enabled = menu.enabled,
                               .id = item.id,
                               .min = item.rect.Min,
                               .max = item.rect.Max});
      if (item.pressed && open == i) {
        // The press itself may have closed it (focusing the bar closes what is above it).
        if (ImGui::IsPopupOpen(menu_popup_id(i), ImGuiPopupFlags_None)) ImGui::ClosePopupToLevel(level, true);
        open.reset();
      } else if (menu.enabled && (item.pressed || (item.hovered && open && open != i))) {
        ImGui::OpenPopupEx(menu_popup_id(i));
        open = i;
      }
      if (item.visible) {
        const ImRect& r = item.rect;
        if (open == i || item.hovered || item.focused) {
          draw->AddRectFilled(ImVec2(r.Min.x, r.Min.y + pt(3.0F)), ImVec2(r.Max.x, r.Max.y - pt(3.0F)),
                              detail::styled(palette::kSelected), pt(6.0F));
        }
        ImFont* face = menu_font();
        detail::draw_text(draw, face, ImVec2(r.Min.x + pt(kTitlePaddingX), r.GetCenter().y - face->FontSize * 0.5F),
                          palette::kText, menu.text);
      }
    }

    if (open) {
      const std::vector<MenuEntry>& entries = bar_.menus[*open].entries;
      const float width = rows_width(entries);
      const ImVec2 outer(width + 2.0F * popup_margin(), rows_height(entries) + 2.0F * popup_margin());
      const PopupStyle style;
      ImGui::SetNextWindowPos(on_display(ImVec2(titles[*open].Min.x, bar_rect.Max.y), outer));
      if (ImGui::BeginPopupEx(menu_popup_id(*open), kPopupFlags)) {
        MenuRows(sink_, level).draw(entries, menu_popup_id(*open), width);
        ImGui::EndPopup();
      }
    }
    ImGui::EndMainMenuBar();
  }
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return height;
}

}  // namespace quarn::ui::native_menu
