// The installed menu against a recording backend: what the installation builds, how
// each frame's sync keeps the bar in step with the model, and which clicks come out as
// actions.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "native_menu_test_models.hpp"
#include "quarn/ui/native_menu/native_app_menu.hpp"
#include "quarn/ui/native_menu/recording_menu_backend.hpp"

namespace quarn::ui::native_menu {
namespace {

using namespace test_models;
using enum AppMenuActionKind;
using Actions = std::vector<AppMenuAction>;

// Runs the installed menu against a backend that records instead of drawing, so tests can read the
// bar, count full builds and in-place updates, and report clicks by id or text. A click is queued
// and asks for a repaint; the next sync decides whether it becomes an action. That sync also
// compares the new model with the stored one and either leaves the bar alone, edits entries in
// place or rebuilds it under a new generation number. Expected bars mostly come from installing
// the same model afresh and comparing.
std::string describe(const MenuEntry& entry) {
  // The enum value is the index, so the names must follow the order of the entry kinds, and a new
  // kind needs a name here.
  static constexpr const char* kKinds[] = {"item", "check", "info", "separator", "submenu"};
  // A checked profile reads as check "Produktion" vestralink:1:4 checked; a dash stands for an
  // entry without an id.
  return fmt::format("{} \"{}\" {}{}{}", kKinds[static_cast<int>(entry.kind)], entry.text,
                     entry.id.empty() ? "-" : entry.id, entry.enabled ? "" : " disabled",
                     entry.checked ? " checked" : "");
}

// One line per entry, a submenu's entries indented below it.
std::vector<std::string> describe_menu(const MenuEntry& menu) {
  std::vector<std::string> lines{describe(menu)};
  for (const MenuEntry& entry : menu.entries) {
    lines.push_back("  " + describe(entry));
    // Goes one submenu deep, which covers the profile list; entries nested deeper would not show
    // up in the comparison.
    for (const MenuEntry& child : entry.entries) lines.push_back("    " + describe(child));
  }
  return lines;
}

std::vector<std::string> all_ids(const MenuBar& bar) {
  std::vector<std::string> ids;
  for (const MenuEntry& menu : bar.menus) {
    for (const MenuEntry& entry : menu.entries) {
      // Separators, info rows and submenu titles have no id and are skipped.
      if (!entry.id.empty()) ids.push_back(entry.id);
      // Taken without a check, because each profile row has an id, even a disabled one.
      for (const MenuEntry& child : entry.entries) ids.push_back(child.id);
    }
  }
  return ids;
}

// The bar with the ids of another build generation, to compare a rebuilt bar with a
// freshly installed one.
MenuBar with_generation(MenuBar bar, std::uint64_t from, std::uint64_t to) {
  // The closing colon keeps generations apart: "vestralink:1:" does not match an id that starts
  // with "vestralink:10:".
  const std::string old_prefix = fmt::format("vestralink:{}:", from);
  const std::string new_prefix = fmt::format("vestralink:{}:", to);
  auto rename = [&](MenuEntry& entry) {
    // Only the prefix changes and the entry's number stays, so vestralink:2:5 becomes
    // vestralink:1:5. Entries without an id do not match and are left as they are.
    if (entry.id.starts_with(old_prefix)) entry.id = new_prefix + entry.id.substr(old_prefix.size());
  };
  for (MenuEntry& menu : bar.menus) {
    for (MenuEntry& entry : menu.entries) {
      rename(entry);
      for (MenuEntry& child : entry.entries) rename(child);
    }
  }
  return bar;
}

// What a fresh installation from `model` shows.
MenuBar installed_bar(const AppMenuModel& model) {
  auto backend = std::make_shared<RecordingMenuBackend>();
  // The installed menu is a temporary that is gone after this statement; the bar is read
  // afterwards from the backend, which the local pointer keeps alive.
  EXPECT_TRUE(install_native_menu(backend, {}, model).has_value());
  return backend->bar();
}

std::string text_of(AppMenuActionKind kind) { return std::string(menu_entry_text(kind)); }

class InstalledMenu : public ::testing::Test {
 protected:
  // Can be called repeatedly in one test. The earlier menu still exists while the new one is
  // installed and is destroyed by emplace. Each installation starts again at generation 1, but the
  // repaint counter carries on.
  void install(const AppMenuModel& model) {
    auto installed = install_native_menu(backend, [count = repaints] { ++*count; }, model);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    menu.emplace(std::move(*installed));
    // Drops the record of the installation itself, so the build and update counts in the tests
    // cover later syncs alone.
    backend->clear_log();
  }

