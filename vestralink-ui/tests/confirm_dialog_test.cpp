// The confirmation dialog, the shared modal frame and the pop-up header, driven like
// an operator would: pointer, Space, Escape, arrows.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

// Drives dialogs frame by frame and checks their answers, keyboard focus and size. The fixture
// draws a button and, while its flag is set, a confirmation over it; counters record each answer,
// and an answer clears the flag so that the next frame leaves the dialog out. The later tests
// build their own modals from lambdas in the same way. This id names the confirmation both when it
// is drawn and when its window is looked up.
constexpr std::string_view kId = "remove-event-space";

class ConfirmDialog : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(1000, 700)}};
  bool open_ = true;
  bool confirm_enabled_ = true;
  ConfirmResult last_;
  int confirmed_ = 0;
  int cancelled_ = 0;
  int behind_ = 0;

  // The returned callback works on the fixture itself, so a test can change a member between
  // frames and the next frame follows it.
  UiHarness::Draw draw() {
    return [this] {
      // Drawn before the dialog and also while it is closed. This lets a test show that clicks do
      // not get through an open dialog and do get through afterwards.
      if (action_button("Dahinter", ButtonTone::Secondary, true).clicked) ++behind_;
      if (!open_) return;
      last_ = confirm_dialog({.id = kId,
                              .title = "Veranstaltung aus Quarn entfernen?",
                              .body = "Die Aufnahmen bleiben auf dem Server.",
                              .cancel_label = "Behalten",
                              .confirm_label = "Entfernen",
                              .confirm_enabled = confirm_enabled_});
      // The comma makes counting and closing one statement. Since the next frame skips the dialog,
      // one answer is counted once.
      if (last_.confirmed) ++confirmed_, open_ = false;
      if (last_.cancelled) ++cancelled_, open_ = false;
    };
  }

  ImGuiID cancel_id() const { return ui_.get("Behalten", WidgetRole::Button).id; }
};

TEST_F(ConfirmDialog, CancelHasTheFocusFromTheFirstFrameAndSpaceKeepsThings) {
  ui_.frame(draw());
  EXPECT_EQ(ui_.keyboard_focus(), cancel_id());
  ui_.frame(draw());
  EXPECT_EQ(ui_.keyboard_focus(), cancel_id());
  ui_.press_key(ImGuiKey_Space, draw());
  EXPECT_EQ(cancelled_, 1);
  EXPECT_EQ(confirmed_, 0);
}

TEST_F(ConfirmDialog, FocusMovesOnlyOnAnAppearanceAndAgainAfterBeingHidden) {
  ui_.frames(2, draw());
  // The operator moves to the confirm button (left of cancel); the dialog leaves it there.
  ui_.press_key(ImGuiKey_LeftArrow, draw());
  ui_.frame(draw());
  const ImGuiID confirm = ui_.get("Entfernen", WidgetRole::Button).id;
  EXPECT_EQ(ui_.keyboard_focus(), confirm);
  // A dialog that asked for the focus in each frame would pull it back to the cancel button here.
  ui_.frames(3, draw());
  EXPECT_EQ(ui_.keyboard_focus(), confirm);

  // Hidden for one frame, shown again: a new appearance.
  open_ = false;
  ui_.frame(draw());
  open_ = true;
  ui_.frame(draw());
  EXPECT_EQ(ui_.keyboard_focus(), cancel_id());
}

TEST_F(ConfirmDialog, ConfirmAndItsSizing) {
  ui_.frames(2, draw());
  ImGuiWindow* window = ui_.window(kId);
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 500);  // 456 content + 2 × 22
  ui_.click("Entfernen", draw());
  EXPECT_EQ(confirmed_, 1);
  EXPECT_EQ(cancelled_, 0);
  // One frame without the dialog lets ImGui drop the popup before the check.
  ui_.frame(draw());
  // With these two flags the id is ignored and the whole popup stack is searched, so a popup left
  // at a deeper level is found too.
  EXPECT_FALSE(ImGui::IsPopupOpen(ImGuiID(0), ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
}

TEST_F(ConfirmDialog, NarrowWindowsKeepTheMinimumBody) {
  ui_.set_display_size(ImVec2(240, 600));
  ui_.frames(2, draw());
  ASSERT_NE(ui_.window(kId), nullptr);
  // At a display width of 500 the body below is 412, which is 88 less. Taking 88 off 240 would
  // leave 152, so here the minimum of 160 applies, plus 2 × 22 of padding.
  EXPECT_FLOAT_EQ(ui_.window(kId)->Size.x, 160 + 44);
  ui_.set_display_size(ImVec2(500, 600));
  ui_.frames(2, draw());
  EXPECT_FLOAT_EQ(ui_.window(kId)->Size.x, 412 + 44);
}

// The confirm button stays disabled throughout, so the loop also shows that each way of cancelling
// works without it.
TEST_F(ConfirmDialog, DisabledConfirmAndEveryWayOfCancelling) {
  confirm_enabled_ = false;
  ui_.frames(2, draw());
  EXPECT_FALSE(ui_.get("Entfernen").enabled);
  ui_.click("Entfernen", draw());
  EXPECT_EQ(confirmed_, 0);
  EXPECT_TRUE(open_);

  struct Way {
    const char* what;
    std::function<void(UiHarness&, const UiHarness::Draw&)> act;
  };
  const Way ways[] = {
      {"cancel button", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click("Behalten", d); }},
      {"header close", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(kPopupCloseName, d); }},
      {"Escape", [](UiHarness& ui, const UiHarness::Draw& d) { ui.press_key(ImGuiKey_Escape, d); }},
      {"backdrop", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(ImVec2(900, 650), d); }},
      // A click on a widget behind is a click on the backdrop, and does not reach it.
      {"widget behind", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click("Dahinter", d); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // The round before ended with the dialog closed, so it is opened again and the cancel count
    // starts from zero.
    open_ = true;
    cancelled_ = 0;
    ui_.frames(2, draw());
    way.act(ui_, draw());
    // Exactly one: a way that reported the cancellation in two frames would fail.
    EXPECT_EQ(cancelled_, 1);
    EXPECT_EQ(confirmed_, 0);
    EXPECT_EQ(behind_, 0);
    // Draws once without the dialog, so that the modal has stopped blocking before the button
    // behind is clicked.
    ui_.frame(draw());
    // The window behind takes clicks again: nothing keeps blocking it.
    ui_.click("Dahinter", draw());
    EXPECT_EQ(behind_, 1);
    behind_ = 0;
  }
}

