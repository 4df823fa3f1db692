/*
 * Checks how the state of the control room window becomes a native menu, and how clicks in that
 * menu act on the window. The model tests build the menu model straight from the app and compare
 * labels, change key and allowed entries. The action tests install the menu on a recording
 * backend, edit the app or its snapshot, and use a frame to bring the bar up to date. Clicks take
 * effect in the following frame and not at the click, so the order of edit, click and frame is
 * part of what is tested. Results are read from the app's fields, the notice and the commands
 * sent.
 */
#include "quarn/app/app/native_menu_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "window_fixture.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/ui/native_menu/native_app_menu.hpp"
#include "quarn/ui/native_menu/recording_menu_backend.hpp"

namespace quarn::app {
namespace {

using namespace testing;
namespace menu = ui::native_menu;
using menu::AppMenuAction;
using menu::AppMenuActionKind;
using protocol::EventStatus;

// The entries the model allows, by their menu text ("Probe" for switching to the other
// profile, "Produktion" for choosing the active one again).
std::vector<std::string> allowed(const menu::AppMenuModel& model) {
  // Names come out in the order of kAppMenuActionKinds, and the expected lists are compared as
  // ordered vectors, so they must be written in that same order.
  std::vector<std::string> names;
  for (AppMenuActionKind kind : menu::kAppMenuActionKinds) {
    // Switching profiles is one kind with many targets, so the kind alone cannot be asked about.
    // The three fixture profiles are asked one by one, each under its own name.
    if (kind == AppMenuActionKind::switch_profile) {
      if (menu::menu_action_state(model, AppMenuAction::switch_profile(kActiveProfile.to_string()))) {
        names.emplace_back("Produktion");
      }
      if (menu::menu_action_state(model, AppMenuAction::switch_profile(kOtherProfile.to_string()))) {
        names.emplace_back("Probe");
      }
      if (menu::menu_action_state(model, AppMenuAction::switch_profile(kEmptyProfile.to_string()))) {
        names.emplace_back("Leer");
      }
      // Without this the switch kind would also reach the lookup by kind below, which carries no
      // profile id.
      continue;
    }
    if (menu::menu_action_state(model, kind)) names.emplace_back(menu::menu_entry_text(kind));
  }
  return names;
}

// What is left when the window is blocked or signed out. Quit stands before About because
// allowed() reports them in that order.
const std::vector<std::string> kAboutAndQuit = {"Vestralink beenden", "Über Vestralink"};

// Expected list for a state that takes some entries away, in the order allowed() produces. A name
// in removed that matches no entry is ignored without notice, so a misspelt one leaves its entry
// in the expected list and the comparison fails there.
std::vector<std::string> all_but(std::vector<std::string> removed) {
  // The entries of a signed-in, idle window. "Produktion" and "Leer" are left out on purpose:
  // choosing the active profile again or one without an address is refused even then, and
  // allowed() would report either name if it were let through.
  const std::vector<std::string> everything = {"Profileinstellungen …",
                                               "Einstellungen …",
                                               "Probe",
                                               "Abmelden",
                                               "Vestralink beenden",
                                               "Über Vestralink",
                                               "Veranstaltung bearbeiten …",
                                               "Videoquellen …",
                                               "Netzwerkeingänge …",
                                               "Verbindung prüfen …",
                                               "Encoderzugang …",
                                               "Hinweis an Zuhörer …",
                                               "Statistik",
                                               "Aufnahmen & Transkripte",
                                               "Protokoll an Server senden …",
                                               "Team verwalten …",
                                               "Glossare …"};
  std::vector<std::string> kept;
  for (const std::string& name : everything) {
    if (std::ranges::find(removed, name) == removed.end()) kept.push_back(name);
  }
  return kept;
}

TEST(NativeMenuModel, ServerProfileItems) {
  std::vector<ServerProfile> profiles = test_profiles().profiles;
  // A profile with the nil id, added behind the three fixture profiles, shows that such an id gets
  // an item with its full zero text instead of being skipped.
  profiles.push_back(ServerProfile{Uuid{}, "Null", "https://null.example/"});
  // The second profile is passed as the active one, so the mark must follow the argument and not
  // the position in the list.
  const auto items = server_profile_menu_items(profiles, kOtherProfile);
  // Stops the test here on a wrong count, since the lines below index up to items[3].
  ASSERT_EQ(items.size(), 4U);
  EXPECT_EQ(items[0].id_text, kActiveProfile.to_string());
  EXPECT_EQ(items[0].name, "Produktion");
  EXPECT_FALSE(items[0].is_active);
  EXPECT_TRUE(items[1].is_active);
  EXPECT_TRUE(items[1].has_address);
  EXPECT_FALSE(items[2].has_address);
  EXPECT_EQ(items[3].id_text, "00000000-0000-0000-0000-000000000000");
  // An active id that names no profile marks none.
  for (const auto& item : server_profile_menu_items(profiles, fixture_id(9, 9))) EXPECT_FALSE(item.is_active);
}

// The key joins server, account, profile, event and broadcast with colons. An absent id is written
// as "-" and a present one as "=" followed by the id, so the two forms cannot be confused.
TEST(NativeMenuModel, ChangeKeyTellsAbsentFromPresentIds) {
  const Uuid profile = kActiveProfile;
  // Account, event and broadcast are absent here, which gives three "-" parts; the profile is not
  // optional and is written without "=".
  const std::string signed_out = menu_change_key("https://a/", std::nullopt, profile, std::nullopt, std::nullopt);
  EXPECT_EQ(signed_out, "https://a/:-:" + profile.to_string() + ":-:-");
  const std::string signed_in = menu_change_key("https://a/", kAccountId, profile, kEventA, std::nullopt);
  EXPECT_EQ(signed_in, fmt::format("https://a/:={}:{}:={}:-", kAccountId, profile, kEventA));
  // Every part changes the key.
  EXPECT_NE(menu_change_key("https://a/", kAccountId, profile, kEventB, std::nullopt), signed_in);
  // Here a part goes from absent to present: the last "-" becomes "=" and the broadcast id, while
  // the four parts before it stay the same.
  EXPECT_NE(menu_change_key("https://a/", kAccountId, profile, kEventA, kBroadcastA), signed_in);
  EXPECT_NE(menu_change_key("https://b/", kAccountId, profile, kEventA, std::nullopt), signed_in);
  EXPECT_NE(menu_change_key("https://a/", kAccountId, kOtherProfile, kEventA, std::nullopt), signed_in);

  TestWindow window;
  // Ties the key function to the model: the fixture window is signed in on the active profile with
  // event A and broadcast A, and the model must put exactly these five values into its key.
  EXPECT_EQ(native_menu_model(window.app).change_key,
            menu_change_key(kServerKey, kAccountId, kActiveProfile, kEventA, kBroadcastA));
}

TEST(NativeMenuModel, EnableRulesFollowTheWindow) {
  // One window state and the entries it leaves. The edit gets both the app and the snapshot
  // because the rules read from both: open dialogs and the updater sit in the app, while account,
  // audio and broadcast sit in the snapshot.
  struct Case {
    const char* name;
    bool preview;
    std::function<void(ControlRoomApp&, RuntimeSnapshot&)> edit;
    std::vector<std::string> allowed;
  };
  // Sets the running automatic install together with the downloading phase, the pair that stands
  // for an update being loaded without a dialog open.
  const auto downloading = [](ControlRoomApp& a, RuntimeSnapshot&) {
    a.updater.auto_install = AutoInstall::Running;
    a.updater.phase = UpdateDownloading{};
  };
  // Rows start from the fixture's signed-in, idle window and change what their name says, so the
  // difference from all_but({}) is the effect of that state. A row that expects kAboutAndQuit
  // describes a state that blocks the whole window.
  const Case cases[] = {
      {"signed in and idle", false, [](ControlRoomApp&, RuntimeSnapshot&) {}, all_but({})},
      {"signed out", false, [](ControlRoomApp&, RuntimeSnapshot& s) { s.account.reset(); }, kAboutAndQuit},
      {"low-rate confirmation open", false,
       [](ControlRoomApp& a, RuntimeSnapshot&) { a.start_confirmation.emplace(); }, kAboutAndQuit},
      {"removal confirmation open", false, [](ControlRoomApp& a, RuntimeSnapshot&) { a.pending_removal.emplace(); },
       kAboutAndQuit},
      {"a modal of the toolkit", false, [](ControlRoomApp& a, RuntimeSnapshot&) { a.modal_open = true; },
       kAboutAndQuit},
      {"update confirmation", false, [](ControlRoomApp& a, RuntimeSnapshot&) { a.updater.dialog_open = true; },
       kAboutAndQuit},
      {"automatic update loading", false, downloading, kAboutAndQuit},
      {"runtime busy", false, [](ControlRoomApp&, RuntimeSnapshot& s) { s.busy = true; }, kAboutAndQuit},
      {"shutting down", false, [](ControlRoomApp& a, RuntimeSnapshot&) { a.shutdown_sent = true; }, kAboutAndQuit},
      {"editor as a modal", false,
       [](ControlRoomApp& a, RuntimeSnapshot&) { a.event_editor = EventEditor{.page = 2, .section = 2}; },
       kAboutAndQuit},
      {"untouched editor as a workspace", false,
       [](ControlRoomApp& a, RuntimeSnapshot&) {
         // The saved text is taken from the editor itself after page and section are set, so both
         // agree and nothing counts as edited. It has to be computed before the editor is moved
         // into the app.
         EventEditor editor{.page = 1, .section = 1};
         editor.saved_text = administration::editor_snapshot_text(editor);
         a.event_editor = std::move(editor);
       },
       all_but({})},
      {"archive playback in the archive", false,
       [](ControlRoomApp& a, RuntimeSnapshot& s) {
         // Both halves are needed for this state: the archive workspace open in the app and a
         // playing player in the snapshot's archive view.
         a.archive.emplace();
         s.archive_view.emplace().player = ArchivePlayerStatus{.phase = PlayerPhase::playing};
       },
       kAboutAndQuit},
      // Audio takes sign-out and profiles away; the rest follows its own rules.
      {"capture running", false, [](ControlRoomApp&, RuntimeSnapshot& s) { s.stream_status.status = "capturing"; },
       all_but({"Probe", "Abmelden", "Videoquellen …", "Netzwerkeingänge …",
                "Verbindung prüfen …"})},
      {"monitor", false,
       [](ControlRoomApp&, RuntimeSnapshot& s) { s.monitor_status = MonitorReceiverStatus{"", "", true}; },
       all_but({"Probe", "Abmelden", "Videoquellen …", "Netzwerkeingänge …",
                "Verbindung prüfen …"})},
      {"on air", false,
       [](ControlRoomApp&, RuntimeSnapshot& s) { s.broadcast->status = EventStatus::Live; },
       all_but({"Videoquellen …", "Netzwerkeingänge …", "Verbindung prüfen …"})},
      {"on air, end requested", false,
       [](ControlRoomApp&, RuntimeSnapshot& s) {
         s.broadcast->status = EventStatus::Live;
         // Compared with plain "on air", the requested end gives video sources and network inputs
         // back and takes the notice to listeners away. The row relies on the timestamp being set,
         // not on its value.
         s.broadcast->end_requested_at = core::Timestamp{1, 0};
       },
       all_but({"Verbindung prüfen …", "Hinweis an Zuhörer …"})},
      {"design preview on air", true,
       [](ControlRoomApp&, RuntimeSnapshot& s) { s.broadcast->status = EventStatus::Live; },
       all_but({"Verbindung prüfen …"})},
      {"nothing selected", false,
       [](ControlRoomApp&, RuntimeSnapshot& s) { s.selected_event_space_id.reset(); },
       all_but({"Veranstaltung bearbeiten …", "Videoquellen …", "Netzwerkeingänge …",
                "Verbindung prüfen …", "Encoderzugang …", "Hinweis an Zuhörer …",
                "Aufnahmen & Transkripte"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each row keeps one row's edits out of the next.
    TestWindow window(c.preview);
    // The edit must come before the model is built, since the model describes the window at the
    // moment of the call.
    c.edit(window.app, window.snapshot());
    const menu::AppMenuModel model = native_menu_model(window.app);
    EXPECT_EQ(allowed(model), c.allowed);
  }
}

TEST(NativeMenuModel, AccountLabelAndGroups) {
  TestWindow window;
  menu::AppMenuModel model = native_menu_model(window.app);
  EXPECT_EQ(model.account_label, "Maria Beispiel");
  // The tests below index groups[0] and groups[3], so a different count has to end the test here.
  ASSERT_EQ(model.groups.size(), 4U);
  EXPECT_EQ(model.groups[0].title, "Veranstaltung");
  EXPECT_EQ(model.groups[0].items.size(), 6U);
  EXPECT_EQ(model.groups[3].items.back().label, "Aufnahmen & Transkripte");
  EXPECT_EQ(model.server_profiles.size(), 3U);

  window.snapshot().account.reset();
  // The model is a value and does not follow the window, so it is built again after the account is
  // gone. The label is then absent rather than empty.
  model = native_menu_model(window.app);
  EXPECT_FALSE(model.account_label);
}

// The window with its menu installed on the recording backend.
struct MenuWindow : TestWindow {
  // Shared between the test and the installed menu, so the test can read the bar and choose
  // entries on the same backend the app's menu works with.
  std::shared_ptr<menu::RecordingMenuBackend> backend = std::make_shared<menu::RecordingMenuBackend>();

  // Installs the model of the untouched fixture window. Right after construction the menu is
  // therefore that of a signed-in, idle window, and a test may click without running a frame
  // first.
  explicit MenuWindow(bool preview = false) : TestWindow(preview) {
    auto installed = menu::install_native_menu(backend, {}, native_menu_model(app));
    // A constructor cannot use ASSERT, so a failed installation is recorded here and the check
    // below keeps the missing result from being dereferenced.
    EXPECT_TRUE(installed.has_value());
    if (installed) app.native_menu = std::move(*installed);
  }
  // One frame's menu step, as the frame update runs it.
  void frame() { apply_native_menu(app); }
  // Chooses an entry by its text without acting on the window; frame() does that. Tests also click
  // disabled entries and expect this to succeed, so a successful click does not mean that the
  // action will be carried out.
  void click(std::string_view text) { EXPECT_TRUE(backend->choose_text(text)) << text; }
  // Tells whether the bar shows the entry as enabled, as of the last successful update. A missing
  // entry is recorded as a failure of its own; otherwise EXPECT_FALSE(enabled(...)) would also
  // pass for a text that is not in the menu.
  bool enabled(std::string_view text) const {
    const menu::MenuEntry* entry = backend->find(text);
    EXPECT_NE(entry, nullptr) << text;
    return entry != nullptr && entry->enabled;
  }
};

TEST(NativeMenuActions, SignedOutOnlyAboutAndQuitWork) {
  MenuWindow window;
  window.snapshot().account.reset();
  // Brings the bar in line with the edited snapshot; until then it still shows the signed-in
  // entries from the installation.
  window.frame();
  EXPECT_NE(window.backend->find("Nicht angemeldet"), nullptr);
  EXPECT_FALSE(window.enabled("Einstellungen …"));
  EXPECT_FALSE(window.enabled("Abmelden"));
  EXPECT_FALSE(window.enabled("Team verwalten …"));

  // The bar already shows these two as disabled, but they are clicked all the same: the frame has
  // to refuse them by itself, and About in the same batch must still work.
  window.click("Einstellungen …");
  window.click("Team verwalten …");
  window.click("Über Vestralink");
  window.frame();
  EXPECT_FALSE(window.app.settings_open);
  EXPECT_FALSE(window.app.team);
  EXPECT_EQ(window.notice(), app_description());
  EXPECT_NE(window.notice().find(app_version()), std::string::npos);

  window.click("Vestralink beenden");
  window.frame();
  // Quitting from the menu raises a flag in the app; no command goes to the runtime, as the next
  // check shows.
  EXPECT_TRUE(window.app.quit_requested);
  EXPECT_TRUE(window.sent().empty());
}

TEST(NativeMenuActions, AnOpenDialogDisablesTheWorkspaceEntries) {
  MenuWindow window;
  // Any state that blocks the window would do; the confirmation before a start stands for an open
  // dialog here.
  window.app.start_confirmation.emplace();
  window.frame();
  for (const char* entry : {"Einstellungen …", "Profileinstellungen …", "Statistik",
                            "Aufnahmen & Transkripte", "Team verwalten …", "Veranstaltung bearbeiten …"}) {
    EXPECT_FALSE(window.enabled(entry)) << entry;
  }
  // One refused and one allowed click before the same frame: the refused one must not keep the
  // other from acting.
  window.click("Statistik");
  window.click("Über Vestralink");
  window.frame();
  EXPECT_FALSE(window.app.statistics);
  EXPECT_EQ(window.notice(), app_description());
}

TEST(NativeMenuActions, SwitchingTheProfileSendsOneRestoreAndDropsTheRest) {
  MenuWindow window;
  // Settings page and typed password are put in place so that the switch has something to clear.
  window.app.settings_open = true;
  window.app.login.password = core::SecretString("geheim");
  window.frame();
  // The active profile cannot be chosen again.
  window.click("Produktion");
  window.frame();
  EXPECT_TRUE(window.sent().empty());
  EXPECT_EQ(window.app.login.profiles.active_id, kActiveProfile);

  // The order matters: the switch comes first, so the team click behind it belongs to a session
  // that is already ending and must be dropped although its entry was enabled.
  window.click("Probe");
  window.click("Team verwalten …");
  window.frame();
  // Takes the commands sent so far. The check at the end of the test expects an empty list, so it
  // counts only what came after this Restore.
  const auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  // std::get throws if the command is of another type, which fails the test.
  const auto& restore = std::get<command::Restore>(sent.front());
  EXPECT_EQ(restore.profiles.active_id, kOtherProfile);
  EXPECT_EQ(window.app.login.profiles.active_id, kOtherProfile);
  // The index has to move together with the id: the other profile is the second in the list, hence
  // 1.
  EXPECT_EQ(window.app.login.active_index, 1U);
  EXPECT_TRUE(window.app.login.password.empty());
  EXPECT_FALSE(window.app.settings_open);
  EXPECT_FALSE(window.app.team);  // chosen for the session the switch ends

  // A profile without an address leads nowhere.
  window.snapshot().busy = false;
  // With busy cleared, this frame builds the menu for the switched profile. A busy runtime refuses
  // everything but About and Quit, so "Leer" would otherwise be refused for the wrong reason.
  window.frame();
  window.click("Leer");
  window.frame();
  EXPECT_TRUE(window.sent().empty());
}

TEST(NativeMenuActions, AudioInUseKeepsTheSessionButNotTheWorkspaces) {
  MenuWindow window;
  // Running capture is the audio in use. It blocks leaving the session, by signing out or by
  // changing the profile, but leaves the settings page reachable.
  window.snapshot().stream_status.status = "capturing";
  window.frame();
  EXPECT_FALSE(window.enabled("Abmelden"));
  EXPECT_FALSE(window.enabled("Probe"));
  EXPECT_TRUE(window.enabled("Einstellungen …"));
  // Clicks on the two disabled entries must send neither Logout nor Restore.
  window.click("Abmelden");
  window.click("Probe");
  window.frame();
  EXPECT_TRUE(window.sent().empty());

  window.click("Einstellungen …");
  window.frame();
  EXPECT_TRUE(window.app.settings_open);
}

TEST(NativeMenuActions, SignOutLiveSendsLogoutAndThePreviewForgetsItsSession) {
  MenuWindow live;
  // Password, its revealed state and the setup code are filled in first, so the checks after
  // signing out prove that each of them is cleared.
  live.app.login.password = core::SecretString("geheim");
  live.app.login.password_revealed = true;
  live.app.login.setup_form.code = core::SecretString("ABC123");
  live.app.settings_open = true;
  live.click("Abmelden");
  live.frame();
  const auto sent = live.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<command::Logout>(sent.front()));
  EXPECT_TRUE(live.app.login.password.empty());
  EXPECT_FALSE(live.app.login.password_revealed);
  EXPECT_TRUE(live.app.login.setup_form.code.empty());
  EXPECT_FALSE(live.app.settings_open);

  // The design preview has no server session to end. Signing out sends nothing there and instead
  // removes the account and the event list from the preview's own snapshot.
  MenuWindow preview(true);
  preview.click("Abmelden");
  preview.frame();
  EXPECT_TRUE(preview.sent().empty());
  // Must hold before the next two lines reach through it.
  ASSERT_TRUE(preview.app.preview);
  EXPECT_FALSE(preview.app.preview->account);
  EXPECT_FALSE(preview.app.preview->event_spaces);
}

TEST(NativeMenuActions, EntriesOpenTheirWorkspaces) {
  struct Case {
    const char* entry;
    std::function<bool(const ControlRoomApp&)> opened;
  };
  // The three editor entries open the same editor and differ in where it lands: page 0 for the
  // event itself, 6 for video sources and 7 for network inputs. The predicates check the page as
  // well, since an open editor alone would not tell them apart.
  const Case cases[] = {
      {"Profileinstellungen …", [](const ControlRoomApp& a) { return a.account.has_value(); }},
      {"Veranstaltung bearbeiten …",
       [](const ControlRoomApp& a) { return a.event_editor && a.event_editor->page == 0 && a.event_editor->event_id == kEventA; }},
      {"Videoquellen …",
       [](const ControlRoomApp& a) { return a.event_editor && a.event_editor->page == 6 && a.event_editor->section == 6; }},
      {"Netzwerkeingänge …",
       [](const ControlRoomApp& a) { return a.event_editor && a.event_editor->page == 7 && a.event_editor->section == 7; }},
      {"Verbindung prüfen …", [](const ControlRoomApp& a) { return a.connection_test.has_value(); }},
      {"Encoderzugang …", [](const ControlRoomApp& a) { return a.encoder_access.has_value(); }},
      {"Hinweis an Zuhörer …", [](const ControlRoomApp& a) { return a.audience_notice.has_value(); }},
      {"Statistik", [](const ControlRoomApp& a) { return a.statistics.has_value(); }},
      {"Aufnahmen & Transkripte", [](const ControlRoomApp& a) { return a.archive.has_value(); }},
      {"Protokoll an Server senden …",
       [](const ControlRoomApp& a) { return a.log_upload && a.log_upload->description.empty(); }},
      {"Team verwalten …", [](const ControlRoomApp& a) { return a.team.has_value(); }},
      {"Glossare …", [](const ControlRoomApp& a) { return a.glossary_desk.has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    MenuWindow window;
    // Starts from the open settings page, so an entry has to work from there too and not just from
    // an empty window.
    window.app.settings_open = true;
    window.click(c.entry);
    window.frame();
    EXPECT_TRUE(c.opened(window.app));
  }

  // "Einstellungen …" leaves every workspace for the settings page.
  MenuWindow window;
  window.app.team.emplace();
  window.app.statistics.emplace();
  window.click("Einstellungen …");
  window.frame();
  EXPECT_TRUE(window.app.settings_open);
  EXPECT_FALSE(window.app.team || window.app.statistics);
}

// The glossary entry stands in the application menu, where the channels page sends the
// operator; it opens the desk in place of every other workspace and asks for its list.
TEST(NativeMenuActions, GlossariesOpenTheDeskInPlaceOfTheOtherWorkspaces) {
  MenuWindow window;
  // Looks into the first menu of the bar alone. If the entry moved to another menu, this check
  // would fail, while enabled(), which goes by text, would not notice.
  const menu::MenuEntry& app_menu = window.backend->bar().menus.front();
  EXPECT_TRUE(std::ranges::any_of(app_menu.entries, [](const menu::MenuEntry& e) { return e.text == "Glossare …"; }));
  EXPECT_TRUE(window.enabled("Glossare …"));

  // Opens four workspaces and the settings page at once, more than normal use would, so that one
  // click has to close them all.
  window.app.team.emplace();
  window.app.statistics.emplace();
  window.app.archive.emplace();
  window.app.account.emplace();
  window.app.settings_open = true;
  window.click("Glossare …");
  window.frame();
  // The request id is read through the desk below, so the desk has to exist before the test goes
  // on.
  ASSERT_TRUE(window.app.glossary_desk);
  EXPECT_FALSE(window.app.team || window.app.statistics || window.app.archive || window.app.account ||
               window.app.event_editor);
  EXPECT_FALSE(window.app.settings_open);
  const auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& load = std::get<command::Glossary>(sent.front());
  EXPECT_TRUE(std::holds_alternative<glossary_action::Load>(load.action));
  // The desk keeps the id of the request it waits for. Both must be equal, or the desk could not
  // match the answer to its own request.
  EXPECT_EQ(load.request_id, window.app.glossary_desk->pending_action_id);

  // A dialog takes the entry away like the other workspace entries.
  MenuWindow blocked;
  blocked.app.start_confirmation.emplace();
  // Lets the bar take over the blocked state, so that enabled() reads the new entries.
  blocked.frame();
  EXPECT_FALSE(blocked.enabled("Glossare …"));
  blocked.click("Glossare …");
  blocked.frame();
  EXPECT_FALSE(blocked.app.glossary_desk);

  // Signed out the entry stays but does nothing.
  MenuWindow signed_out;
  signed_out.snapshot().account.reset();
  signed_out.frame();
  EXPECT_FALSE(signed_out.enabled("Glossare …"));
  signed_out.click("Glossare …");
  signed_out.frame();
  EXPECT_FALSE(signed_out.app.glossary_desk);
  EXPECT_TRUE(signed_out.sent().empty());
}

TEST(NativeMenuActions, AFailedUpdateLeavesTheFrameGoingAndTheNextOneRecovers) {
  MenuWindow window;
  window.click("Einstellungen …");
  window.snapshot().selected_event_space_id = kEventB;  // a new model: the bar is updated
  // The installation in the constructor is already done, so the failure hits the update that the
  // next frame makes because of the changed selection.
  window.backend->fail_next("menu gone");
  // The update fails here, yet the frame must return normally and the waiting click must not open
  // the settings.
  window.frame();
  EXPECT_FALSE(window.app.settings_open);
  // The click was made before the model changed: it no longer counts.
  window.frame();
  EXPECT_FALSE(window.app.settings_open);
  // A click made after the recovery acts again, which shows that the earlier one was dropped for
  // its age and that the menu itself still works.
  window.click("Einstellungen …");
  window.frame();
  EXPECT_TRUE(window.app.settings_open);
}

}  // namespace
}  // namespace quarn::app
