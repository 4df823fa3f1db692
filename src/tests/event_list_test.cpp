// The event list of the left browser column and the selected event's header: the
// rows as they are drawn and operated in the headless harness over a fake runtime.

#include "quarn/app/app/event_list.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "window_fixture.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/event_context_menu.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {
namespace {

using namespace testing;
using protocol::EventStatus;
using protocol::SpaceStatus;
using test_support::UiHarness;
using ui::WidgetInfo;
using ui::WidgetRole;
namespace palette = ui::mirelo::palette;

// The default snapshot does not list this id, so it serves as an unknown selection and, in the
// group test, as a third event.
const Uuid kEventC = fixture_id(2, 3);

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The UTC fallback
// lets the test run on after the failure has been recorded.
core::TimeZone zone(std::string_view name) {
  const std::optional<core::TimeZone> found = core::TimeZone::named(name);
  EXPECT_TRUE(found.has_value()) << name << ": tzdata is missing";
  return found.value_or(core::TimeZone::utc());
}

core::Timestamp at(std::string_view rfc3339) { return core::Timestamp::parse_rfc3339(rfc3339).value(); }

std::string row_name(std::string_view title) { return "Veranstaltung " + std::string(title); }

ImVec2 centre_of(const WidgetInfo& info) { return ImVec2((info.min.x + info.max.x) / 2, (info.min.y + info.max.y) / 2); }

// Drawn glyphs of a colour: four textured vertices each (blanks draw nothing).
std::size_t glyphs_of_colour(const UiHarness& ui, ImU32 colour) {
  // Filled shapes take their colour from the white pixel of the font atlas, while letters sample
  // other places in it. Leaving out vertices at the white pixel therefore counts text alone, even
  // if a shape has the same colour.
  const ImVec2 white = ui.context()->IO.Fonts->TexUvWhitePixel;
  std::size_t vertices = 0;
  for (const ImDrawVert& v : ui.vertices_of_colour(colour)) {
    if (v.uv.x != white.x || v.uv.y != white.y) ++vertices;
  }
  return vertices / 4;
}

// The list in a 240 × 600 column of the harness, over the test window's snapshot.
struct ListHarness {
  // The zone is pinned so that the appointment texts in the rows do not depend on the computer
  // running the test.
  ListHarness() : ui({.display_size = ImVec2(240, 600)}) { window.app.local_zone = zone("Europe/Berlin"); }

  // The snapshot holds a shared pointer to a constant vector, so the list is replaced as a whole
  // and never edited in place.
  void set_spaces(std::vector<protocol::EventSpace> spaces) {
    window.snapshot().event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
  }
  // Fetches the snapshot anew on every draw, so a test can change it between frames and see the
  // effect in the next one.
  void draw() { event_list(window.app, current_snapshot(window.app)); }
  void frames(int n = 2) { ui.frames(n, [&] { draw(); }); }
  // Button 0 is the left mouse button and 1 the right, as ImGui numbers them.
  void click(const WidgetInfo& info, int button = 0) { ui.click(centre_of(info), [&] { draw(); }, button); }
  // The records describe a drawn frame, so tests that click and go on using the rectangle take a
  // copy of the result.
  const WidgetInfo& row(std::string_view title) { return ui.get(row_name(title), WidgetRole::Selectable); }

  // Picks the selection requests out of everything the window has sent; other commands are
  // skipped, so they do not disturb the counts.
  std::vector<command::Select> selects() {
    std::vector<command::Select> out;
    for (RuntimeCommand& c : window.sent()) {
      if (auto* select = std::get_if<command::Select>(&c)) out.push_back(*select);
    }
    return out;
  }

