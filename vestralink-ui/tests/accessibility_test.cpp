// The accessibility records: who collects them, when they are cleared, what a record
// carries for the kit's widgets.

#include <gtest/gtest.h>

#include <array>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/mirelo/inputs.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

TEST(WidgetRecorder, HoldsTheLastFrameOnlyAndOneRecorderIsActive) {
  UiHarness ui;
  int widgets = 3;
  auto draw = [&] {
    for (int i = 0; i < widgets; ++i) {
      ImGui::PushID(i);
      mirelo::button({.text = "Zeile"});
      ImGui::PopID();
    }
  };
  ui.frame(draw);
  EXPECT_EQ(ui.records().size(), 3u);
  widgets = 1;
  ui.frame(draw);
  ASSERT_EQ(ui.records().size(), 1u);  // cleared at NewFrame
  EXPECT_NE(ui.records()[0].id, 0u);
  EXPECT_EQ(ui.find(ui.records()[0].id), &ui.records()[0]);

  WidgetRecorder other;
  other.start(ui.context());  // takes over: one recorder at a time
  widgets = 2;
  ui.frame(draw);
  EXPECT_EQ(other.records().size(), 2u);
  EXPECT_EQ(ui.records().size(), 1u);  // the harness's recorder stopped with its last frame
  other.stop();
  record_widget({.role = WidgetRole::Label, .name = "ohne Recorder"});  // nobody listens: no effect
  EXPECT_EQ(other.find("ohne Recorder"), nullptr);
}

TEST(WidgetRecords, WhatTheKitReports) {
  UiHarness ui;
  const std::array<std::string_view, 2> options = {"Deutsch", "Russisch"};
  std::size_t language = 1;
  std::string name = "Kanal";
  bool on = true;
  auto draw = [&] {
    mirelo::select("Sprache", options, language);
    mirelo::input({.text = &name, .id = "Kanalname"});
    mirelo::avatar("MA", "Miriam Albrecht");
    ImGui::BeginDisabled();
    switch_field(on, "Gesperrt");
    mirelo::button({.text = "Aus"});
    ImGui::EndDisabled();
  };
  ui.frames(2, draw);
  EXPECT_NE(ui.find("Sprache: Russisch", WidgetRole::ComboBox), nullptr);
  EXPECT_NE(ui.find("Kanalname", WidgetRole::TextField), nullptr);
  EXPECT_NE(ui.find("Miriam Albrecht"), nullptr);  // the full name, not the initials
  EXPECT_EQ(ui.find("MA"), nullptr);
  const WidgetInfo& locked = ui.get("Gesperrt", WidgetRole::Checkbox);
  EXPECT_FALSE(locked.enabled);
  EXPECT_EQ(locked.checked, true);
  EXPECT_FALSE(ui.get("Aus", WidgetRole::Button).enabled);
}

}  // namespace
}  // namespace quarn::ui