TEST(ModalDialog, EscapeThatClosesAComboInsideDoesNotCloseTheModal) {
  UiHarness ui({.display_size = ImVec2(900, 600)});
  bool open = true;
  int choice = 0;
  bool closing = false;
  auto draw = [&] {
    if (!open) return;
    const ModalResponse r = modal_dialog("shared-glossary-limit", 520, [&](float) {
      popup_header("Kontextgrenze");
      select_field("unit", "Einheit", choice == 0 ? "Token" : "Zeichen", 200, 36, 14, [&] {
        if (ImGui::Selectable("Zeichen")) choice = 1;
      });
    });
    // Holds the answer of the last frame that drew the modal. Once it closes, the lambda returns
    // early and the value stays true for the check.
    closing = r.should_close;
    if (r.should_close) open = false;
  };
  ui.frames(2, draw);
  ASSERT_NE(ui.window("shared-glossary-limit"), nullptr);
  EXPECT_FLOAT_EQ(ui.window("shared-glossary-limit")->Size.x, 520);
  ui.click("Einheit", draw);
  ui.frame(draw);
  ASSERT_TRUE(ImGui::IsPopupOpen(ImGuiID(0), ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  ui.press_key(ImGuiKey_Escape, draw);  // closes only the list
  EXPECT_FALSE(closing);
  EXPECT_TRUE(open);
  // A frame between the two presses lets the list disappear, so the second Escape finds only the
  // modal.
  ui.frame(draw);
  ui.press_key(ImGuiKey_Escape, draw);
  EXPECT_TRUE(closing);
  EXPECT_FALSE(open);
}

TEST(ModalDialog, AnAbandonedModalStopsBlocking) {
  UiHarness ui({.display_size = ImVec2(900, 600)});
  bool open = true;
  int clicks = 0;
  auto draw = [&] {
    if (ImGui::Button("Unten")) ++clicks;
    if (open) modal_dialog("abandoned", 400, [](float) { ImGui::TextUnformatted("Hallo"); });
  };
  ui.frames(2, draw);
  open = false;  // the caller just stops drawing it
  ui.frames(2, draw);
  // The button is the window's first item, so this point in the top left corner lies on it.
  ui.click(ImVec2(10, 10), draw);
  EXPECT_EQ(clicks, 1);
}

TEST(PopupHeader, TitleWrapsBesideTheCloseButtonWhichClosesOnlyItsPopup) {
  UiHarness ui({.display_size = ImVec2(900, 600)});
  bool outer = true;
  bool inner_closed = false;
  auto draw = [&] {
    if (!outer) return;
    const ModalResponse r = modal_dialog("outer", 500, [&](float) {
      ImGui::TextUnformatted("Au\xC3\x9F" "en");
      const ModalResponse inner = modal_dialog("inner", 300, [](float) {
        popup_header("Ein sehr langer Titel, der in einem schmalen Dialog umbrechen muss");
      });
      // Collected with "or" because later frames may report false again, which would erase the one
      // frame that closed the popup.
      inner_closed = inner_closed || inner.should_close;
    });
    if (r.should_close) outer = false;
  };
  ui.frames(3, draw);
  const WidgetInfo& close = ui.get(kPopupCloseName, WidgetRole::Button);
  EXPECT_FLOAT_EQ(close.max.x - close.min.x, 36);
  ImGuiWindow* inner = ui.window("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_FLOAT_EQ(close.max.x, inner->Pos.x + inner->Size.x - 22);  // top right of the content
  EXPECT_FLOAT_EQ(close.min.y, inner->Pos.y + 22);
  // A header as high as the 36 button plus 2 × 22 of padding makes 80. The window must be more
  // than 20 higher than that.
  EXPECT_GT(inner->Size.y, 36 + 44 + 20);  // the title needed more than one line
  ui.click(kPopupCloseName, draw);
  EXPECT_TRUE(inner_closed);
  EXPECT_TRUE(outer);
}

TEST(PopupHeader, OutsideAnyPopupTheButtonChangesNothing) {
  // The display is narrower than the 36 wide button, which leaves the title no width at all.
  UiHarness ui({.display_size = ImVec2(30, 200)});
  auto draw = [] { popup_header("Titel"); };
  ui.frames(2, draw);
  const WidgetInfo& close = ui.get(kPopupCloseName);
  EXPECT_FLOAT_EQ(close.max.x - close.min.x, 36);  // shown though the title has no room
  ui.click(kPopupCloseName, draw);
  ui.frame(draw);
  // There is no popup to close, so the header is still drawn in the frame after the click.
  EXPECT_NE(ui.find(kPopupCloseName), nullptr);
}

}  // namespace
}  // namespace quarn::ui