  // Declared before the harness and so destroyed after it.
  TestWindow window;
  UiHarness ui;
};

protocol::EventSpace inactive_space(const Uuid& id, std::string title) {
  protocol::EventSpace space = event_space(id, std::move(title));
  space.status = SpaceStatus::Inactive;
  return space;
}

TEST(EventScheduleText, NextAppointmentInTheGivenZone) {
  // The zone's offset at that instant decides both hour and day. In Berlin 00:30 UTC is still one
  // hour ahead and gives 01:30, while 08:30 UTC on the same day is two ahead and gives 10:30. New
  // York, four hours behind, is still on the 29th. Seconds are cut and not rounded: 23:05:59.9 UTC
  // becomes 00:05.
  const struct {
    std::optional<std::string_view> instant;
    std::string_view zone;
    std::string_view text;
  } cases[] = {
      {std::nullopt, "Europe/Berlin", "Dauerhafte Veranstaltung"},
      // Central European summer time began at 01:00 UTC that morning.
      {"2025-03-30T08:30:00Z", "Europe/Berlin", "30.03. · 10:30"},
      {"2025-03-30T00:30:00Z", "Europe/Berlin", "30.03. · 01:30"},
      {"2025-01-05T08:30:00Z", "Europe/Berlin", "05.01. · 09:30"},
      // Another computer, another day.
      {"2025-03-30T02:30:00Z", "America/New_York", "29.03. · 22:30"},
      {"2025-03-30T08:30:00Z", "Etc/UTC", "30.03. · 08:30"},
      {"2025-12-31T23:05:59.9Z", "Europe/Berlin", "01.01. · 00:05"},
  };
  for (const auto& c : cases) {
    const std::optional<core::Timestamp> instant = c.instant ? std::optional(at(*c.instant)) : std::nullopt;
    EXPECT_EQ(event_schedule_text(instant, zone(c.zone)), c.text) << c.instant.value_or("none") << " " << c.zone;
  }
}

TEST(SelectedEventTitle, TitleFoundByIdOrTheInvitation) {
  RuntimeSnapshot s = signed_in_snapshot();
  EXPECT_EQ(selected_event_title(s), "Gottesdienst");
  s.selected_event_space_id = kEventB;
  EXPECT_EQ(selected_event_title(s), "Abendmusik");
  s.selected_event_space_id = kEventC;  // not in the list
  EXPECT_EQ(selected_event_title(s), "Veranstaltung wählen");
  s.selected_event_space_id.reset();
  EXPECT_EQ(selected_event_title(s), "Veranstaltung wählen");
  s.selected_event_space_id = kEventA;
  // A blank title is still a found event, so the result is the empty string and not the
  // invitation.
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
      std::vector<protocol::EventSpace>{event_space(kEventA, "")});
  EXPECT_EQ(selected_event_title(s), "");
  // The list pointer itself may be null; that counts as not found, even though an id is still
  // selected.
  s.event_spaces.reset();
  EXPECT_EQ(selected_event_title(s), "Veranstaltung wählen");
}

