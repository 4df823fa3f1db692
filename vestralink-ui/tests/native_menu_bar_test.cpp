// The in-window menu bar in a headless ImGui with the real fonts: what it draws, how the
// pointer opens its menus, and that a click reaches the window only as an action of the
// next sync.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native_menu_test_models.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/native_menu/imgui_menu_bar.hpp"
#include "quarn/ui/native_menu/native_app_menu.hpp"

namespace quarn::ui::native_menu {
namespace {

using namespace test_models;
using enum AppMenuActionKind;
using test_support::UiHarness;
using Actions = std::vector<AppMenuAction>;

// Drives the real menu bar through harness frames, finding widgets by their visible text. Each
// frame runs the fixture's draw function, which first syncs the menu with the model, collects the
// actions that sync returns and then draws the bar. A click is noticed while drawing, after that
// frame's sync, so its action surfaces one frame later and take() draws that frame. install() has
// to succeed before the first frame, because the draw function dereferences the menu.
ImVec2 centre_of(const WidgetInfo& info) { return ImVec2((info.min.x + info.max.x) / 2, (info.min.y + info.max.y) / 2); }

std::string text_of(AppMenuActionKind kind) { return std::string(menu_entry_text(kind)); }

class MenuBarInHarness : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this method alone, so after a failed installation the calling test
  // still runs on with an empty menu.
  void install(const AppMenuModel& first) {
    model = first;
    // The callback holds its own reference to the counter, so it stays valid for as long as the
    // menu keeps the callback.
    auto installed =
        install_native_menu(std::make_shared<ImGuiMenuBar>(ui.context()), [count = repaints] { ++*count; }, model);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    menu.emplace(std::move(*installed));
  }

  void click(std::string_view name) { ui.click(name, draw); }

  void hover(std::string_view name) {
    // The position comes from the widget's recorded rectangle, so the widget must already have
    // been drawn.
    ui.move_mouse(centre_of(ui.get(name)));
    ui.frames(2, draw);
  }

  // One more frame; the actions its sync and the earlier ones reported.
  Actions take() {
    ui.frame(draw);
    // Emptying the list here means a second take() reports nothing that was already returned.
    return std::exchange(taken, {});
  }

