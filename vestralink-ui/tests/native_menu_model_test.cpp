// The menu model's rules: which action a model allows, and how texts from data are
// cleaned before the menu shows them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "native_menu_test_models.hpp"
#include "quarn/ui/native_menu/app_menu_model.hpp"
#include "quarn/ui/native_menu/native_app_menu.hpp"

namespace quarn::ui::native_menu {
namespace {

using namespace test_models;
using enum AppMenuActionKind;

// Checks two pure functions through tables: whether a model allows an action, and what a text from
// data looks like after cleaning. Each action case takes a fresh signed-in model, applies one
// change to it and compares the answer for one action with the expected one, so cases cannot
// influence each other. A smaller test pins down how actions compare, since the profile id is part
// of their identity.
struct ActionCase {
  const char* what;
  // Edits the case's own copy of the signed-in model before the question is asked.
  std::function<void(AppMenuModel&)> change;
  // A plain action kind converts to an action without a profile id, which is why most rows name
  // just the kind.
  AppMenuAction action;
  bool enabled;
};

void no_change(AppMenuModel&) {}
// A model without an account label counts as signed out; no separate flag exists for it in these
// cases.
void forget_account(AppMenuModel& m) { m.account_label.reset(); }
void block_navigation(AppMenuModel& m) { m.navigation_enabled = false; }
void block_sign_out(AppMenuModel& m) { m.sign_out_enabled = false; }

// The rows add up to one rule. About and quit work in every state, and the rest needs an account.
// Sign-out and profile switches depend on the sign-out switch, the other actions on the navigation
// switch. Actions from the model's groups also need an enabled item carrying them. A switch
// further needs a known profile, matched by exact id, that has an address and is not active.
TEST(MenuActionState, FollowsTheAccountTheTwoSwitchesAndTheModelsOwnEntries) {
  const ActionCase cases[] = {
      // Quit and about work in every state.
      {"quit signed out", forget_account, quit, true},
      {"about signed out", forget_account, about, true},
      {"quit with nothing allowed",
       [](AppMenuModel& m) {
         // Removes the account and turns both switches off at once, the most restrictive state in
         // this table.
         forget_account(m);
         block_navigation(m);
         block_sign_out(m);
       },
       quit, true},
      // Everything else needs an account, whatever the switches say.
      {"settings signed out", forget_account, settings, false},
      {"account settings signed out", forget_account, account_settings, false},
      {"sign-out signed out", forget_account, sign_out, false},
      {"profile switch signed out", forget_account, AppMenuAction::switch_profile(kOtherProfile), false},
      {"edit event signed out", forget_account, edit_event, false},
      {"team signed out", forget_account, team, false},
      {"glossaries signed out", forget_account, glossaries, false},
      // Signed in with both switches on.
      {"account settings", no_change, account_settings, true},
      {"settings", no_change, settings, true},
      {"sign-out", no_change, sign_out, true},
      {"switch to another profile", no_change, AppMenuAction::switch_profile(kOtherProfile), true},
      {"switch to the active profile", no_change, AppMenuAction::switch_profile(kActiveProfile), false},
      {"switch to a profile without address", no_change, AppMenuAction::switch_profile(kEmptyProfile), false},
      {"switch to an unknown profile", no_change,
       AppMenuAction::switch_profile("ffffffff-ffff-4fff-bfff-ffffffffffff"), false},
      {"switch without a profile id", no_change, switch_profile, false},
      {"switch by an id in capitals", no_change, AppMenuAction::switch_profile("1C8D0B63-4A1F-4D2B-8E3F-6B7C8D9E0F1A"),
       false},
      {"edit event", no_change, edit_event, true},
      {"upload log", no_change, upload_log, true},
      {"team", no_change, team, true},
      {"glossaries", no_change, glossaries, true},
      // Navigation blocked: settings and the model's actions stop, sign-out does not.
      {"account settings, navigation blocked", block_navigation, account_settings, false},
      {"settings, navigation blocked", block_navigation, settings, false},
      {"glossaries, navigation blocked", block_navigation, glossaries, false},
      {"statistics, navigation blocked", block_navigation, statistics, false},
      {"recordings, navigation blocked", block_navigation, recordings, false},
      {"sign-out, navigation blocked", block_navigation, sign_out, true},
      {"switch, navigation blocked", block_navigation, AppMenuAction::switch_profile(kOtherProfile), true},
      // Sign-out blocked (audio in use): sign-out and switching stop, the rest does not.
      {"sign-out, sign-out blocked", block_sign_out, sign_out, false},
      {"switch, sign-out blocked", block_sign_out, AppMenuAction::switch_profile(kOtherProfile), false},
      {"settings, sign-out blocked", block_sign_out, settings, true},
      {"video sources, sign-out blocked", block_sign_out, video_sources, true},
      // The model's items carry their own condition.
      {"listener notice, its item disabled",
       [](AppMenuModel& m) { group_item(m, listener_notice).enabled = false; }, listener_notice, false},
      {"edit event, another item disabled",
       [](AppMenuModel& m) { group_item(m, listener_notice).enabled = false; }, edit_event, true},
      {"edit event, no item carries it", [](AppMenuModel& m) { m.groups.clear(); }, edit_event, false},
      {"statistics, one of two items enabled",
       [](AppMenuModel& m) {
         // The disabled item stays in the model and an enabled one with the same action is added,
         // so a single enabled carrier has to be enough.
         group_item(m, statistics).enabled = false;
         m.groups.back().items.push_back(app_menu_item(statistics, true));
       },
       statistics, true},
      // Settings, glossaries and sign-out are the application menu's own: no model item needed.
      {"settings without any groups", [](AppMenuModel& m) { m.groups.clear(); }, settings, true},
      {"glossaries without any groups", [](AppMenuModel& m) { m.groups.clear(); }, glossaries, true},
      {"glossaries, sign-out blocked", block_sign_out, glossaries, true},
  };
  for (const ActionCase& c : cases) {
    AppMenuModel model = signed_in_model();
    c.change(model);
    EXPECT_EQ(menu_action_state(model, c.action), c.enabled) << c.what;
  }
}

TEST(MenuAction, OnlyAProfileSwitchCarriesAnId) {
  EXPECT_EQ(AppMenuAction::switch_profile(kOtherProfile), AppMenuAction::switch_profile(kOtherProfile));
  EXPECT_NE(AppMenuAction::switch_profile(kOtherProfile), AppMenuAction::switch_profile(kActiveProfile));
  // A switch built from the kind alone has an empty id, so it differs from every switch to a real
  // profile.
  EXPECT_NE(AppMenuAction::switch_profile(kOtherProfile), AppMenuAction(switch_profile));
  EXPECT_EQ(AppMenuAction(settings).profile_id(), "");
  // A switch has no fixed text, because its menu entries show the profiles' names.
  EXPECT_EQ(menu_entry_text(switch_profile), "");
}

// Broken bytes are replaced and control characters dropped before the limit of 120 applies. In the
// case with controls around the 120 umlauts, 124 characters go in, three controls vanish, and the
// trailing "x" is cut as number 121.
TEST(MenuText, RemovesControlCharactersAndKeepsTheFirst120) {
  const std::string umlauts_130 = [] {
    std::string s;
    for (int i = 0; i < 130; ++i) s += "\xC3\xA4";  // ä
    return s;
  }();
  // Each umlaut takes two bytes, so 240 bytes are 120 characters; a limit counted in bytes would
  // keep just 60.
  const std::string umlauts_120 = umlauts_130.substr(0, 240);
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\x7FB" would be read as one escape, not as DEL and a "B". The no-break space,
  // U+00A0, lies just past the C1 controls, which end at U+009F.
  const Case cases[] = {
      {"plain", "Maria Beispiel", "Maria Beispiel"},
      {"C0 controls", "Maria\tBei\nspiel\r\x01", "MariaBeispiel"},
      {"DEL and C1 controls", "A\x7F" "B\xC2\x80" "C\xC2\x85" "D\xC2\x9F", "ABCD"},
      {"no-break space is not a control", "A\xC2\xA0" "B", "A\xC2\xA0" "B"},
      {"an ampersand stays single", "Ton & Technik", "Ton & Technik"},
      {"ImGui's id and format marks are plain text", "##x %s %n", "##x %s %n"},
      {"characters, not bytes, are counted", umlauts_130, umlauts_120},
      {"removed controls do not count", "\x01\x02" + umlauts_120 + "\x03" "x", umlauts_120},
      {"a broken byte becomes a replacement character", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a cut sequence too", "a\xC3", "a\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(menu_text(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace quarn::ui::native_menu
