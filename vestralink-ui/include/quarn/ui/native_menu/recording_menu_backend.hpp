#pragma once

// A menu backend for tests: it keeps the bar as a platform menu would show it, records
// what the menu layer did to it, fails on request, and lets a test click an item the
// way a platform menu reports clicks (through the click sink, from any thread).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/native_menu/menu_backend.hpp"

namespace quarn::ui::native_menu {

class RecordingMenuBackend final : public NativeMenuBackend {
 public:
  // Without a window, attaching fails with kNoWindowError.
  explicit RecordingMenuBackend(bool has_window = true);

  std::expected<void, std::string> attach(MenuClickSink sink) override;
  std::expected<void, std::string> set_bar(const MenuBar& bar) override;
  std::expected<void, std::string> update_entry(const MenuEntryPath& path, const MenuEntry& entry) override;
  void set_checked(const MenuEntryPath& path, bool checked) override;

  // --- test controls --------------------------------------------------------------------
  // The next set_bar or update_entry fails with this text and changes nothing.
  void fail_next(std::string error);
  // A click on the item with this id, as the platform would report it; false when the
  // sink dropped it. Not checked against the bar: a test may click a stale id.
  bool choose(std::string_view item_id) const;
  // A click on the first item or check entry showing this text; false when there is
  // none or the click was dropped.
  bool choose_text(std::string_view text) const;

  // --- what the bar shows and how it got there ------------------------------------------
  const MenuBar& bar() const { return bar_; }
  MenuBar& bar() { return bar_; }  // e.g. to toggle a mark as a platform menu does on a click
  bool attached() const { return attached_; }
  int full_builds() const { return full_builds_; }                             // successful set_bar calls
  const std::vector<MenuEntryPath>& updates() const { return updates_; }      // successful update_entry calls
  void clear_log();
  // The first entry anywhere in the bar (depth first) showing this text, or nullptr.
  const MenuEntry* find(std::string_view text) const;

 private:
  bool has_window_;
  bool attached_ = false;
  MenuClickSink sink_;
  MenuBar bar_;
  int full_builds_ = 0;
  std::vector<MenuEntryPath> updates_;
  std::optional<std::string> failure_;
};

}  // namespace quarn::ui::native_menu
