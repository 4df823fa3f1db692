// The form helpers in a headless ImGui: settings rows, fields, the secret field and
// the dialog footer as they are drawn and operated.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

float width_of(const WidgetInfo& info) { return info.max.x - info.min.x; }
float height_of(const WidgetInfo& info) { return info.max.y - info.min.y; }

TEST(SwitchField, RowTogglesAnywhereOnceAndDisabledIsFadedAndInert) {
  UiHarness ui({.display_size = ImVec2(500, 400)});
  bool value = false;
  bool disabled = true;
  int changes = 0;
  auto draw = [&] {
    if (switch_field(value, "Archiv anlegen").changed) ++changes;
    ImGui::BeginDisabled();
    switch_field(disabled, "Gesperrt", "Nur mit Rechten");
    ImGui::EndDisabled();
  };
  ui.frames(2, draw);
  const WidgetInfo row = ui.get("Archiv anlegen", WidgetRole::Checkbox);
  EXPECT_FLOAT_EQ(height_of(row), 44);  // one-line title, no description
  EXPECT_FLOAT_EQ(width_of(row), 500);
  ui.click(ImVec2(row.min.x + 5, row.min.y + 5), draw);  // far from the switch
  EXPECT_TRUE(value);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ui.get("Archiv anlegen").checked, true);

  const WidgetInfo& locked = ui.get("Gesperrt", WidgetRole::Checkbox);
  EXPECT_FALSE(locked.enabled);
  EXPECT_EQ(locked.checked, true);
  // On and disabled: the track #a1a1a6 and the knob at 40 %.
  EXPECT_FALSE(ui.vertices_of_colour(mirelo::scaled(mirelo::palette::kMuted, 0.4F)).empty());
  EXPECT_FALSE(ui.vertices_of_colour(mirelo::scaled(mirelo::palette::kText, 0.4F)).empty());
  ui.click("Gesperrt", draw);
  EXPECT_TRUE(disabled);

  // The keyboard: Space on the focused row, one toggle per frame.
  ui.frame([&] {
    if (switch_field(value, "Archiv anlegen").changed) ++changes;
    detail::request_keyboard_focus(ImGui::GetItemID());
  });
  ui.press_key(ImGuiKey_Space, draw);
  EXPECT_FALSE(value);
  EXPECT_EQ(changes, 2);
}

TEST(CheckboxField, BoxSitsLevelWithTheTitle) {
  UiHarness ui({.display_size = ImVec2(400, 400)});
  bool value = true;
  auto draw = [&] { checkbox_field(value, "Downloads erlauben", "Die H\xC3\xB6rer laden Aufnahmen herunter."); };
  ui.frames(2, draw);
  const WidgetInfo& row = ui.get("Downloads erlauben", WidgetRole::Checkbox);
  EXPECT_GE(height_of(row), 44);
  EXPECT_EQ(row.checked, true);
  EXPECT_FALSE(ui.vertices_of_colour(mirelo::palette::kSelected).empty());  // checked fill
  ui.click("Downloads erlauben", draw);
  EXPECT_FALSE(value);
}

TEST(TextFields, WidthLimitAndRows) {
  UiHarness ui({.display_size = ImVec2(600, 400)});
  std::string mount = "ab";
  std::string notes;
  auto draw = [&] {
    text_input(mount, "Mountpoint", 10000.0F, 4);
    text_area(notes, "Notizen", 20, 100);
  };
  ui.frames(2, draw);
  const WidgetInfo field = ui.get("Mountpoint", WidgetRole::TextField);
  EXPECT_FLOAT_EQ(width_of(field), 600);  // capped to the available width
  EXPECT_GE(height_of(field), 36);
  ui.click("Mountpoint", draw);
  ui.type_text("cd\xC3\xA4" "f", draw);  // two more would fit, four are typed
  EXPECT_EQ(mount, "abcd");
  // 20 rows ask too many: 8 lines.
  EXPECT_NEAR(height_of(ui.get("Notizen")), 8 * 14 + 18, 1.0);
}

TEST(NumberField, ClampsAndReportsItsValue) {
  UiHarness ui;
  std::int32_t delay = 9000;
  double gain = 1.5;
  auto draw = [&] {
    number_field("Verz\xC3\xB6gerung", delay, 0, 6000, 0.0, " ms", 140);
    number_field("Pegel % dB", gain, -20.0, 6.0, 0.5, " %", 140);
  };
  ui.frames(2, draw);
  EXPECT_EQ(delay, 6000);
  const WidgetInfo& field = ui.get("Verz\xC3\xB6gerung", WidgetRole::NumericDrag);
  EXPECT_EQ(field.value, 6000.0);
  EXPECT_FLOAT_EQ(width_of(field), 140);
  EXPECT_GE(height_of(field), 36);
  EXPECT_EQ(ui.get("Pegel % dB").value, 1.5);  // a "%" in name or suffix changes nothing
}