TEST(EventList, RowsTheInactiveGroupAndTheEmptyText) {
  struct Case {
    const char* name;
    std::vector<protocol::EventSpace> spaces;
    std::vector<std::string> rows;  // in order on screen
    bool group;
    bool empty_text;
  };
  // The second case shows that inactive events alone still bring up the empty text, next to the
  // group that holds them.
  const Case cases[] = {
      {"empty", {}, {}, false, true},
      {"only inactive", {inactive_space(kEventA, "Alt"), inactive_space(kEventB, "Älter")}, {}, true, true},
      // The list's own order, nothing sorted; the inactive one only in the (closed) group.
      {"mixed",
       {event_space(kEventB, "Zuletzt"), inactive_space(kEventC, "Alt"), event_space(kEventA, "Anfang")},
       {row_name("Zuletzt"), row_name("Anfang")}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListHarness list;
    list.set_spaces(c.spaces);
    list.frames();
    std::vector<std::string> rows;
    // Records come in drawing order, so comparing the whole vector checks the order of the rows as
    // well as their number.
    for (const WidgetInfo& info : list.ui.records()) {
      if (info.role == WidgetRole::Selectable) rows.push_back(info.name);
    }
    EXPECT_EQ(rows, c.rows);
    const WidgetInfo* group = list.ui.find("Inaktive Veranstaltungen");
    EXPECT_EQ(group != nullptr, c.group);
    if (group) {
      EXPECT_EQ(group->checked, false);  // closed by default
    }
    // "Keine aktiven Veranstaltungen." is the only muted text when there are no rows.
    if (c.empty_text) {
      // Blanks are not counted: 5 letters, 7 letters, and 15 letters with the full stop make 28.
      EXPECT_EQ(glyphs_of_colour(list.ui, palette::kMuted), 28U);
    }
  }
}

TEST(EventList, RowGeometryTitleCutAndAccessibleName) {
  ListHarness list;
  const std::string title = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";  // 30 characters
  // In an ImGui label "##" starts a part that is not shown, and "%s" would be read as a format
  // where text is passed as one. The second title carries both, to prove that titles are treated
  // as plain text.
  list.set_spaces({event_space(kEventA, title), event_space(kEventB, "Abendmusik ## %s {}")});
  list.frames();
  const WidgetInfo& first = list.row(title);  // the full title in the name
  // The row spans the full 240 of the display, although its title is cut: the cut concerns the
  // drawn text, while the accessible name keeps all 30 characters.
  EXPECT_FLOAT_EQ(first.max.y - first.min.y, 42);
  EXPECT_FLOAT_EQ(first.max.x - first.min.x, 240);
  EXPECT_EQ(first.checked, true);
  // Only the selected row's title is bright: 20 letters and the ellipsis.
  EXPECT_EQ(glyphs_of_colour(list.ui, palette::kText), 21U);
  // Id characters in a title change nothing: the row is there under its full title.
  const WidgetInfo& second = list.row("Abendmusik ## %s {}");
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.checked, false);
  EXPECT_TRUE(second.enabled);

  // While the runtime is busy the rows stay visible but cannot be operated.
  list.window.snapshot().busy = true;
  list.frames(1);
  EXPECT_FALSE(list.row(title).enabled);
}

TEST(EventList, OnAirDotOnlyOnTheSelectedRowWhileNoEndIsRequested) {
  ListHarness list;
  // Gives the centre of the filled area in the success colour, or nothing if none is drawn, so one
  // call checks both presence and place.
  const auto dot = [&] { return list.ui.solid_centre_of_colour(palette::kSuccess); };
  list.frames();
  EXPECT_FALSE(dot());  // prepared, not on air

  list.window.snapshot().broadcast->status = EventStatus::Live;
  list.frames();
  ASSERT_TRUE(dot());
  const WidgetInfo first = list.row("Gottesdienst");
  // The dot's centre lies 3 from the left edge of the row and 13 below its top.
  EXPECT_NEAR(dot()->x, first.min.x + 3, 0.5);
  EXPECT_NEAR(dot()->y, first.min.y + 13, 0.5);

  // An interrupted broadcast still counts as on air. The broadcast stays the same while the
  // selection moves, and the dot goes with the selected row.
  list.window.snapshot().broadcast->status = EventStatus::Interrupted;
  list.window.snapshot().selected_event_space_id = kEventB;
  list.frames();
  ASSERT_TRUE(dot());
  EXPECT_NEAR(dot()->y, list.row("Abendmusik").min.y + 13, 0.5);

  list.window.snapshot().broadcast->end_requested_at = core::Timestamp{1, 0};
  list.frames();
  EXPECT_FALSE(dot());

  // A selected id that is not in the list: no row highlighted, no dot.
  list.window.snapshot().broadcast->end_requested_at.reset();
  // The end request was withdrawn first; otherwise its effect alone would explain a missing dot.
  list.window.snapshot().selected_event_space_id = kEventC;
  list.frames();
  EXPECT_FALSE(dot());
  EXPECT_EQ(list.row("Gottesdienst").checked, false);
  EXPECT_EQ(list.row("Abendmusik").checked, false);
}

