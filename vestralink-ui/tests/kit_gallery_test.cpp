// The style-kit gallery page in a headless ImGui: its layout switches, its shared
// state and its dialog preview.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/gallery.hpp"

namespace quarn::ui::mirelo {
namespace {

using test_support::UiHarness;

// Tall enough that the whole page is visible without scrolling.
const ImVec2 kTall(1400, 3200);

class KitGallery : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = kTall}};
  KitGalleryState state_ = kit_gallery_default();

  UiHarness::Draw page() {
    return [this] { showcase_page(state_); };
  }
};

TEST_F(KitGallery, TwoColumnsFrom900AndOneBelow) {
  state_.forced_width = 900;
  ui_.frames(2, page());
  const WidgetInfo first_left = ui_.get("\xC3\x9C" "bertragung starten", WidgetRole::Button);
  const WidgetInfo first_right = *ui_.find_all("Allgemein").at(0);
  EXPECT_GT(first_right.min.x, first_left.min.x + 400);
  EXPECT_LT(first_right.min.y, first_left.max.y + 40);  // both columns start at the top

  state_.forced_width = 899;
  ui_.frames(2, page());
  const WidgetInfo last_left = ui_.get("8 s", WidgetRole::Button);  // the toggle group ends the left sections
  const WidgetInfo tabs = *ui_.find_all("Allgemein").at(1);  // the underline look: no inset
  EXPECT_GT(tabs.min.y, last_left.max.y);
  EXPECT_FLOAT_EQ(tabs.min.x, ui_.get("\xC3\x9C" "bertragung starten").min.x);
}

TEST_F(KitGallery, SelectAndMenuBlocksStackBelow400) {
  state_.forced_width = 399;
  ui_.frames(2, page());
  const WidgetInfo select = ui_.get("Sprache: Russisch", WidgetRole::ComboBox);
  const WidgetInfo menu = ui_.get("Kanal bearbeiten", WidgetRole::Button);
  EXPECT_FLOAT_EQ(select.max.x - select.min.x, 399);
  EXPECT_GT(menu.min.y, select.max.y);
  EXPECT_FLOAT_EQ(menu.min.x, select.min.x);
}

TEST_F(KitGallery, SharedStateShowsOnEveryBoundDemo) {
  ui_.frames(2, page());
  // Language: the select and the card's select share it; the open list keeps its own.
  ui_.click("Sprache: Russisch", page());
  ui_.frame(page());
  const std::vector<const WidgetInfo*> rows = ui_.find_all("Englisch", WidgetRole::Selectable);
  ASSERT_EQ(rows.size(), 2u);  // the pop-up lies exactly over the list shown open for comparison
  ui_.click(ImVec2((rows[0]->min.x + rows[0]->max.x) / 2, (rows[0]->min.y + rows[0]->max.y) / 2), page());
  ui_.frame(page());
  EXPECT_EQ(state_.language_index, 2u);
  EXPECT_EQ(state_.open_list_index, 1u);
  EXPECT_NE(ui_.find("Zielsprache: Englisch", WidgetRole::ComboBox), nullptr);

  // The listener notice: the switch ticks the disabled checkbox, which cannot change it.
  ui_.click("Zuh\xC3\xB6rerhinweis", page());
  EXPECT_TRUE(state_.listener_notice);
  ui_.frame(page());
  const WidgetInfo& disabled = ui_.get("Deaktiviert", WidgetRole::Checkbox);
  EXPECT_EQ(disabled.checked, true);
  EXPECT_FALSE(disabled.enabled);
  ui_.click("Deaktiviert", page(), WidgetRole::Checkbox);
  EXPECT_TRUE(state_.listener_notice);

  // Live translation: the card's switch and the demo switch are one flag.
  ui_.click("W\xC3\xA4hrend der \xC3\x9C" "bertragung senden", page());
  EXPECT_FALSE(state_.live_translation);
  ui_.frame(page());
  EXPECT_EQ(ui_.get("Live-\xC3\x9C" "bersetzung").checked, false);

  // The radio group stores the clicked radio's index.
  ui_.click("Manuell", page());
  EXPECT_EQ(state_.radio_index, 1u);
}

