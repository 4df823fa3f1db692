// The bounded scroll area: as high as its content was in the previous frame, never
// higher than its limit, never lower than its minimum.

#include <gtest/gtest.h>

#include <imgui.h>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/glossary/bounded_scroll.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

TEST(BoundedScroll, FollowsItsContentBetweenTheMinimumAndTheLimit) {
  struct Case {
    float content;
    float expected;
  };
  // Limit 200, minimum 64; the area has no padding of its own here.
  const Case cases[] = {{100.0F, 100.0F}, {20.0F, 64.0F}, {500.0F, 200.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    UiHarness ui;
    float height = 0.0F;
    const auto draw = [&] {
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
      if (begin_bounded_scroll("area", 200.0F, 64.0F)) ImGui::Dummy(ImVec2(10.0F, c.content));
      height = ImGui::GetWindowSize().y;
      ImGui::EndChild();
      ImGui::PopStyleVar();
    };
    ui.frames(3, draw);
    EXPECT_FLOAT_EQ(height, c.expected);
  }
}

}  // namespace
}  // namespace quarn::ui