  // Reports a failed sync as a test failure and returns no actions. Tests that expect a failure
  // call sync_native_menu directly to read the error.
  Actions sync(const AppMenuModel& model) {
    auto result = sync_native_menu(*menu, model);
    EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error());
    return result.value_or(Actions{});
  }

  // Works on disabled entries too, which the tests use to show that the sync refuses the action.
  void click(std::string_view text) { EXPECT_TRUE(backend->choose_text(text)) << "no item \"" << text << "\""; }

  std::string id_of(std::string_view text) const {
    const MenuEntry* entry = backend->find(text);
    EXPECT_NE(entry, nullptr) << text;
    // An entry that is not found fails the test and gives an empty id instead of dereferencing
    // null.
    return entry != nullptr ? entry->id : std::string();
  }

  std::shared_ptr<RecordingMenuBackend> backend = std::make_shared<RecordingMenuBackend>();
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::optional<NativeAppMenu> menu;
};

TEST_F(InstalledMenu, BuildsTheApplicationMenuThenOneMenuPerGroup) {
  install(signed_in_model());
  EXPECT_TRUE(backend->attached());
  EXPECT_EQ(menu->generation(), 1U);
  const MenuBar& bar = backend->bar();
  ASSERT_EQ(bar.menus.size(), 5U);
  // Numbers run through the whole bar in display order, a submenu's children included, and go on
  // from menu to menu: the first menu ends at 8 and the second starts at 9. Rows that cannot be
  // chosen by their nature get none, but the disabled "Leer" does, so enabling it later leaves the
  // other numbers unchanged.
  EXPECT_EQ(describe_menu(bar.menus[0]), (std::vector<std::string>{
                                             "submenu \"Vestralink\" -",
                                             "  item \"Über Vestralink\" vestralink:1:0",
                                             "  separator \"\" - disabled",
                                             "  info \"Maria Beispiel\" - disabled",
                                             "  item \"Profileinstellungen …\" vestralink:1:1",
                                             "  separator \"\" - disabled",
                                             "  item \"Einstellungen …\" vestralink:1:2",
                                             "  item \"Glossare …\" vestralink:1:3",
                                             "  submenu \"Serverprofil\" -",
                                             "    check \"Produktion\" vestralink:1:4 checked",
                                             "    check \"Probe\" vestralink:1:5",
                                             "    check \"Leer\" vestralink:1:6 disabled",
                                             "  separator \"\" - disabled",
                                             "  item \"Abmelden\" vestralink:1:7",
                                             "  separator \"\" - disabled",
                                             "  item \"Vestralink beenden\" vestralink:1:8",
                                         }));
  EXPECT_EQ(describe_menu(bar.menus[1]), (std::vector<std::string>{
                                             "submenu \"Veranstaltung\" -",
                                             "  item \"Veranstaltung bearbeiten …\" vestralink:1:9",
                                             "  item \"Videoquellen …\" vestralink:1:10",
                                             "  item \"Netzwerkeingänge …\" vestralink:1:11",
                                             "  item \"Verbindung prüfen …\" vestralink:1:12",
                                             "  item \"Encoderzugang …\" vestralink:1:13",
                                             "  item \"Hinweis an Zuhörer …\" vestralink:1:14",
                                         }));
  EXPECT_EQ(describe_menu(bar.menus[2]),
            (std::vector<std::string>{"submenu \"Verwaltung\" -", "  item \"Team verwalten …\" vestralink:1:15"}));
  EXPECT_EQ(describe_menu(bar.menus[3]),
            (std::vector<std::string>{"submenu \"Admin\" -", "  item \"Protokoll an Server senden …\" vestralink:1:16"}));
  EXPECT_EQ(describe_menu(bar.menus[4]), (std::vector<std::string>{"submenu \"Auswertung\" -",
                                                                   "  item \"Statistik\" vestralink:1:17",
                                                                   "  item \"Aufnahmen & Transkripte\" vestralink:1:18"}));
}

TEST_F(InstalledMenu, SignedOutOnlyAboutAndQuitWork) {
  install(signed_out_model());
  const MenuEntry& app = backend->bar().menus[0];
  // Index 2 is the account row, after the about item and a separator.
  EXPECT_EQ(describe(app.entries[2]), "info \"Nicht angemeldet\" - disabled");
  for (AppMenuActionKind kind : {account_settings, settings, glossaries, sign_out}) {
    EXPECT_FALSE(backend->find(text_of(kind))->enabled) << text_of(kind);
  }
  EXPECT_FALSE(backend->find("Serverprofil")->enabled);
  // Starts at 1 because the application menu at index 0 mixes enabled and disabled entries and is
  // checked item by item above.
  for (std::size_t m = 1; m < backend->bar().menus.size(); ++m) {
    for (const MenuEntry& item : backend->bar().menus[m].entries) EXPECT_FALSE(item.enabled) << item.text;
  }
  EXPECT_TRUE(backend->find(text_of(about))->enabled);
  EXPECT_TRUE(backend->find(text_of(quit))->enabled);

  // Every item clicked once, in bar order: only the two that work come out.
  const std::vector<std::string> ids = all_ids(backend->bar());
  // The backend accepts clicks on disabled entries as well; the filtering happens in the sync
  // below.
  for (const std::string& id : ids) EXPECT_TRUE(backend->choose(id));
  // Each click asks for a repaint, including those that are refused later.
  EXPECT_EQ(*repaints, static_cast<int>(ids.size()));
  EXPECT_EQ(sync(signed_out_model()), (Actions{about, quit}));
}

TEST(NativeMenuInstallation, FailsWithoutAWindowOrWhenTheBarCannotBeBuilt) {
  auto windowless = install_native_menu(std::make_shared<RecordingMenuBackend>(false), {}, signed_in_model());
  ASSERT_FALSE(windowless.has_value());
  EXPECT_EQ(windowless.error(), "Kein Windows-App-Fenster vorhanden.");

  // A missing backend is reported with the same message as a missing window.
  auto no_backend = install_native_menu(nullptr, {}, signed_in_model());
  ASSERT_FALSE(no_backend.has_value());
  EXPECT_EQ(no_backend.error(), "Kein Windows-App-Fenster vorhanden.");

  auto failing = std::make_shared<RecordingMenuBackend>();
  // The text given here must come back unchanged as the installation's error.
  failing->fail_next("menu bar refused");
  auto refused = install_native_menu(failing, {}, signed_in_model());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "menu bar refused");
  // A refused bar must not leave the backend attached.
  EXPECT_FALSE(failing->attached());
}

