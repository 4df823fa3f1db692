/*
 * Checks which entries of an event row's menu can be chosen and what choosing one does. A table
 * test asks event_menu_items for the rules without drawing. The drawing tests open an ImGui pop-up
 * once, fill it frame by frame, click entries through the UI harness and then read the app's
 * state. The last test does the same for the input row's single entry, which sends a command
 * instead of opening a dialog.
 */
#include "quarn/app/app/event_context_menu.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <functional>
#include <string_view>
#include <variant>

#include "window_fixture.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::app {
namespace {

using namespace testing;
using protocol::EventStatus;
using test_support::UiHarness;
using ui::WidgetRole;

// Fixes the order in which MenuHarness::enabled reports the states, so the expected vectors below
// must list them in this order.
constexpr std::array<std::string_view, 6> kItems = {kMenuArchive, kMenuStatistics, kMenuListenerInformation,
                                                    kMenuEdit,    kMenuDuplicate,  kMenuRemove};
// ImGui finds a pop-up by its name, so opening and drawing must use the same string in the same
// window.
constexpr const char* kPopup = "event-row-menu";

TEST(EventContextMenu, WhichItemsCanBeChosen) {
  struct Case {
    const char* name;
    bool preview;
    bool selected;
    std::function<void(ControlRoomApp&, RuntimeSnapshot&)> edit;
    EventMenuItems items;
  };
  const auto none = [](ControlRoomApp&, RuntimeSnapshot&) {};
  // Dereferences the broadcast, so the window's snapshot must hold one from the start.
  const auto live = [](ControlRoomApp&, RuntimeSnapshot& s) { s.broadcast->status = EventStatus::Live; };
  const EventMenuItems all{true, true, true, true, true, true};
  const Case cases[] = {
      {"selected row, idle", false, true, none, all},
      {"another row", false, false, none, {}},
      {"another row in the preview", true, false, none, {}},
      {"on air", false, true, live, {.archive = true, .statistics = true}},
      {"on air, end requested", false, true,
       [](ControlRoomApp&, RuntimeSnapshot& s) {
         s.broadcast->status = EventStatus::Live;
         // The status is still Live here. The requested end alone is what releases the entries
         // again, unlike in the case above.
         s.broadcast->end_requested_at = core::Timestamp{1, 0};
       },
       all},
      {"runtime busy", false, true, [](ControlRoomApp&, RuntimeSnapshot& s) { s.busy = true; },
       {.archive = true, .statistics = true}},
      {"design preview on air", true, true, live, all},
      // The editor item stays: the editor's own guard answers with its sentence.
      {"unsaved edits", false, true, [](ControlRoomApp& a, RuntimeSnapshot&) { a.team.emplace().create_form = TeamCreateForm{"anna", ""}; },
       {.edit = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window per case keeps one case's edits out of the next.
    TestWindow window(c.preview);
    c.edit(window.app, window.snapshot());
    EXPECT_EQ(event_menu_items(window.app, window.snapshot(), c.selected), c.items);
  }
}

// The row menu as the events list opens it, drawn in the headless window.
struct MenuHarness {
  explicit MenuHarness(bool preview = false) : window(preview) {}

  void draw(bool selected) {
    // Held for the whole frame: the row below refers into the list this snapshot shares, and must
    // stay valid while the menu acts on it.
    const RuntimeSnapshot snapshot = current_snapshot(window.app);
    // Row 0 is the selected event and row 1 another one, so the sample needs at least two events.
    const protocol::EventSpace& row = snapshot.event_spaces->at(selected ? 0 : 1);
    // Opened in the first frame only. Opening it again in later frames would bring back a menu
    // that an entry had just closed, and the tests could not see it close.
    if (!opened) {
      ImGui::OpenPopup(kPopup);
      opened = true;
    }
    menu_open = ImGui::BeginPopup(kPopup);
    // EndPopup may be called only when BeginPopup returned true.
    if (menu_open) {
      event_context_menu(window.app, snapshot, row, selected);
      ImGui::EndPopup();
    }
  }

  std::vector<bool> enabled() const {
    std::vector<bool> states;
    for (std::string_view item : kItems) states.push_back(ui.get(item, WidgetRole::Button).enabled);
    return states;
  }

  TestWindow window;
  UiHarness ui;
  bool opened = false;
  bool menu_open = false;
};

TEST(EventContextMenu, SelectedRowOffersItsItemsAndAnotherRowNone) {
  {
    MenuHarness harness;
    auto draw = [&] { harness.draw(false); };
    // The second frame lets the pop-up settle at its final size before its buttons are read or
    // clicked.
    harness.ui.frames(2, draw);
    EXPECT_EQ(harness.enabled(), std::vector<bool>(6, false));
    // A click on a greyed item does nothing and leaves the menu open.
    harness.ui.click(kMenuDuplicate, draw, WidgetRole::Button);
    EXPECT_FALSE(harness.window.app.duplicate);
    EXPECT_TRUE(harness.menu_open);
  }
  {
    MenuHarness harness;
    harness.window.snapshot().broadcast->status = EventStatus::Live;
    auto draw = [&] { harness.draw(true); };
    harness.ui.frames(2, draw);
    EXPECT_EQ(harness.enabled(), (std::vector<bool>{true, true, false, false, false, false}));
  }
  {
    // Same live broadcast as in the block before, but in the preview, where it greys out nothing.
    MenuHarness harness(true);
    harness.window.snapshot().broadcast->status = EventStatus::Live;
    auto draw = [&] { harness.draw(true); };
    harness.ui.frames(2, draw);
    EXPECT_EQ(harness.enabled(), std::vector<bool>(6, true));
  }
}

TEST(EventContextMenu, AChosenItemActsAndClosesTheMenu) {
  struct Case {
    std::string_view item;
    std::function<bool(const ControlRoomApp&)> done;
  };
  // The two entries that open the editor differ only in where it opens: page 4, section 4 for the
  // listener information, page 0 for editing. The removal must record event, revision, title and
  // session as they were in the row.
  const Case cases[] = {
      {kMenuArchive, [](const ControlRoomApp& a) { return a.archive.has_value(); }},
      {kMenuStatistics, [](const ControlRoomApp& a) { return a.statistics.has_value(); }},
      {kMenuListenerInformation,
       [](const ControlRoomApp& a) { return a.event_editor && a.event_editor->page == 4 && a.event_editor->section == 4; }},
      {kMenuEdit, [](const ControlRoomApp& a) { return a.event_editor && a.event_editor->page == 0; }},
      {kMenuDuplicate, [](const ControlRoomApp& a) { return a.duplicate && a.duplicate->source.id == kEventA; }},
      {kMenuRemove,
       [](const ControlRoomApp& a) {
         return a.pending_removal && a.pending_removal->event_id == kEventA && a.pending_removal->revision == 3 &&
                a.pending_removal->title == "Gottesdienst" && a.pending_removal->scope == session();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    MenuHarness harness;
    auto draw = [&] { harness.draw(true); };
    harness.ui.frames(2, draw);
    harness.ui.click(c.item, draw, WidgetRole::Button);
    EXPECT_TRUE(c.done(harness.window.app));
    // menu_open is read before the entries are drawn, so a close caused by an entry shows only in
    // the following frame.
    harness.ui.frame(draw);
    EXPECT_FALSE(harness.menu_open);
  }
}

TEST(EventContextMenu, ForgetInputSendsTheSourceAndCloses) {
  TestWindow window;
  UiHarness ui;
  event_config::InputSource source;
  // Only the id is set, since that is what the command has to carry.
  source.id = kSourceA;
  bool opened = false;
  bool open = false;
  auto draw = [&] {
    if (!opened) {
      ImGui::OpenPopup("source-row-menu");
      opened = true;
    }
    open = ImGui::BeginPopup("source-row-menu");
    if (open) {
      forget_input_item(window.app, source);
      ImGui::EndPopup();
    }
  };
  ui.frames(2, draw);
  const ui::WidgetInfo& item = ui.get(kMenuForgetInput, WidgetRole::Button);
  EXPECT_TRUE(item.enabled);
  // The entry must be at least 36 pixels high, so that it stays easy to hit.
  EXPECT_GE(item.max.y - item.min.y, 36.0F);
  ui.click(kMenuForgetInput, draw, WidgetRole::Button);
  const auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<command::ForgetInput>(sent.front()).source_id, kSourceA);
  // As above, the closing is visible only when BeginPopup is asked again.
  ui.frame(draw);
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace quarn::app