// The text of a password field is nowhere but in its SecretString: not in any record,
// not in ImGui's undo memory while it is edited, not in ImGui's edit state after.
class PasswordField : public ::testing::Test {
 protected:
  static constexpr std::string_view kSecret = "Geheim-42!";

  static bool contains(const char* data, std::size_t size, std::string_view needle) {
    if (data == nullptr || size < needle.size()) return false;
    return std::search(data, data + size, needle.begin(), needle.end()) != data + size;
  }

  static bool contains_wide(const ImWchar* data, std::size_t size, std::string_view needle) {
    if (data == nullptr) return false;
    std::vector<ImWchar> wide(needle.begin(), needle.end());
    return std::search(data, data + size, wide.begin(), wide.end()) != data + size;
  }

  // Whatever ImGui's single edit state holds, over its whole capacity.
  static bool edit_state_holds(ImGuiContext* context, std::string_view needle) {
    const ImGuiInputTextState& state = context->InputTextState;
    const std::string_view tail = needle.substr(1);  // also after a cut of the first letter
    for (std::string_view n : {needle, tail}) {
      if (contains(state.TextA.Data, static_cast<std::size_t>(state.TextA.Capacity), n)) return true;
      if (contains(state.InitialTextA.Data, static_cast<std::size_t>(state.InitialTextA.Capacity), n)) return true;
      if (contains_wide(state.TextW.Data, static_cast<std::size_t>(state.TextW.Capacity), n)) return true;
    }
    return false;
  }

  static void expect_no_record_holds(const UiHarness& ui, std::string_view needle) {
    for (const WidgetInfo& info : ui.records()) {
      EXPECT_EQ(info.name.find(needle.substr(0, 4)), std::string::npos) << info.name;
    }
  }

  UiHarness ui_{{.display_size = ImVec2(500, 300)}};
  core::SecretString secret_;
  std::string other_ = "frei";
  bool show_field_ = true;
  bool reveal_ = false;

  void draw() {
    if (show_field_) password_input(secret_, reveal_, "Passwort", 64);
    text_input(other_, "Benutzer", 300, 64);
  }
  UiHarness::Draw drawer() {
    return [this] { draw(); };
  }
};

TEST_F(PasswordField, TypedTextReachesOnlyTheSecret) {
  ui_.frames(2, drawer());
  ui_.click("Passwort", drawer());
  for (char c : kSecret) ui_.type_text(std::string(1, c), drawer());
  EXPECT_EQ(secret_.expose(), kSecret);
  expect_no_record_holds(ui_, kSecret);
  EXPECT_EQ(ui_.get("Passwort", WidgetRole::TextField).name, "Passwort");
  // Being edited, the field keeps no undo history, even after a deletion.
  ui_.press_key(ImGuiKey_Backspace, drawer());
  EXPECT_EQ(secret_.expose(), kSecret.substr(0, kSecret.size() - 1));
  ASSERT_EQ(ui_.context()->InputTextState.ID, ui_.get("Passwort").id);
  EXPECT_EQ(ui_.context()->InputTextState.GetUndoAvailCount(), 0);
  EXPECT_EQ(ui_.context()->InputTextState.GetRedoAvailCount(), 0);

  // Focus moves to the other field: the edit state is wiped and set up for that one.
  ui_.click("Benutzer", drawer());
  ui_.frame(drawer());
  EXPECT_FALSE(edit_state_holds(ui_.context(), kSecret.substr(0, kSecret.size() - 1)));
  EXPECT_NE(ui_.context()->InputTextState.ID, ui_.get("Passwort").id);
  expect_no_record_holds(ui_, kSecret);
  EXPECT_EQ(secret_.expose(), kSecret.substr(0, kSecret.size() - 1));
}

TEST_F(PasswordField, ClickingAwayOrDroppingTheFieldWipesTheEditState) {
  ui_.frames(2, drawer());
  ui_.click("Passwort", drawer());
  ui_.type_text(kSecret, drawer());
  ASSERT_EQ(secret_.expose(), kSecret);
  ASSERT_TRUE(edit_state_holds(ui_.context(), kSecret));  // the check itself sees the text while editing

  ui_.click(ImVec2(490, 290), drawer());  // on nothing
  EXPECT_FALSE(edit_state_holds(ui_.context(), kSecret));
  EXPECT_EQ(ui_.context()->InputTextState.TextW.Data, nullptr);  // freed after wiping

  // Again, but this time the dialog holding the field goes away while it is edited.
  ui_.click("Passwort", drawer());
  ui_.frame(drawer());
  ASSERT_TRUE(edit_state_holds(ui_.context(), kSecret));
  show_field_ = false;
  ui_.frames(3, drawer());
  EXPECT_FALSE(edit_state_holds(ui_.context(), kSecret));
  const ImGuiIO& io = ui_.context()->IO;
  EXPECT_FALSE(contains_wide(io.InputQueueCharacters.Data, static_cast<std::size_t>(io.InputQueueCharacters.Capacity),
                             kSecret));
}

