/*
 * Keeps the menu bar in memory in place of a platform menu, so that a caller can inspect it, count
 * full builds, list updated paths, inject a failure and click entries. set_bar replaces the copy,
 * update_entry and set_checked edit it in place, and choose passes an id to the sink that attach
 * stored.
 */
#include "quarn/ui/native_menu/recording_menu_backend.hpp"

#include <utility>

namespace quarn::ui::native_menu {
namespace {

// Depth-first: an entry is tested before its children, and the first of several equal texts wins.
const MenuEntry* find_in(const std::vector<MenuEntry>& entries, std::string_view text) {
  for (const MenuEntry& entry : entries) {
    if (entry.text == text) return &entry;
    if (const MenuEntry* found = find_in(entry.entries, text)) return found;
  }
  return nullptr;
}

}  // namespace

RecordingMenuBackend::RecordingMenuBackend(bool has_window) : has_window_(has_window) {}

std::expected<void, std::string> RecordingMenuBackend::attach(MenuClickSink sink) {
  if (!has_window_) return std::unexpected(std::string(kNoWindowError));
  sink_ = std::move(sink);
  attached_ = true;
  return {};
}

std::expected<void, std::string> RecordingMenuBackend::set_bar(const MenuBar& bar) {
  // The exchange empties failure_ while handing out its text, so one fail_next fails a single
  // call, whichever of set_bar or update_entry comes first, and bar_ keeps its old content.
  if (failure_) return std::unexpected(*std::exchange(failure_, std::nullopt));
  bar_ = bar;
  ++full_builds_;
  return {};
}

std::expected<void, std::string> RecordingMenuBackend::update_entry(const MenuEntryPath& path,
                                                                    const MenuEntry& entry) {
  if (failure_) return std::unexpected(*std::exchange(failure_, std::nullopt));
  MenuEntry* target = find_menu_entry(bar_, path);
  if (target == nullptr) return std::unexpected(std::string(kMissingEntryError));
  target->text = entry.text;
  target->enabled = entry.enabled;
  updates_.push_back(path);
  return {};
}

void RecordingMenuBackend::set_checked(const MenuEntryPath& path, bool checked) {
  if (MenuEntry* target = find_menu_entry(bar_, path)) target->checked = checked;
}

void RecordingMenuBackend::fail_next(std::string error) { failure_ = std::move(error); }

bool RecordingMenuBackend::choose(std::string_view item_id) const { return sink_.send(item_id); }

bool RecordingMenuBackend::choose_text(std::string_view text) const {
  const MenuEntry* entry = find(text);
  // Separators, info lines and submenus are built without an id, so they cannot be chosen.
  if (entry == nullptr || entry->id.empty()) return false;
  return choose(entry->id);
}

void RecordingMenuBackend::clear_log() {
  full_builds_ = 0;
  updates_.clear();
}

const MenuEntry* RecordingMenuBackend::find(std::string_view text) const { return find_in(bar_.menus, text); }

}  // namespace quarn::ui::native_menu