TEST_F(InstalledMenu, AnUnchangedModelTouchesNothingAndKeepsClicksValid) {
  install(signed_in_model());
  click(text_of(settings));
  EXPECT_EQ(sync(signed_in_model()), (Actions{settings}));
  // Zero because install() cleared the log; the installation's own build is not counted.
  EXPECT_EQ(backend->full_builds(), 0);
  EXPECT_TRUE(backend->updates().empty());
  EXPECT_EQ(sync(signed_in_model()), Actions{});  // each click comes out once
}

struct InPlaceCase {
  const char* what;
  std::function<void(AppMenuModel&)> change;
  // A path holds the indexes of the menu, the entry and, inside a submenu, the child: {0, 7, 1} is
  // the second profile, "Probe". An empty list means that no entry is touched.
  std::vector<MenuEntryPath> updated;  // in bar order
};

TEST_F(InstalledMenu, TextAndEnabledChangesAreMadeInPlaceWithTheSameIds) {
  // These are all items of the model's groups, six, one, one and two of them, which lose their
  // enabled state together when navigation is blocked or the account goes.
  const std::vector<MenuEntryPath> model_items = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
                                                  {2, 0}, {3, 0}, {4, 0}, {4, 1}};
  // {0, 6} is "Glossare …", {0, 7} the profiles, {0, 9} "Abmelden".
  std::vector<MenuEntryPath> signed_out_updates = {{0, 2}, {0, 3}, {0, 5}, {0, 6}, {0, 7}, {0, 7, 1}, {0, 9}};
  // Of the profiles, "Probe" alone is listed for signing out: "Leer" was disabled before, and the
  // active one keeps its state.
  signed_out_updates.insert(signed_out_updates.end(), model_items.begin(), model_items.end());
  // Blocking navigation reaches the profile settings, settings and glossaries entries, but not the
  // profiles or sign-out.
  std::vector<MenuEntryPath> navigation_updates = {{0, 3}, {0, 5}, {0, 6}};
  navigation_updates.insert(navigation_updates.end(), model_items.begin(), model_items.end());
  const InPlaceCase cases[] = {
      {"only the change key", [](AppMenuModel& m) { m.change_key += ":other"; }, {}},
      {"navigation blocked", [](AppMenuModel& m) { m.navigation_enabled = false; }, navigation_updates},
      // The active profile keeps its enabled check item.
      {"sign-out blocked", [](AppMenuModel& m) { m.sign_out_enabled = false; }, {{0, 7}, {0, 7, 1}, {0, 9}}},
      {"an item's own flag", [](AppMenuModel& m) { group_item(m, listener_notice).enabled = false; }, {{1, 5}}},
      {"an address for the empty profile", [](AppMenuModel& m) { m.server_profiles[2].has_address = true; },
       {{0, 7, 2}}},
      {"the account's name", [](AppMenuModel& m) { m.account_label = "Maria B."; }, {{0, 2}}},
      {"a profile's name", [](AppMenuModel& m) { m.server_profiles[1].name = "Probe 2"; }, {{0, 7, 1}}},
      {"an item's label", [](AppMenuModel& m) { group_item(m, network_inputs).label = "Eingänge"; }, {{1, 2}}},
      {"signed out", [](AppMenuModel& m) { m.account_label.reset(); }, signed_out_updates},
  };
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    install(signed_in_model());
    const std::vector<std::string> ids = all_ids(backend->bar());
    AppMenuModel changed = signed_in_model();
    c.change(changed);
    // A click made before the change is stale by the time it is taken.
    click(text_of(about));
    // About is allowed in every state, so the empty result shows that the model change drops the
    // click, not that the action was refused.
    EXPECT_EQ(sync(changed), Actions{});
    EXPECT_EQ(backend->full_builds(), 0);
    EXPECT_EQ(backend->updates(), c.updated);
    EXPECT_EQ(all_ids(backend->bar()), ids);
    EXPECT_EQ(menu->generation(), 1U);
    // Both bars carry generation 1, so they can be compared directly, ids included.
    EXPECT_EQ(backend->bar(), installed_bar(changed));
    // The stored model moves on even when no entry had to change, as in the case where just the
    // change key differs.
    EXPECT_EQ(menu->model(), changed);
    // The same entry works again once the bar and the model agree, though its id never changed.
    click(text_of(about));
    EXPECT_EQ(sync(changed), Actions{about});
  }
}