TEST(EventList, ClickSelectsAndDoubleClickAsksForTheEditor) {
  {
    SCOPED_TRACE("click on another row");
    ListHarness list;
    list.frames();
    list.click(list.row("Abendmusik"));
    const std::vector<command::Select> selects = list.selects();
    ASSERT_EQ(selects.size(), 1U);
    EXPECT_EQ(selects[0].event_space_id, kEventB);
    ASSERT_TRUE(list.window.app.pending_selection);
    // A single click asks for the selection and nothing more; the pending entry records that no
    // editor is wanted.
    EXPECT_FALSE(list.window.app.pending_selection->open_editor);
    EXPECT_FALSE(list.window.app.event_editor);
  }
  {
    SCOPED_TRACE("double-click on another row");
    ListHarness list;
    list.frames();
    // Two clicks in a row form the double-click. The first already sends the selection, so the
    // second may only add the editor wish to the pending entry; a second command would select the
    // same event twice.
    const WidgetInfo row = list.row("Abendmusik");
    list.click(row);
    list.click(row);
    // One selection, now with the editor wish; the editor opens once it is answered.
    EXPECT_EQ(list.selects().size(), 1U);
    ASSERT_TRUE(list.window.app.pending_selection);
    EXPECT_EQ(list.window.app.pending_selection->event_space_id, kEventB);
    EXPECT_TRUE(list.window.app.pending_selection->open_editor);
  }
  {
    SCOPED_TRACE("click and double-click on the selected row");
    ListHarness list;
    list.frames();
    // Nothing has to be requested for the row already selected, so the second click opens the
    // editor at once, without a pending selection in between.
    const WidgetInfo row = list.row("Gottesdienst");
    list.click(row);
    EXPECT_TRUE(list.selects().empty());
    EXPECT_FALSE(list.window.app.event_editor);
    list.click(row);
    EXPECT_TRUE(list.selects().empty());
    ASSERT_TRUE(list.window.app.event_editor);
    EXPECT_EQ(list.window.app.event_editor->page, kEditorPageGeneral);
    EXPECT_EQ(list.window.app.event_editor->event_id, kEventA);
  }
}

TEST(EventList, MenuButtonAndRightClickOpenTheRowsOwnMenu) {
  ListHarness list;
  list.frames();
  // One button for each of the two rows, in row order, so the first belongs to the selected
  // "Gottesdienst".
  const std::vector<const WidgetInfo*> buttons = list.ui.find_all("···", WidgetRole::Button);
  ASSERT_EQ(buttons.size(), 2U);
  const WidgetInfo row = list.row("Gottesdienst");
  // (right − 25, top + 6) to (right − 3, top + 30).
  EXPECT_FLOAT_EQ(buttons[0]->min.x, row.max.x - 25);
  EXPECT_FLOAT_EQ(buttons[0]->max.x, row.max.x - 3);
  EXPECT_FLOAT_EQ(buttons[0]->min.y, row.min.y + 6);
  EXPECT_FLOAT_EQ(buttons[0]->max.y, row.min.y + 30);

  // The selected row's menu offers its items; clicking the button selects nothing.
  const WidgetInfo first_button = *buttons[0];
  list.click(first_button);
  // The menu's items are looked up after one further frame, in which the opened menu is drawn.
  list.frames(1);
  ASSERT_NE(list.ui.find(kMenuEdit, WidgetRole::Button), nullptr);
  EXPECT_TRUE(list.ui.get(kMenuEdit, WidgetRole::Button).enabled);
  EXPECT_TRUE(list.selects().empty());
  list.ui.click(kMenuEdit, [&] { list.draw(); }, WidgetRole::Button);
  EXPECT_TRUE(list.window.app.event_editor);

  // Another row's menu by a right-click: all its items greyed, and no selection.
  ListHarness other;
  other.frames();
  other.click(other.row("Abendmusik"), 1);
  other.frames(1);
  ASSERT_NE(other.ui.find(kMenuEdit, WidgetRole::Button), nullptr);
  // The items act on the selected event, so for another row they are shown but disabled; the
  // right-click must not change the selection to make them usable.
  EXPECT_FALSE(other.ui.get(kMenuEdit, WidgetRole::Button).enabled);
  EXPECT_TRUE(other.selects().empty());
}