TEST_F(KitGallery, ChosenActionsWriteTheStatusLineAndTheLastOneWins) {
  ui_.frames(2, page());
  ui_.click("Speichern", page());
  EXPECT_EQ(state_.status_line, "Speichern gew\xC3\xA4hlt \xC2\xB7 keine Serveraktion");
  // The menu shown open for comparison.
  ui_.click("Kanal entfernen", page());
  EXPECT_EQ(state_.status_line, "Kanal entfernen gew\xC3\xA4hlt \xC2\xB7 keine Serveraktion");
  // The real menu behind "Kanal bearbeiten".
  ui_.click("Kanal bearbeiten", page());
  ui_.frame(page());
  const std::vector<const WidgetInfo*> items = ui_.find_all("Status pr\xC3\xBC" "fen");
  ASSERT_EQ(items.size(), 2u);  // the pop-up, over the menu shown open
  ui_.click(ImVec2((items[0]->min.x + items[0]->max.x) / 2, (items[0]->min.y + items[0]->max.y) / 2), page());
  EXPECT_EQ(state_.status_line, "Status pr\xC3\xBC" "fen gew\xC3\xA4hlt \xC2\xB7 keine Serveraktion");
  EXPECT_FALSE(state_.dialog_open);
}

TEST_F(KitGallery, DialogPreviewOpensAndEveryWayClosesIt) {
  ui_.frames(2, page());
  struct Way {
    const char* what;
    std::function<void(UiHarness&, const UiHarness::Draw&)> close;
  };
  const Way ways[] = {
      {"Abbrechen", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click("Abbrechen", d); }},
      {"Entfernen in the dialog",
       [](UiHarness& ui, const UiHarness::Draw& d) {
         const std::vector<const WidgetInfo*> removes = ui.find_all("Entfernen");
         ASSERT_EQ(removes.size(), 2u);  // the card's and the dialog's
         const WidgetInfo* in_dialog = removes[0];  // the dialog is drawn first
         ui.click(ImVec2((in_dialog->min.x + in_dialog->max.x) / 2, (in_dialog->min.y + in_dialog->max.y) / 2), d);
       }},
      {"close button", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click("Pop-up schlie\xC3\x9F" "en", d); }},
      {"Escape", [](UiHarness& ui, const UiHarness::Draw& d) { ui.press_key(ImGuiKey_Escape, d); }},
      {"backdrop", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(ImVec2(5, 3000), d); }},
  };
  bool via_card = true;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // Opened alternately by the card's "Entfernen" and by "Dialog öffnen".
    if (via_card) {
      ui_.click("Entfernen", page());
    } else {
      ui_.click("Dialog \xC3\xB6" "ffnen", page());
    }
    via_card = !via_card;
    ASSERT_TRUE(state_.dialog_open);
    ui_.frames(2, page());
    ASSERT_NE(ui_.window(kPreviewDialogId), nullptr);
    EXPECT_TRUE(ui_.window(kPreviewDialogId)->Active);
    way.close(ui_, page());
    EXPECT_FALSE(state_.dialog_open);
    ui_.frames(2, page());
    EXPECT_FALSE(ui_.window(kPreviewDialogId)->Active);
  }
}

TEST(KitGalleryDialog, WidthFollowsTheWindow) {
  struct Case {
    float window;
    float dialog;
  };
  for (const Case& c : {Case{300, 268}, Case{190, 160}, Case{1200, 384}}) {
    SCOPED_TRACE(c.window);
    UiHarness ui({.display_size = ImVec2(c.window, 900)});
    KitGalleryState state = kit_gallery_default();
    state.dialog_open = true;
    ui.frames(3, [&] { kit_gallery_body(state); });
    ImGuiWindow* dialog = ui.window(kPreviewDialogId);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FLOAT_EQ(dialog->Size.x, c.dialog);
    // The close button sits 8 from the top and the right edge.
    const WidgetInfo& close = ui.get("Pop-up schlie\xC3\x9F" "en", WidgetRole::Button);
    EXPECT_FLOAT_EQ(close.max.x, dialog->Pos.x + c.dialog - 8);
    EXPECT_FLOAT_EQ(close.min.y, dialog->Pos.y + 8);
  }
}

TEST(KitGalleryScroll, ForcedOffsetHoldsForTheFirstEightFramesOnly) {
  UiHarness ui({.display_size = ImVec2(1400, 700)});
  KitGalleryState state = kit_gallery_default();
  state.forced_scroll = 300;
  auto page = [&] { showcase_page(state); };
  auto scroll = [&] {
    for (ImGuiWindow* w : ui.context()->Windows) {
      if (std::string_view(w->Name).find("mirelo-scroll") != std::string_view::npos) return w->Scroll.y;
    }
    return -1.0F;
  };
  ui.frames(10, page);
  EXPECT_FLOAT_EQ(scroll(), 300);
  ui.move_mouse(ImVec2(700, 400));
  ui.io().MouseWheel = -2.0F;
  ui.frame(page);
  ui.frames(3, page);
  const float moved = scroll();
  EXPECT_GT(moved, 300);
  ui.frames(5, page);
  EXPECT_FLOAT_EQ(scroll(), moved);
}

}  // namespace
}  // namespace quarn::ui::mirelo