TEST_F(InstalledMenu, NewProfilesMenusOrActionsRebuildTheBarWithNewIds) {
  // These changes alter what an id stands for or which entries exist: the set, order or ids of
  // profiles, the menus, or an item's action. A new profile name or item label is handled in
  // place, but a new menu title rebuilds the bar.
  const std::pair<const char*, std::function<void(AppMenuModel&)>> cases[] = {
      {"a profile added",
       [](AppMenuModel& m) {
         m.server_profiles.push_back(
             {.id_text = "3eaf2d85-6c3b-4f4d-a051-8d9e0f1a2b3c", .name = "Neu", .has_address = true});
       }},
      {"a profile removed", [](AppMenuModel& m) { m.server_profiles.pop_back(); }},
      {"profiles reordered", [](AppMenuModel& m) { std::swap(m.server_profiles[0], m.server_profiles[1]); }},
      {"a profile's id changed", [](AppMenuModel& m) { m.server_profiles[1].id_text[0] = 'f'; }},
      {"a menu's title", [](AppMenuModel& m) { m.groups[1].title = "Team"; }},
      {"an item's action", [](AppMenuModel& m) { m.groups[0].items[0].action = team; }},
      {"an item removed", [](AppMenuModel& m) { m.groups[0].items.pop_back(); }},
      {"a menu removed", [](AppMenuModel& m) { m.groups.pop_back(); }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    install(signed_in_model());
    // Kept to be clicked after the rebuild, when it belongs to generation 1 while the bar is at 2.
    const std::string old_about = id_of(text_of(about));
    AppMenuModel changed = signed_in_model();
    change(changed);
    EXPECT_EQ(sync(changed), Actions{});
    EXPECT_EQ(backend->full_builds(), 1);
    EXPECT_TRUE(backend->updates().empty());
    EXPECT_EQ(menu->generation(), 2U);
    // The rebuilt bar is at generation 2 and a fresh one at 1, so the ids are renamed before
    // comparing.
    EXPECT_EQ(with_generation(backend->bar(), 2, 1), installed_bar(changed));
    // An id of the old bar means nothing in the new one.
    EXPECT_TRUE(backend->choose(old_about));
    // The model has not changed since the last sync, so the click is dropped because of its old
    // generation alone.
    EXPECT_EQ(sync(changed), Actions{});
    // Numbering starts at 0 again in each generation, and about is the first entry.
    EXPECT_EQ(id_of(text_of(about)), "vestralink:2:0");
    click(text_of(about));
    EXPECT_EQ(sync(changed), Actions{about});
  }
}

TEST_F(InstalledMenu, ChosenActionsComeOutOnceInClickOrder) {
  install(signed_in_model());
  click(text_of(settings));
  click(text_of(about));
  click(text_of(edit_event));
  click(text_of(recordings));
  click(text_of(edit_event));
  // The second click on the same item is kept as an action of its own; repeated clicks are not
  // merged.
  EXPECT_EQ(sync(signed_in_model()), (Actions{settings, about, edit_event, recordings, edit_event}));
  EXPECT_EQ(*repaints, 5);
  EXPECT_EQ(sync(signed_in_model()), Actions{});
}

TEST_F(InstalledMenu, ChoicesTheModelRefusesAreDropped) {
  AppMenuModel model = signed_in_model();
  group_item(model, listener_notice).enabled = false;
  install(model);
  click("Produktion");  // the active profile: checked, enabled, but not a switch
  click("Leer");        // no address
  click(text_of(listener_notice));
  // The generation is right but the number belongs to no entry, since this bar ends at 18. Queuing
  // succeeds because the id is looked at later, in the sync.
  EXPECT_TRUE(backend->choose("vestralink:1:99"));
  EXPECT_TRUE(backend->choose("not-a-menu-id"));
  EXPECT_EQ(sync(model), Actions{});
  click("Probe");
  // Refused choices leave nothing behind that would block a valid one afterwards.
  EXPECT_EQ(sync(model), Actions{AppMenuAction::switch_profile(kOtherProfile)});
}

TEST_F(InstalledMenu, AProfileSwitchOrASignOutEndsTheFramesActions) {
  // Each case pairs the clicks with the actions expected. In the third, about comes out, sign-out
  // comes out and ends the list, and the switch to "Probe" is lost. Actions chosen before the
  // switch or sign-out are kept, in click order.
  const std::pair<std::vector<std::string>, Actions> cases[] = {
      {{"Probe", text_of(about), text_of(settings)}, {AppMenuAction::switch_profile(kOtherProfile)}},
      {{text_of(sign_out), text_of(settings)}, {sign_out}},
      {{text_of(about), text_of(sign_out), "Probe"}, {about, sign_out}},
      {{text_of(listener_notice), "Probe", text_of(quit)}, {listener_notice, AppMenuAction::switch_profile(kOtherProfile)}},
  };
  for (const auto& [clicks, expected] : cases) {
    install(signed_in_model());
    for (const std::string& text : clicks) click(text);
    EXPECT_EQ(sync(signed_in_model()), expected) << clicks.front();
    // A second sync with the same model returns nothing, so the clicks after the switch are gone
    // and cannot act on the new state.
    EXPECT_EQ(sync(signed_in_model()), Actions{}) << "the rest is dropped, not kept for later";
  }
}

TEST_F(InstalledMenu, AFullChannelDropsFurtherClicksUntilTheyAreTaken) {
  install(signed_in_model());
  const std::string about_id = id_of(text_of(about));
  int queued = 0;
  // The backend reports whether the click was queued: 64 of the 70 fit and the last six are lost.
  for (int i = 0; i < 70; ++i) queued += backend->choose(about_id) ? 1 : 0;
  EXPECT_EQ(queued, 64);
  // A repaint is requested even for the clicks that did not fit, so a full queue still leads to
  // the frame that empties it.
  EXPECT_EQ(*repaints, 70);
  EXPECT_EQ(sync(signed_in_model()), Actions(64, about));
  // Taking the actions frees the channel, so new clicks are accepted again.
  EXPECT_TRUE(backend->choose(about_id));
  EXPECT_EQ(sync(signed_in_model()), Actions{about});
}

TEST_F(InstalledMenu, TakesClicksReportedFromAnotherThread) {
  install(signed_in_model());
  const std::string quit_id = id_of(text_of(quit));
  std::thread platform_loop([&] {
    for (int i = 0; i < 10; ++i) backend->choose(quit_id);
  });
  // Joining first makes the count exact; a sync running beside the loop could return just some of
  // the ten clicks.
  platform_loop.join();
  EXPECT_EQ(sync(signed_in_model()), Actions(10, quit));
  EXPECT_EQ(*repaints, 10);
}

TEST_F(InstalledMenu, PutsCheckMarksRightInEveryFrame) {
  install(signed_in_model());
  // A platform menu toggles a check item's mark on a click.
  backend->bar().menus[0].entries[7].entries[0].checked = false;
  // Entry 7 of the application menu is the profile submenu, with "Produktion" first and "Probe"
  // second, so both marks are now wrong.
  backend->bar().menus[0].entries[7].entries[1].checked = true;
  click("Produktion");
  // The click on the active profile is refused as a switch, yet this sync still has to repair the
  // marks although the model is unchanged.
  EXPECT_EQ(sync(signed_in_model()), Actions{});
  EXPECT_TRUE(backend->find("Produktion")->checked);
  EXPECT_FALSE(backend->find("Probe")->checked);
  // Correcting marks is separate from updating entries and does not appear in the update log.
  EXPECT_TRUE(backend->updates().empty());

  AppMenuModel switched = signed_in_model();
  switched.server_profiles[0].is_active = false;
  // Moves the active flag from the first profile to the second, so the marks must follow the model
  // and not the last click.
  switched.server_profiles[1].is_active = true;
  EXPECT_EQ(sync(switched), Actions{});
  EXPECT_FALSE(backend->find("Produktion")->checked);
  EXPECT_TRUE(backend->find("Probe")->checked);
}

TEST_F(InstalledMenu, AFailedUpdateKeepsTheModelAndTheNextSyncBuildsAgain) {
  install(signed_in_model());
  AppMenuModel blocked = signed_in_model();
  blocked.navigation_enabled = false;

  // Makes the in-place update fail, since blocking navigation would otherwise just edit existing
  // entries.
  backend->fail_next("menu item refused");
  auto failed = sync_native_menu(*menu, blocked);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "menu item refused");
  // The model is stored after a successful update, so a failure leaves the previous one in place.
  EXPECT_EQ(menu->model(), signed_in_model());

  // Back to the installed model: the backend's bar is not known to match it, so it is
  // built again rather than trusted.
  EXPECT_EQ(sync(signed_in_model()), Actions{});
  // The model equals the stored one, which would normally mean no work; the earlier failure is
  // what forces this build.
  EXPECT_EQ(backend->full_builds(), 1);
  // The rebuilt bar is at generation 2, so the failed in-place update did not use up a number.
  EXPECT_EQ(with_generation(backend->bar(), 2, 1), installed_bar(signed_in_model()));

  AppMenuModel grown = signed_in_model();
  // A new profile calls for a full rebuild, so the next failure hits that path instead of an
  // in-place update.
  grown.server_profiles.push_back({.id_text = "3eaf2d85-6c3b-4f4d-a051-8d9e0f1a2b3c", .name = "Neu"});
  backend->fail_next("menu bar refused");
  failed = sync_native_menu(*menu, grown);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "menu bar refused");
  EXPECT_EQ(menu->model(), signed_in_model());
  // Passing the same model again is enough to recover, because the failed attempt did not store
  // it.
  EXPECT_EQ(sync(grown), Actions{});
  EXPECT_EQ(menu->model(), grown);
  EXPECT_NE(backend->find("Neu"), nullptr);
  click(text_of(about));
  EXPECT_EQ(sync(grown), Actions{about});
}

TEST_F(InstalledMenu, TextsFromDataAreCleanedFixedTextsAreNot) {
  AppMenuModel model = signed_in_model();
  model.account_label = "Maria\nBeispiel";
  // The tab disappears without leaving a space, while the ampersand stays single, giving "Probe&
  // Test".
  model.server_profiles[1].name = "Probe\t& Test";
  // The literal is split because the "a" after the escape is a hex digit and would otherwise
  // become part of it.
  model.groups[0].title = "Ver\x01" "anstaltung";
  group_item(model, team).label = "Team\x7F verwalten";
  install(model);
  EXPECT_NE(backend->find("MariaBeispiel"), nullptr);
  EXPECT_NE(backend->find("Probe& Test"), nullptr);
  EXPECT_EQ(backend->bar().menus[1].text, "Veranstaltung");
  EXPECT_NE(backend->find("Team verwalten"), nullptr);
  // An ampersand in a fixed text reaches the backend unchanged, neither doubled nor removed.
  EXPECT_NE(backend->find("Aufnahmen & Transkripte"), nullptr);
}

}  // namespace
}  // namespace quarn::ui::native_menu
