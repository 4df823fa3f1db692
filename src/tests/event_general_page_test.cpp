/*
 * Drives the editor's general page, the access code section and the SRT passphrase field through
 * the headless UI harness. A draw function is run for some frames, widgets are found by accessible
 * name and role, and clicks and typed text go in through further frames with the same draw
 * function. Results are read from the draft or the secret string that the widgets write to, and
 * from widget rectangles where the layout matters.
 */
#include "quarn/app/administration/event_general_page.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app::administration {
namespace {

using test_support::UiHarness;

// Holds the harness, the draft and the zone together for one test. Each call of page() returns a
// new closure, but all of them work on this one draft, so typed input carries over from frame to
// frame.
struct GeneralPageFixture {
  UiHarness ui{test_support::UiHarnessOptions{.window = false}};
  EventEditorDraft draft = empty_event_draft(SessionScope{});
  core::TimeZone zone = core::TimeZone::named("Europe/Berlin").value_or(core::TimeZone::utc());

  // The closure captures this, so the fixture must stay in place while it is in use.
  UiHarness::Draw page(float width, bool access = false) {
    return [this, width, access] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(1400.0F, 1000.0F));
      ImGui::Begin("page-under-test", nullptr, ImGuiWindowFlags_NoDecoration);
      // The width under test, given in points, applies to this child area; the window around it is
      // larger, so the child alone limits the page.
      ImGui::BeginChild("area", ImVec2(ui::mirelo::pt(width), 900.0F));
      if (access) {
        event_access_code_section(draft);
      } else {
        event_general_page(draft, zone);
      }
      // ImGui wants EndChild and End called whatever the Begin calls returned, so neither depends
      // on a condition.
      ImGui::EndChild();
      ImGui::End();
    };
  }
};

TEST(EventGeneralPage, NameAndAppointmentStandSideBySideFrom540Points) {
  EXPECT_FALSE(name_columns_side_by_side(539.0F));
  EXPECT_TRUE(name_columns_side_by_side(540.0F));
  // Checks that the drawn page obeys the predicate on both sides of the limit: at 540 the date
  // starts at the same height and to the right of the name, at 539 it lies below it.
  for (const float width : {539.0F, 540.0F}) {
    GeneralPageFixture f;
    f.ui.frames(2, f.page(width));
    const ui::WidgetInfo& name = f.ui.get("Veranstaltungsname", ui::WidgetRole::TextField);
    const ui::WidgetInfo& date = f.ui.get("Datum des nächsten Termins", ui::WidgetRole::TextField);
    if (width >= 540.0F) {
      EXPECT_FLOAT_EQ(date.min.y, name.min.y) << width;
      EXPECT_GT(date.min.x, name.max.x) << width;
    } else {
      EXPECT_GT(date.min.y, name.max.y) << width;
    }
  }
}

TEST(EventGeneralPage, TypingTheDateRecomputesTheSchedule) {
  GeneralPageFixture f;
  f.ui.frames(2, f.page(700.0F));
  f.ui.click("Datum des nächsten Termins", f.page(700.0F), ui::WidgetRole::TextField);
  f.ui.type_text("30.03.2025", f.page(700.0F));
  f.ui.frames(1, f.page(700.0F));
  EXPECT_EQ(f.draft.date_text, "30.03.2025");
  EXPECT_EQ(f.draft.schedule_text, "2025-03-30T10:00:00+02:00") << "an empty time counts as 10:00";
  f.ui.click("Uhrzeit des nächsten Termins", f.page(700.0F), ui::WidgetRole::TextField);
  // The clock in Berlin jumps from 02:00 to 03:00 that night, so 02:30 does not exist. The
  // schedule then holds the typed date and time as they stand instead of an instant with an
  // offset.
  f.ui.type_text("02:30:00", f.page(700.0F));
  f.ui.frames(1, f.page(700.0F));
  EXPECT_EQ(f.draft.time_text, "02:30") << "the time field takes 5 characters";
  EXPECT_EQ(f.draft.schedule_text, "30.03.2025 02:30") << "inside the spring gap";
}

TEST(EventGeneralPage, PrerollChoiceFollowsTheChoiceRule) {
  GeneralPageFixture f;
  // Set explicitly, so that "Kein Vorlauf" has to be the checked entry once the list is open.
  f.draft.config.translation_preroll_seconds = 0;
  f.ui.frames(2, f.page(700.0F));
  f.ui.click("Vorlauf der Übersetzung", f.page(700.0F), ui::WidgetRole::ComboBox);
  // The entries are looked up after one more frame, in which the opened list is drawn.
  f.ui.frames(1, f.page(700.0F));
  const ui::WidgetInfo& none = f.ui.get("Kein Vorlauf", ui::WidgetRole::Selectable);
  EXPECT_EQ(none.checked, true);
  f.ui.click("1 Sekunde", f.page(700.0F), ui::WidgetRole::Selectable);
  EXPECT_EQ(f.draft.config.translation_preroll_seconds, 1);
}

TEST(EventGeneralPage, AccessCodeFieldOnlyWithTheSwitch) {
  GeneralPageFixture f;
  f.ui.frames(2, f.page(700.0F, true));
  // find() returns null for a missing widget, which suits a check for absence. The field must not
  // exist until the switch has set code_required.
  EXPECT_EQ(f.ui.find("Neuer Veranstaltungscode", ui::WidgetRole::TextField), nullptr);
  f.ui.click("Mit Veranstaltungscode", f.page(700.0F, true));
  f.ui.frames(1, f.page(700.0F, true));
  EXPECT_TRUE(f.draft.code_required);
  f.ui.click("Neuer Veranstaltungscode", f.page(700.0F, true), ui::WidgetRole::TextField);
  // Eight characters are typed and the last two, "34", are dropped.
  f.ui.type_text("ab12cd34", f.page(700.0F, true));
  f.ui.frames(1, f.page(700.0F, true));
  EXPECT_EQ(f.draft.new_code.expose(), "ab12cd") << "at most 6 characters";
}

}  // namespace
}  // namespace quarn::app::administration

namespace quarn::app::administration {
namespace {

// Runs the same clicks and 130 keystrokes twice, each time with a new harness and an empty secret.
// The editable field stops at its limit; the locked one is still drawn, but reports itself
// disabled and takes nothing.
TEST(SrtPassphraseField, TakesAtMost128CharactersAndOnlyWhenEditable) {
  for (const bool editable : {true, false}) {
    test_support::UiHarness ui{test_support::UiHarnessOptions{.window = false}};
    core::SecretString passphrase;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(800.0F, 400.0F));
      ImGui::Begin("srt-under-test", nullptr, ImGuiWindowFlags_NoDecoration);
      srt_passphrase_field(editable, passphrase, false, "SRT-Passphrase");
      ImGui::End();
    };
    ui.frames(2, draw);
    EXPECT_EQ(ui.get("SRT-Passphrase", ui::WidgetRole::TextField).enabled, editable);
    ui.click("SRT-Passphrase", draw, ui::WidgetRole::TextField);
    ui.type_text(std::string(130, 'k'), draw);
    ui.frames(1, draw);
    EXPECT_EQ(passphrase.size(), editable ? kSrtPassphraseLimit : 0U) << "editable " << editable;
  }
}

}  // namespace
}  // namespace quarn::app::administration
