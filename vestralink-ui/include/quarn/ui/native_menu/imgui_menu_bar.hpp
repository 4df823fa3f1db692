#pragma once

// The menu bar on Linux, where a GLFW window has no native one: the installed menu
// drawn as ImGui's main-menu bar at the top of the window, in the kit's faces and
// colours. A click on an item goes through the same click sink a platform menu would
// use, so it reaches the window only through the next sync_native_menu.
//
// Every text is drawn as text: labels never become ImGui ids or format strings (ids
// come from the entries' positions), so "##" or "%" in a profile name shows as typed.

#include <imgui.h>

#include "quarn/ui/native_menu/menu_backend.hpp"

namespace quarn::ui::native_menu {

class ImGuiMenuBar final : public NativeMenuBackend {
 public:
  // The bar of the window whose ImGui context this is; without one, attaching fails
  // with kNoWindowError.
  explicit ImGuiMenuBar(ImGuiContext* context);

  std::expected<void, std::string> attach(MenuClickSink sink) override;
  std::expected<void, std::string> set_bar(const MenuBar& bar) override;
  std::expected<void, std::string> update_entry(const MenuEntryPath& path, const MenuEntry& entry) override;
  void set_checked(const MenuEntryPath& path, bool checked) override;

  // Draws the bar and its open menus into the current frame (between NewFrame and
  // Render, in the bar's own context; nothing otherwise). Returns the bar's height.
  float draw() override;

 private:
  ImGuiContext* context_;
  MenuClickSink sink_;
  MenuBar bar_;
  bool attached_ = false;
};

}  // namespace quarn::ui::native_menu