TEST(EventList, InactiveGroupSelectsAndOffersTheEditorForTheSelectedOne) {
  ListHarness list;
  list.set_spaces({event_space(kEventA, "Gottesdienst"), inactive_space(kEventB, "Sommerfest"),
                   inactive_space(kEventC, "Adventskonzert")});
  list.frames();
  // A closed group does not draw its rows at all, so they cannot be found by name either.
  EXPECT_EQ(list.ui.find(row_name("Sommerfest")), nullptr);
  EXPECT_EQ(list.ui.find("Veranstaltung bearbeiten"), nullptr);
  list.ui.click("Inaktive Veranstaltungen", [&] { list.draw(); });
  list.frames(1);
  EXPECT_EQ(list.ui.get("Inaktive Veranstaltungen").checked, true);
  ASSERT_NE(list.ui.find(row_name("Adventskonzert")), nullptr);
  EXPECT_EQ(list.ui.find("Veranstaltung bearbeiten"), nullptr);  // none of them is selected

  // Rows in the group follow the same double-click rule as active ones: one selection request,
  // with the editor wish attached.
  const WidgetInfo summer = list.row("Sommerfest");
  list.click(summer);
  list.click(summer);
  EXPECT_EQ(list.selects().size(), 1U);
  ASSERT_TRUE(list.window.app.pending_selection);
  EXPECT_EQ(list.window.app.pending_selection->event_space_id, kEventB);
  EXPECT_TRUE(list.window.app.pending_selection->open_editor);

  // Once the runtime has selected it, its edit button stands under it.
  list.window.app.pending_selection.reset();
  // Plays the runtime's answer by hand: nothing pending, no longer busy, the new event selected
  // and no broadcast. Rows are disabled while the snapshot is busy, so that flag has to be cleared
  // before going on.
  list.window.snapshot().busy = false;
  list.window.snapshot().selected_event_space_id = kEventB;
  list.window.snapshot().broadcast.reset();
  list.frames();
  const WidgetInfo& edit = list.ui.get("Veranstaltung bearbeiten", WidgetRole::Button);
  // The button belongs to the selected row and not to the group as a whole, so it has to lie
  // between "Sommerfest" and the next row.
  EXPECT_GE(edit.min.y, list.row("Sommerfest").max.y);
  EXPECT_LE(edit.max.y, list.row("Adventskonzert").min.y);
  EXPECT_TRUE(edit.enabled);
  list.ui.click("Veranstaltung bearbeiten", [&] { list.draw(); }, WidgetRole::Button);
  ASSERT_TRUE(list.window.app.event_editor);
  EXPECT_EQ(list.window.app.event_editor->event_id, kEventB);
  EXPECT_EQ(list.window.app.event_editor->page, kEditorPageGeneral);
}

TEST(SelectedEventHeader, DrawsTheTitleOfTheSelectedEvent) {
  UiHarness ui({.display_size = ImVec2(800, 60)});
  RuntimeSnapshot s = signed_in_snapshot();
  ui.frames(2, [&] { selected_event_header(s); });
  // Taken as a base, so that the test need not know how many letters the fixed part of the header
  // has. Only the difference between the two titles counts, 19 − 12 = 7 more glyphs.
  const std::size_t title = glyphs_of_colour(ui, palette::kText);
  s.selected_event_space_id = kEventC;
  ui.frames(2, [&] { selected_event_header(s); });
  // "Gottesdienst" has 12 letters, "Veranstaltung wählen" 19; the mark's word is the same.
  EXPECT_EQ(glyphs_of_colour(ui, palette::kText), title + 19 - 12);
}

}  // namespace
}  // namespace quarn::app
