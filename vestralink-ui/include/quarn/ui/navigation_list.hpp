#pragma once

// Two small pickers other screens compose: a vertical list of full-width buttons that
// reports which entry was picked (the media editor's source and transport lists), and
// the account button with its two-item menu. Both draw from data the caller owns and
// keep nothing between frames beyond ImGui's own memory (the menu's open state).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::ui {

struct NavigationEntry {
  std::string key;    // identity, e.g. a source id as hyphenated UUID text
  std::string label;  // the button's text
};

struct NavigationList {
  std::string_view id;  // id salt of the list
  std::span<const NavigationEntry> entries;
  std::string_view empty_text;
  std::optional<std::string_view> selected;  // the key shown as selected
};

// What the list saw in this frame: the key of the entry clicked and, for a double
// click, the same key as the activated one.
struct NavigationPick {
  std::optional<std::string> picked;
  std::optional<std::string> activated;
};

NavigationPick navigation_list_body(const NavigationList& list);
// The picked key only.
std::optional<std::string> navigation_list(const NavigationList& list);

struct AccountMenu {
  std::string_view name;  // the account's display name
  std::string_view first_item;
  std::string_view second_item;
};

inline constexpr int kAccountMenuFirst = 0;
inline constexpr int kAccountMenuSecond = 1;
inline constexpr int kAccountMenuNone = 2;

// The first character of each of the first two words (split at Unicode white space),
// upper-cased; empty for an empty name.
std::string account_initials(std::string_view name);

// A full-width button "{initials}  {name}" that opens a menu with the two items;
// returns which item was chosen in this frame (kAccountMenuNone: none).
int account_menu(const AccountMenu& menu);

}  // namespace quarn::ui