  UiHarness ui{{.window = false}};
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  // Passed to every sync; it equals the installed model, so the frames themselves give the bar
  // nothing to change.
  AppMenuModel model;
  std::optional<NativeAppMenu> menu;
  Actions taken;
  float height = 0.0F;
  // A frame of the window: the sync first, then the bar, as the frame update does.
  UiHarness::Draw draw = [this] {
    auto chosen = sync_native_menu(*menu, model);
    EXPECT_TRUE(chosen.has_value());
    // Appended rather than assigned, so actions from earlier frames survive until a test takes
    // them. A failed sync adds nothing, and the bar is still drawn.
    if (chosen) taken.insert(taken.end(), chosen->begin(), chosen->end());
    height = draw_native_menu(*menu);
  };
};

TEST_F(MenuBarInHarness, DrawsTheTitlesAcrossTheTopOfTheWindow) {
  install(signed_in_model());
  ui.frames(2, draw);
  EXPECT_FLOAT_EQ(height, 28.0F);
  const char* titles[] = {"Vestralink", "Veranstaltung", "Verwaltung", "Admin", "Auswertung"};
  float left = 0.0F;
  for (const char* title : titles) {
    const WidgetInfo& info = ui.get(title, WidgetRole::Button);
    // Each title must start right of the one before it, which checks the order as well as the
    // presence; the first must start right of 0.
    EXPECT_GT(info.min.x, left) << title;
    EXPECT_FLOAT_EQ(info.min.y, 0.0F) << title;
    EXPECT_FLOAT_EQ(info.max.y, 28.0F) << title;
    left = info.min.x;
  }
  EXPECT_EQ(ui.find(text_of(about)), nullptr) << "no menu is open yet";
}

TEST_F(MenuBarInHarness, AClickedItemComesOutOfTheNextSync) {
  install(signed_in_model());
  ui.frame(draw);
  click("Vestralink");
  ASSERT_NE(ui.find(text_of(about)), nullptr) << ui.describe_records();
  EXPECT_EQ(ui.get("Maria Beispiel").role, WidgetRole::Label);
  EXPECT_FALSE(ui.get("Maria Beispiel").enabled);
  // Opening a menu is not an action, and clearing the list keeps the later checks about the item
  // alone.
  EXPECT_EQ(std::exchange(taken, {}), Actions{});

  click(text_of(about));
  // The count is 1 although two clicks were made: the one on the title asked for no repaint.
  EXPECT_EQ(*repaints, 1) << "the click asks for the frame that carries it out";
  EXPECT_EQ(take(), Actions{about});
  EXPECT_EQ(ui.find(text_of(about)), nullptr) << "choosing closes the menu";
  EXPECT_EQ(take(), Actions{});
}

TEST_F(MenuBarInHarness, ThePointerMovesBetweenOpenMenus) {
  install(signed_in_model());
  ui.frame(draw);
  click("Vestralink");
  ASSERT_NE(ui.find(text_of(settings)), nullptr);
  // With one menu already open, moving onto another title is enough to switch; no click is made
  // here.
  hover("Auswertung");
  EXPECT_EQ(ui.find(text_of(settings)), nullptr);
  ASSERT_NE(ui.find(text_of(statistics)), nullptr) << ui.describe_records();
  click(text_of(statistics));
  EXPECT_EQ(take(), Actions{statistics});

  // A second click on an open menu's title closes it.
  click("Veranstaltung");
  ASSERT_NE(ui.find(text_of(edit_event)), nullptr);
  click("Veranstaltung");
  ui.frame(draw);
  EXPECT_EQ(ui.find(text_of(edit_event)), nullptr);
  // Only choosing the statistics item counted; opening, switching and closing menus left the
  // counter alone.
  EXPECT_EQ(*repaints, 1);
}

TEST_F(MenuBarInHarness, ProfilesOpenBesideTheirRowAndShowTheirNamesAsTyped) {
  AppMenuModel m = signed_in_model();
  // The name starts with "##" and contains a format mark, so treating it as an ImGui label or as a
  // format string would change what is shown.
  m.server_profiles = {{.id_text = kOtherProfile, .name = "##x %s", .has_address = true}};
  install(m);
  ui.frame(draw);
  click("Vestralink");
  hover("Serverprofil");
  const WidgetInfo& row = ui.get("Serverprofil");
  const WidgetInfo& profile = ui.get("##x %s", WidgetRole::Selectable);
  EXPECT_TRUE(profile.enabled);
  EXPECT_EQ(profile.checked, std::optional<bool>(false));
  EXPECT_GE(profile.min.x, row.max.x) << "the submenu opens to the right of its row";

  // The five glyphs of the name, and nothing else in the text colour, are drawn in the
  // submenu: ImGui would have hidden everything after "##" had the name been a label.
  const ImGuiWindow* submenu = nullptr;
  // Closed popups stay in ImGui's window list, so Active filters out those not drawn in this
  // frame.
  for (const ImGuiWindow* w : ui.context()->Windows) {
    if (w->Active && w->Rect().Contains(centre_of(profile))) submenu = w;  // the last is on top
  }
  ASSERT_NE(submenu, nullptr);
  const ImVec2 white = ui.context()->IO.Fonts->TexUvWhitePixel;
  int glyph_corners = 0;
  for (const ImDrawVert& v : submenu->DrawList->VtxBuffer) {
    // Filled shapes sample the font atlas's white pixel, while glyphs sample their own area, so
    // the texture coordinate tells text from fills of the same colour.
    if (v.col == mirelo::palette::kText && (v.uv.x != white.x || v.uv.y != white.y)) ++glyph_corners;
  }
  // The name has six characters, but the space draws nothing; five glyphs at four corners each
  // give 20 vertices.
  EXPECT_EQ(glyph_corners, 5 * 4);

  click("##x %s");
  EXPECT_EQ(take(), Actions{AppMenuAction::switch_profile(kOtherProfile)});
}

TEST_F(MenuBarInHarness, LeavingTheProfileRowForAnotherClosesTheSubmenu) {
  install(signed_in_model());
  ui.frame(draw);
  click("Vestralink");
  hover("Serverprofil");
  ASSERT_NE(ui.find("Probe"), nullptr) << ui.describe_records();
  EXPECT_EQ(ui.get("Produktion").checked, std::optional<bool>(true));
  EXPECT_FALSE(ui.get("Leer").enabled);
  // Sign-out is a plain row of the same menu, so the parent menu stays open and the submenu can be
  // reopened from its row.
  hover(text_of(sign_out));
  EXPECT_EQ(ui.find("Probe"), nullptr);
  hover("Serverprofil");
  click("Probe");
  EXPECT_EQ(take(), Actions{AppMenuAction::switch_profile(kOtherProfile)});
}

TEST_F(MenuBarInHarness, DisabledItemsDoNothing) {
  install(signed_out_model());
  ui.frame(draw);
  click("Vestralink");
  ASSERT_NE(ui.find("Nicht angemeldet"), nullptr);
  for (const std::string& text : {text_of(settings), text_of(account_settings), text_of(sign_out),
                                  std::string("Nicht angemeldet")}) {
    EXPECT_FALSE(ui.get(text).enabled) << text;
    click(text);
  }
  hover("Serverprofil");
  EXPECT_EQ(ui.find("Probe"), nullptr) << "a disabled submenu does not open";
  // The bar itself holds back clicks on disabled items, so the model's check during the sync is
  // not what stops them here.
  EXPECT_EQ(*repaints, 0) << "nothing was sent";
  EXPECT_EQ(take(), Actions{});
  ASSERT_NE(ui.find(text_of(quit)), nullptr) << "the menu stays open";
  click(text_of(quit));
  EXPECT_EQ(take(), Actions{quit});
}

TEST(ImGuiMenuBarInstallation, NeedsAnImGuiContext) {
  // The empty callback is enough, because the installation fails before anything could be clicked.
  auto installed = install_native_menu(std::make_shared<ImGuiMenuBar>(nullptr), {}, signed_in_model());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "Kein Windows-App-Fenster vorhanden.");
}

}  // namespace
}  // namespace quarn::ui::native_menu
