// The navigation list and the account menu, operated in the headless harness.

#include "quarn/ui/navigation_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

// Middle of the reported rectangle, the point least affected by edges and rounding when a test
// clicks a widget.
ImVec2 centre_of(const WidgetInfo& info) { return ImVec2((info.min.x + info.max.x) / 2, (info.min.y + info.max.y) / 2); }

// Draws one navigation list per frame and collects what it reports. A pick belongs to the single
// frame that returned it, so draw() appends to picked_ and activated_ instead of overwriting them;
// a test can then check the whole history after several frames.
class NavigationListTest : public ::testing::Test {
 protected:
  NavigationListTest() : ui_({.display_size = ImVec2(400, 400)}) {}

  void draw() {
    const NavigationPick pick = navigation_list_body(
        NavigationList{.id = "sources", .entries = entries_, .empty_text = "Keine Quellen", .selected = selected_});
    if (pick.picked) picked_.push_back(*pick.picked);
    if (pick.activated) activated_.push_back(*pick.activated);
  }
  // Every frame of a click, so that nothing a frame reported is lost.
  void click(const WidgetInfo& info) { ui_.click(centre_of(info), [&] { draw(); }); }

  UiHarness ui_;
  // Two entries with the same label: only the key tells them apart.
  std::vector<NavigationEntry> entries_{{"a1", "Kanzel"}, {"b2", "Orgel"}, {"c3", "Orgel"}};
  // Does not own its text: whatever is assigned must outlive the frames drawn afterwards. The
  // tests use string literals.
  std::optional<std::string_view> selected_;
  std::vector<std::string> picked_;
  std::vector<std::string> activated_;
};

TEST_F(NavigationListTest, FullWidthButtonsAndTheSelectedOne) {
  selected_ = "b2";
  ui_.frames(2, [&] { draw(); });
  const std::vector<const WidgetInfo*> rows = ui_.find_all("Orgel", WidgetRole::Selectable);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_FLOAT_EQ(rows[0]->max.x - rows[0]->min.x, 400);
  EXPECT_FLOAT_EQ(rows[0]->max.y - rows[0]->min.y, 36);
  // Both rows read "Orgel", in the order of entries_: the first is b2, the second c3. Selection
  // goes by key, so exactly one of the two is checked.
  EXPECT_EQ(rows[0]->checked, true);
  EXPECT_EQ(rows[1]->checked, false);
  EXPECT_EQ(ui_.get("Kanzel").checked, false);

  selected_.reset();
  ui_.frame([&] { draw(); });
  for (const WidgetInfo& info : ui_.records()) EXPECT_NE(info.checked, true) << info.name;
}

TEST_F(NavigationListTest, ClickPicksAndDoubleClickAlsoActivates) {
  ui_.frames(2, [&] { draw(); });
  // Copied, because the clicks below draw further frames and the same record is used again after
  // them. Index 1 is the second "Orgel", key c3.
  const WidgetInfo second_organ = *ui_.find_all("Orgel")[1];
  click(second_organ);
  EXPECT_EQ(picked_, (std::vector<std::string>{"c3"}));
  EXPECT_TRUE(activated_.empty());

  // The second press within the double-click time: picked and activated once more,
  // and its release is no further pick.
  click(second_organ);
  EXPECT_EQ(picked_, (std::vector<std::string>{"c3", "c3"}));
  EXPECT_EQ(activated_, (std::vector<std::string>{"c3"}));

  ui_.frames(30, [&] { draw(); });  // past the double-click time
  click(ui_.get("Kanzel"));
  EXPECT_EQ(picked_.back(), "a1");
  // Still the one activation from the double click: a single click picks without activating.
  EXPECT_EQ(activated_.size(), 1U);
}

TEST_F(NavigationListTest, WithoutEntriesOnlyTheEmptyText) {
  entries_.clear();
  ui_.frames(2, [&] { draw(); });
  for (const WidgetInfo& info : ui_.records()) EXPECT_NE(info.role, WidgetRole::Selectable) << info.name;
  // Clicks the middle of the 400 wide display, 20 down, which is inside a 36 high row starting at
  // the top. With no entries the click must report nothing.
  ui_.click(ImVec2(200, 20), [&] { draw(); });
  EXPECT_TRUE(picked_.empty());
}

// Runs of white space count as one separator and words after the second are ignored: "  anna
// lena berg " gives "AL". Some literals are split in two because a hex escape takes in every hex
// digit that follows, so "\xA0Berg" would swallow the B and the e.
TEST(AccountInitials, FirstLettersOfTheFirstTwoWords) {
  const struct {
    std::string_view name;
    std::string_view initials;
  } cases[] = {
      {"Maria Beispiel", "MB"},
      {"maria", "M"},
      {"", ""},
      {"   ", ""},
      {"  anna   lena berg ", "AL"},
      {"Anna\xC2\xA0" "Berg", "AB"},            // no-break space separates words
      {"\xC3\xA9lodie dupont", "\xC3\x89" "D"},  // é → É
      {"\xC3\x9F" "ad x", "SSX"},                // full upper-casing: ß → SS
      {"Jo\tAnn", "JA"},
  };
  for (const auto& c : cases) EXPECT_EQ(account_initials(c.name), c.initials) << c.name;
}

TEST(AccountMenuWidget, ButtonOpensTheMenuAndReportsTheChoice) {
  UiHarness ui({.display_size = ImVec2(300, 300)});
  std::vector<int> chosen;
  auto draw = [&] {
    const int choice = account_menu(AccountMenu{"Maria Beispiel", "Profileinstellungen", "Abmelden"});
    // Nearly every frame returns kAccountMenuNone; dropping it leaves one element per actual
    // choice.
    if (choice != kAccountMenuNone) chosen.push_back(choice);
  };
  ui.frames(2, draw);
  const WidgetInfo& button = ui.get("Konto: Maria Beispiel", WidgetRole::Button);
  EXPECT_FLOAT_EQ(button.max.x - button.min.x, 300);
  EXPECT_FLOAT_EQ(button.max.y - button.min.y, 36);
  EXPECT_EQ(ui.find("Abmelden"), nullptr);

  ui.click("Konto: Maria Beispiel", draw);
  // One more frame after the click, so that the opened menu is drawn and reported before its
  // entries are looked up.
  ui.frame(draw);
  ASSERT_NE(ui.find("Abmelden"), nullptr);
  ui.click("Abmelden", draw);
  ui.frame(draw);
  EXPECT_EQ(chosen, (std::vector<int>{kAccountMenuSecond}));
  EXPECT_EQ(ui.find("Abmelden"), nullptr);  // closed

  ui.click("Konto: Maria Beispiel", draw);
  ui.frame(draw);
  ui.click("Profileinstellungen", draw);
  // The earlier choice is still in the list: "Profileinstellungen" is the first entry of
  // AccountMenu, "Abmelden" the second.
  EXPECT_EQ(chosen, (std::vector<int>{kAccountMenuSecond, kAccountMenuFirst}));

  // A click elsewhere closes the menu without a choice.
  ui.click("Konto: Maria Beispiel", draw);
  ui.frame(draw);
  ASSERT_NE(ui.find("Abmelden"), nullptr);
  // Near the bottom edge of the 300 by 300 display, well away from the 36 high button.
  ui.click(ImVec2(150, 290), draw);
  ui.frame(draw);
  EXPECT_EQ(ui.find("Abmelden"), nullptr);
  EXPECT_EQ(chosen.size(), 2U);
}

}  // namespace
}  // namespace quarn::ui
