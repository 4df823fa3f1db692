#pragma once

// The seam between the menu layer and whatever shows the menu: a platform menu bar
// attached to the window, the in-window ImGui bar on Linux (imgui_menu_bar.hpp), or the
// recording backend of the tests (recording_menu_backend.hpp). The layer hands the
// backend a finished description of the bar and small in-place updates; the backend
// reports clicks through a MenuClickSink, which may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ui::native_menu {

enum class MenuEntryKind : std::uint8_t {
  item,       // carries an action: has an id, clickable while enabled
  check,      // an item with a check mark
  info,       // a text without action (the account item): no id, never clickable
  separator,  // no id, no text
  submenu,    // a titled list of entries (every top-level menu, and "Serverprofil")
};

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::item;
  std::string id;    // "vestralink:{generation}:{n}" on item and check entries; empty otherwise
  std::string text;  // the shown text, already cleaned (menu_text)
  bool enabled = true;
  bool checked = false;            // check entries
  std::vector<MenuEntry> entries;  // submenu entries

  bool operator==(const MenuEntry&) const = default;
};

// The whole bar, left to right: each top-level entry is a submenu.
struct MenuBar {
  std::vector<MenuEntry> menus;

  bool operator==(const MenuBar&) const = default;
};

// Where an entry stands: the top-level menu, the entry in it, and for an entry of a
// submenu inside that menu, the entry there.
struct MenuEntryPath {
  std::size_t menu = 0;
  std::size_t entry = 0;
  std::optional<std::size_t> child;

  bool operator==(const MenuEntryPath&) const = default;
};

// The entry at `path`, or nullptr when the bar has none there.
const MenuEntry* find_menu_entry(const MenuBar& bar, const MenuEntryPath& path);
MenuEntry* find_menu_entry(MenuBar& bar, const MenuEntryPath& path);

class MenuEventChannel;  // the installed menu's own (src/native_menu/menu_event_channel.hpp)

// Where a backend reports clicks: the menu's bounded event channel. Copies share the
// channel. Thread-safe and never waits, so a platform menu may call it from its own
// message loop.
class MenuClickSink {
 public:
  MenuClickSink() = default;  // connected to nothing: every click is dropped
  explicit MenuClickSink(std::shared_ptr<MenuEventChannel> channel);

  // Queues a click on the item with this id and asks the window for a repaint. False
  // when the click was dropped (the channel is full, or the sink is not connected).
  bool send(std::string_view item_id) const;

 private:
  std::shared_ptr<MenuEventChannel> channel_;
};

class NativeMenuBackend {
 public:
  virtual ~NativeMenuBackend() = default;

  // Attaches the bar to the window; clicks go to `sink` from then on. Fails with
  // kNoWindowError when there is no window to attach to, or with the platform's text.
  virtual std::expected<void, std::string> attach(MenuClickSink sink) = 0;
  // Replaces every top-level entry: a full build.
  virtual std::expected<void, std::string> set_bar(const MenuBar& bar) = 0;
  // Sets the text and the enabled state of the entry at `path` to those of `entry`; the
  // bar's structure and ids stay as they are.
  virtual std::expected<void, std::string> update_entry(const MenuEntryPath& path, const MenuEntry& entry) = 0;
  // Sets a check entry's mark. Called for every profile item in every frame, so that a
  // mark that a platform menu toggled on a click is put right at once; must be cheap.
  // A path that names no entry is ignored.
  virtual void set_checked(const MenuEntryPath& path, bool checked) = 0;
  // Draws the bar where the window draws it itself (the ImGui bar); returns the height
  // it took at the top of the window in pixels. A platform menu draws nothing: 0.
  virtual float draw() { return 0.0F; }
};

// The installation's failure when the backend has no window to attach the bar to.
inline constexpr std::string_view kNoWindowError = "Kein Windows-App-Fenster vorhanden.";
// An update named a place where the backend's bar has no entry.
inline constexpr std::string_view kMissingEntryError = "Der Menüeintrag fehlt.";

}  // namespace quarn::ui::native_menu
