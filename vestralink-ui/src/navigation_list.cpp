/*
 * Draws a selectable list of navigation entries and an account button with a two-item popup, both
 * on the same full-width button. Each call handles one frame and returns what was chosen in it;
 * the selection stays with the caller, who passes it in again for the next frame.
 */
#include "quarn/ui/navigation_list.hpp"

#include <fmt/format.h>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

constexpr float kButtonRadius = 4.0F;
constexpr float kTextInset = 12.0F;  // the account button's text from either side
constexpr const char* kAccountPopup = "account-menu";

// A full-width button 36 high with the label centred at 14 pt; `selected` fills it.
detail::Interaction wide_button(std::string_view label, bool selected, ImGuiButtonFlags flags) {
  mirelo::FontScope font(mirelo::text_size::kBody);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  detail::Interaction item = detail::interact(detail::text_id("button"), ImVec2(width, pt(mirelo::kFieldHeight)), flags);
  if (!item.visible) return item;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Selection takes precedence over hover and press; 0 means that nothing is filled.
  const ImU32 fill = selected ? palette::kSelected : (item.hovered || item.held) ? palette::kRaised : 0;
  if (fill != 0) draw->AddRectFilled(item.rect.Min, item.rect.Max, detail::styled(fill), pt(kButtonRadius));
  const ImVec2 text = detail::text_size(ImGui::GetFont(), label);
  const ImVec2 pos(item.rect.Min.x + (item.rect.GetWidth() - text.x) * 0.5F,
                   item.rect.Min.y + (item.rect.GetHeight() - text.y) * 0.5F);
  detail::draw_text(draw, ImGui::GetFont(), pos, palette::kText, label);
  if (item.focused) detail::paint_focus_ring(draw, item.rect, pt(kButtonRadius), palette::kSuccess);
  return item;
}

}  // namespace

NavigationPick navigation_list_body(const NavigationList& list) {
  NavigationPick pick;
  detail::push_text_id(list.id);
  if (list.entries.empty()) {
    help_text(list.empty_text);
  }
  for (const NavigationEntry& entry : list.entries) {
    // wide_button uses the same id text for every button, so the key pushed here is what tells the
    // entries apart. Keys must be unique within a list; labels may repeat.
    detail::push_text_id(entry.key);
    const bool selected = list.selected && *list.selected == entry.key;
    // A double click reports itself on its second press, and its release is no
    // second click.
    const detail::Interaction item =
        wide_button(entry.label, selected, ImGuiButtonFlags_PressedOnClickRelease | ImGuiButtonFlags_PressedOnDoubleClick);
    record_last_item(WidgetRole::Selectable, entry.label, selected);
    if (item.pressed) {
      pick.picked = entry.key;
      // A double click sets both picked and activated, a single click picked alone.
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) pick.activated = entry.key;
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  return pick;
}

std::optional<std::string> navigation_list(const NavigationList& list) { return navigation_list_body(list).picked; }

// Upper-cases the first character of each of the first two words, split at Unicode white space.
// "north sea office" gives "NS": the loop ends once words reaches 2. An empty or blank name gives
// an empty string.
std::string account_initials(std::string_view name) {
  std::string initials;
  int words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < name.size() && words < 2) {
    const std::size_t start = pos;
    const std::optional<char32_t> scalar = core::utf8::decode(name, pos);
    if (!scalar) {
      // Not UTF-8: the byte counts as a letter of a word (to_upper marks it U+FFFD).
      pos = start + 1;
    }
    const bool space = scalar && core::unicode::is_white_space(*scalar);
    if (!space && !in_word) {
      initials += core::unicode::to_upper(name.substr(start, pos - start));
      ++words;
    }
    in_word = !space;
  }
  return initials;
}

int account_menu(const AccountMenu& menu) {
  const std::string text = fmt::format("{}  {}", account_initials(menu.name), menu.name);
  // OpenPopup and BeginPopup both hash the popup's name with the current ID stack, so they must
  // stay inside this one scope to mean the same popup.
  ImGui::PushID(kAccountPopup);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  // The text may use the width less both insets: at scale 1 a button 200 wide leaves 176. Below 24
  // the room is held at 0 instead of going negative.
  const std::string shown = detail::ellipsize(mirelo::kit_font(mirelo::text_size::kBody), text,
                                              std::max(width - 2.0F * pt(kTextInset), 0.0F));
  const detail::Interaction item = wide_button(shown, false, 0);
  // Records the full name, not the shortened text on the button.
  record_last_item(WidgetRole::Button, fmt::format("Konto: {}", menu.name));
  if (item.pressed) ImGui::OpenPopup(kAccountPopup);
  int chosen = kAccountMenuNone;
  if (ImGui::BeginPopup(kAccountPopup)) {
    if (action_button(menu.first_item, ButtonTone::Frameless, true).clicked) chosen = kAccountMenuFirst;
    if (action_button(menu.second_item, ButtonTone::Frameless, true).clicked) chosen = kAccountMenuSecond;
    // A popup closes by itself on a click outside it, but not on a button within it.
    if (chosen != kAccountMenuNone) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return chosen;
}

}  // namespace quarn::ui
