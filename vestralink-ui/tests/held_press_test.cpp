/*
 * Checks that one press and release of a button gives exactly one click, however many frames the
 * press lasts. Each measurement runs a draw function in a fresh headless harness, looks the widget
 * up by its recorded name, presses at its centre, lets go and adds up the clicks over all frames
 * drawn. A table of cases applies this to a plain action button and to both answers of the
 * confirmation dialog.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"

namespace quarn::ui {
namespace {

// How often `draw` reported a click while the pointer pressed the named widget for
// `held` frames and let go over it. An operator's click easily lasts a few frames.
int clicks_after_holding(const std::function<bool()>& draw, std::string_view name, int held) {
  test_support::UiHarness ui({.display_size = ImVec2(800, 600)});
  int clicks = 0;
  const auto frame = [&] {
    if (draw()) ++clicks;
  };
  ui.frames(4, frame);  // a pop-up settles in its place first
  const WidgetInfo* info = ui.find(name);
  // ADD_FAILURE records the failure but does not leave the function. The -1 cannot be mistaken for
  // a count, so the caller's comparison with 1 fails too.
  if (info == nullptr) {
    ADD_FAILURE() << "no " << name << "\n" << ui.describe_records();
    return -1;
  }
  ui.move_mouse(ImVec2((info->min.x + info->max.x) / 2, (info->min.y + info->max.y) / 2));
  ui.frame(frame);
  ui.set_mouse_button(0, true);
  for (int i = 0; i < held; ++i) ui.frame(frame);
  // The widgets see the release only in a frame drawn after it. The second frame would also count
  // a click that is reported twice.
  ui.set_mouse_button(0, false);
  ui.frames(2, frame);
  return clicks;
}

TEST(HeldPress, ButtonsClickHoweverLongThePressLasts) {
  const std::function<bool()> plain = [] { return action_button("Los", ButtonTone::Dark, true).clicked; };
  const std::function<bool()> confirm = [] {
    return confirm_dialog(ConfirmSpec{.id = "held-confirm", .title = "Beenden?", .body = "Die Sendung endet.",
                                      .cancel_label = "Abbrechen", .confirm_label = "Beenden"})
        .confirmed;
  };
  const std::function<bool()> cancel = [] {
    return confirm_dialog(ConfirmSpec{.id = "held-cancel", .title = "Beenden?", .body = "Die Sendung endet.",
                                      .cancel_label = "Abbrechen", .confirm_label = "Beenden"})
        .cancelled;
  };
  struct Case {
    std::string_view what;
    const std::function<bool()>& draw;
    std::string_view name;
  };
  const Case cases[] = {{"action button", plain, "Los"},
                        {"confirmation's confirm", confirm, "Beenden"},
                        {"confirmation's cancel", cancel, "Abbrechen"}};
  for (const Case& c : cases) {
    for (const int held : {1, 4, 12, 40}) {
      EXPECT_EQ(clicks_after_holding(c.draw, c.name, held), 1) << c.what << ", held " << held << " frames";
    }
  }
}

}  // namespace
}  // namespace quarn::ui
