#pragma once

// The installed menu bar: built from the window's AppMenuModel, kept in step with it
// every frame at the lowest cost, and turning the operator's clicks into
// AppMenuAction values for the next frame. A click never acts directly: each one is
// tested again against the model that is current when it is taken, and a click made
// before the model changed is dropped, so an item never acts on a state it no longer
// describes.
//
// Every frame, on the window's thread:
//   auto chosen = sync_native_menu(menu, model);   // warn on error, go on
//   ... draw the window below draw_native_menu(menu) ...

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/ui/native_menu/app_menu_model.hpp"
#include "quarn/ui/native_menu/menu_backend.hpp"

namespace quarn::ui::native_menu {

// Fixed texts of the application menu.
inline constexpr std::string_view kAppMenuTitle = "Vestralink";
inline constexpr std::string_view kSignedOutText = "Nicht angemeldet";
inline constexpr std::string_view kProfileSubmenuTitle = "Serverprofil";
// What the window logs (WARN) when sync_native_menu fails.
inline constexpr std::string_view kMenuSyncWarning = "Das native Vestralink-Menü konnte nicht aktualisiert werden.";

// Clicks waiting to be taken; more are dropped until the window takes them.
inline constexpr std::size_t kMenuEventCapacity = 64;
// Texts from data are cut to this many characters.
inline constexpr std::size_t kMenuTextMaxCharacters = 120;

// An item text that comes from data, cleaned for the menu: every control character
// (U+0000–U+001F, U+007F–U+009F) removed, then the first 120 characters kept. A byte
// that is not well-formed UTF-8 becomes U+FFFD. Backends draw the result as text; one
// whose platform reads "&" as a mnemonic mark doubles it itself.
std::string menu_text(std::string_view label);

// Asks the window for a new frame; may be called from any thread.
using MenuRepaintRequest = std::function<void()>;

class NativeAppMenu {
 public:
  NativeAppMenu(NativeAppMenu&&) noexcept;
  NativeAppMenu& operator=(NativeAppMenu&&) noexcept;
  NativeAppMenu(const NativeAppMenu&) = delete;
  NativeAppMenu& operator=(const NativeAppMenu&) = delete;
  ~NativeAppMenu();

  // The model the installed menu shows (the last one applied successfully).
  const AppMenuModel& model() const;
  // The number of full builds so far (the {generation} of the item ids).
  std::uint64_t generation() const;

 private:
  struct State;
  explicit NativeAppMenu(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend std::expected<NativeAppMenu, std::string> install_native_menu(std::shared_ptr<NativeMenuBackend>,
                                                                       MenuRepaintRequest, const AppMenuModel&);
  friend std::expected<std::vector<AppMenuAction>, std::string> sync_native_menu(NativeAppMenu&,
                                                                                 const AppMenuModel&);
  friend float draw_native_menu(NativeAppMenu&);
};

// Builds the whole bar from the first model and attaches it through the backend: the
// application menu "Vestralink" ("Über Vestralink", the account item, "Profileinstellungen
// …", "Einstellungen …", the "Serverprofil" submenu with one check item per profile,
// "Abmelden", "Vestralink beenden"), then one menu per group of the model. `repaint`
// is called after every click. Fails with kNoWindowError when the backend has no
// window (a null backend has none either), or with the backend's text.
std::expected<NativeAppMenu, std::string> install_native_menu(std::shared_ptr<NativeMenuBackend> backend,
                                                              MenuRepaintRequest repaint,
                                                              const AppMenuModel& first);

// Brings the installed menu in line with `model`: nothing when it equals the installed
// one; otherwise clicks made so far become invalid, and texts and enabled states are
// updated in place when the profile ids, the menus' titles and their items' actions are
// unchanged, or the whole bar is built anew (new item ids). Check marks are set from
// the installed model every time. Then returns the actions chosen since the last call,
// in click order: each one only when it was clicked after the last change, on an item
// of the installed menu, and menu_action_state allows it; after a profile switch or a
// sign-out the rest is dropped, since they were chosen for the state that action ends.
// On failure the backend's text; the installed model stays, clicks stay queued, and the
// next call builds the whole bar again.
std::expected<std::vector<AppMenuAction>, std::string> sync_native_menu(NativeAppMenu& menu,
                                                                        const AppMenuModel& model);

// Draws the menu bar where the window draws it itself; the height in pixels it takes at
// the top of the window, which the window's own layout starts below (0 for a platform
// menu bar outside the window).
float draw_native_menu(NativeAppMenu& menu);

}  // namespace quarn::ui::native_menu
