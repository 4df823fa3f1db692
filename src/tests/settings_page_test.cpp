// The settings page body: its update block, the panel-size reset and the version texts.

#include <gtest/gtest.h>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/settings_page.hpp"
#include "quarn/app/updater/update_views.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::app {
namespace {

using test_support::UiHarness;
using ui::WidgetRole;

class SettingsPage : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(900, 900), .window_padding = ImVec2(16, 16)}};
  ControlRoomApp app_;
  RuntimeSnapshot snapshot_ = snapshot_default();
  // Empty unless a test sets it; the page then gets no reason against installing.
  std::optional<std::string_view> reason_;

  // The lambda captures the fixture, so each frame draws the members as they are at that moment. A
  // test can change the phase or reason and simply draw again.
  UiHarness::Draw draw() {
    return [this] { settings_page_body(app_, snapshot_, reason_); };
  }

  static UpdateOffer offer() { return UpdateOffer{.version = "1.6.0", .notes = "", .url = "", .signature = ""}; }
};

TEST_F(SettingsPage, WithoutAnOfferThereIsNoInstallControl) {
  snapshot_.server_key = "https://vestralink.example.org";
  ui_.frame(draw());
  // Neither the open nor the running label may appear, even with a server key set.
  EXPECT_EQ(ui_.find(kUpdateOpenLabel), nullptr);
  EXPECT_EQ(ui_.find(kUpdateRunningLabel), nullptr);
  // Only the reset button takes input on the page.
  ASSERT_EQ(ui_.records().size(), 1U) << ui_.describe_records();
  EXPECT_EQ(ui_.records()[0].name, kResetPanelsLabel);
}

TEST_F(SettingsPage, TheInstallButtonOpensTheDialogEvenWithAReason) {
  app_.updater.phase = UpdateAvailable{offer()};
  // The reason does not disable the button on the page; the click below must still open the
  // dialog.
  reason_ = kUpdateGuardClosing;
  ui_.frame(draw());
  // Drawing an available offer must not open the dialog by itself.
  EXPECT_FALSE(app_.updater.dialog_open);
  ui_.click(kUpdateOpenLabel, draw(), WidgetRole::Button);
  EXPECT_TRUE(app_.updater.dialog_open);

  // While an installation runs the button cannot be used.
  app_.updater.dialog_open = false;
  // The phase is set directly, so no download takes place.
  app_.updater.phase = UpdateDownloading{offer()};
  ui_.frame(draw());
  ui_.click(kUpdateRunningLabel, draw(), WidgetRole::Button);
  EXPECT_FALSE(app_.updater.dialog_open);
}

TEST_F(SettingsPage, ResetPutsBothSplitsBackAndStaysThere) {
  app_.left_split = {ui::SplitMode::FromStart, 410.0F};
  app_.right_split = {ui::SplitMode::FromEnd, 120.0F};
  // The first press starts from moved splits, 410 and 120. The second starts from the defaults,
  // 236 and 350, and must leave them unchanged.
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    ui_.frame(draw());
    const ui::WidgetInfo& button = ui_.get(kResetPanelsLabel, WidgetRole::Button);
    // The button must be at least 32 units high.
    EXPECT_GE(button.max.y - button.min.y, 32.0F);
    ui_.click(kResetPanelsLabel, draw(), WidgetRole::Button);
    EXPECT_EQ(app_.left_split, (ui::PanelSplit{ui::SplitMode::FromStart, 236.0F}));
    EXPECT_EQ(app_.right_split, (ui::PanelSplit{ui::SplitMode::FromEnd, 350.0F}));
  }
  // Resetting the panels must not touch the update dialog.
  EXPECT_FALSE(app_.updater.dialog_open);
}

TEST(SettingsPageTexts, VersionAndStackLine) {
  EXPECT_EQ(settings_page_subtitle(), "Vestralink " QUARN_VERSION);
  const std::string stack = technology_line();
  // The expected version comes from the ImGui header this test is built with, so the line has to
  // name that same version.
  EXPECT_NE(stack.find("Dear ImGui " IMGUI_VERSION), std::string::npos) << stack;
  EXPECT_TRUE(stack.ends_with("plenk-ui")) << stack;
}

}  // namespace
}  // namespace quarn::app