TEST(DialogFooter, StacksBelow360AndStandsInARowFrom360) {
  for (float width : {359.0F, 360.0F}) {
    SCOPED_TRACE(width);
    UiHarness ui({.display_size = ImVec2(width, 300)});
    FooterResult result;
    auto draw = [&] {
      FooterSpec spec;
      spec.primary_label = "OK";
      spec.secondary_label = "Nein";
      result = dialog_footer(spec);
    };
    ui.frames(2, draw);
    const WidgetInfo& primary = ui.get("OK", WidgetRole::Button);
    const WidgetInfo& secondary = ui.get("Nein", WidgetRole::Button);
    EXPECT_FLOAT_EQ(height_of(primary), 36);
    if (width < 360) {
      EXPECT_FLOAT_EQ(width_of(primary), width);
      EXPECT_FLOAT_EQ(width_of(secondary), width);
      EXPECT_GT(secondary.min.y, primary.min.y);  // primary first
    } else {
      EXPECT_FLOAT_EQ(width_of(primary), 100);
      EXPECT_FLOAT_EQ(primary.max.x, width);  // at the right end
      EXPECT_FLOAT_EQ(secondary.max.x, primary.min.x - 10);
      EXPECT_FLOAT_EQ(secondary.min.y, primary.min.y);
    }
    ui.click("Nein", draw);
    EXPECT_TRUE(result.secondary_clicked);
    EXPECT_FALSE(result.primary_clicked);
  }
}

TEST(DialogFooter, DiscardButtonOnlyWithAStatusAndDisabledButtonsNeverClick) {
  UiHarness ui({.display_size = ImVec2(700, 300)});
  std::optional<std::string_view> status;
  FooterResult result;
  auto draw = [&] {
    FooterSpec spec;
    spec.primary_label = "Speichern";
    spec.secondary_label = "Abbrechen";
    spec.status = status;
    spec.show_discard = true;
    spec.primary_enabled = false;
    result = dialog_footer(spec);
  };
  ui.frames(2, draw);
  EXPECT_EQ(ui.find(kDiscardLabel), nullptr);  // no status, the buttons fit: no discard button
  status = "Wird gespeichert \xE2\x80\xA6";
  ui.frames(2, draw);
  const WidgetInfo& discard = ui.get(kDiscardLabel, WidgetRole::Button);
  EXPECT_LT(discard.max.x, ui.get("Abbrechen").min.x);  // under the status, left of the buttons
  EXPECT_FALSE(ui.get("Speichern").enabled);
  ui.click("Speichern", draw);
  EXPECT_FALSE(result.primary_clicked);
  ui.click(kDiscardLabel, draw);
  EXPECT_TRUE(result.discard_clicked);
}

TEST(Hint, WithoutActionNoButtonAndWithOneItsClick) {
  UiHarness ui({.display_size = ImVec2(400, 300)});
  std::optional<std::string_view> action;
  bool clicked = false;
  auto draw = [&] { clicked = hint("Die Verbindung wurde nicht gepr\xC3\xBC" "ft.", action) || clicked; };
  ui.frames(2, draw);
  EXPECT_TRUE(ui.records().empty()) << ui.describe_records();
  action = "Jetzt pr\xC3\xBC" "fen";
  ui.frames(2, draw);
  ui.click("Jetzt pr\xC3\xBC" "fen", draw);
  EXPECT_TRUE(clicked);
}

TEST(SelectField, RunsTheOptionsOnlyWhileOpen) {
  UiHarness ui;
  int choice = 0;
  int option_frames = 0;
  auto draw = [&] {
    select_field("lang", "Sprache", choice == 0 ? "Deutsch" : "Englisch", 240, 36, 14, [&] {
      ++option_frames;
      if (ImGui::Selectable("Englisch")) choice = 1;
    });
  };
  ui.frames(2, draw);
  EXPECT_EQ(option_frames, 0);
  const WidgetInfo& combo = ui.get("Sprache", WidgetRole::ComboBox);
  EXPECT_FLOAT_EQ(width_of(combo), 240);
  EXPECT_FLOAT_EQ(height_of(combo), 36);
  ui.click("Sprache", draw);
  ui.frame(draw);
  EXPECT_GT(option_frames, 0);
}

}  // namespace
}  // namespace quarn::ui
