/*
 * Tests the login card both as a drawn window and through direct calls of its actions. In the
 * drawn tests, input given through the harness changes the LoginScreen in f.app.login, commands
 * come out of f.sent(), and the test plays the runtime by editing f.snapshot(). State that a test
 * sets directly shows in the widgets only after another frame. The names and addresses in the
 * fields are kept apart from the profiles and are taken over when a sign-in or a finished edit
 * accepts them.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quarn/app/login/login_card.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/error_kind.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using core::SecretString;
using testing::WindowFixture;
using ui::WidgetRole;

// Gives the harness a function that draws one frame of the whole app. It keeps a reference to the
// fixture, which must outlive it, and what the app asks of the shell is dropped with the local
// requests.
auto frame_of(WindowFixture& f) {
  return [&f] {
    ShellRequests requests;
    update_app(f.app, requests);
  };
}

// The card scrolls once its content is taller than the window allows: the named
// widget is scrolled into view before it is clicked, as an operator would.
void click_in_card(WindowFixture& f, std::string_view name, WidgetRole role) {
  const auto draw = frame_of(f);
  for (ImGuiWindow* window : f.ui.context()->Windows) {
    // ImGui builds a child window's name from its parent's name, its own and an id, so the scroll
    // area can only be found by a part of its name.
    if (std::string_view(window->Name).find("/login-card-scroll_") == std::string_view::npos) continue;
    const ui::WidgetInfo& widget = f.ui.get(name, role);
    // Turns the widget's place on the screen into a place in the content and scrolls so that it
    // ends up 40 below the upper edge. With the widget at 700, the window at 200 and a scroll of
    // 100 that is 700 - 200 + 100 - 40 = 560. Near the top the result is held at 0.
    ImGui::SetScrollY(window, std::max(widget.min.y - window->Pos.y + window->Scroll.y - 40.0F, 0.0F));
  }
  // ImGui applies a new scroll position when the window is next begun. Without these frames the
  // click would go to where the widget was before.
  f.ui.frames(2, draw);
  f.ui.click(name, draw, role);
}

// Two profiles with addresses: "Lokal" (active) and "Web".
ServerProfiles two_profiles() {
  ServerProfiles profiles = default_server_profiles();
  profiles.profiles[1].server_url = "https://web.example/";
  return profiles;
}

struct TempFolder {
  // The random id in the name keeps tests that run at the same time out of each other's folder.
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("login-card-" + Uuid::new_v4().to_string());
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() {
    // The overload with an error code does not throw. An exception leaving the destructor would
    // end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string file_text(const std::filesystem::path& path) {
  // Binary mode, so that the text can be compared byte for byte with what was written.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fills the password of the sign-in as well as the set-up form and turns both reveal switches on.
// Without this, expect_secrets_cleared would also pass on a card that clears nothing.
void fill_secrets(LoginScreen& login) {
  login.password = SecretString("geheim");
  login.password_revealed = true;
  login.setup_form.code = SecretString("ABC123");
  login.setup_form.new_password = SecretString("neues Passwort");
  login.setup_form.reveal = true;
}

void expect_secrets_cleared(const LoginScreen& login) {
  EXPECT_TRUE(login.password.empty());
  EXPECT_FALSE(login.password_revealed);
  EXPECT_FALSE(password_form_has_text(login.setup_form));
  EXPECT_FALSE(login.setup_form.reveal);
}

TEST(LoginCard, TypedCredentialsAndEnterInThePasswordFieldSignIn) {
  WindowFixture f;
  f.app.login = login_screen_with(two_profiles());
  const auto draw = frame_of(f);
  f.frame();
  f.ui.click("Benutzername", draw, WidgetRole::TextField);
  f.ui.type_text("  anna  ", draw);
  f.ui.press_key(ImGuiKey_Enter, draw);  // Enter in the user name field does nothing
  EXPECT_TRUE(f.sent().empty());
  EXPECT_FALSE(f.app.login.error_message.has_value());

  f.ui.click("Passwort", draw, WidgetRole::TextField);
  // The user name is trimmed before sending but the password is not, so a single blank counts as a
  // password and must arrive unchanged.
  f.ui.type_text(" ", draw);  // a password of one blank is sent as typed
  f.ui.press_key(ImGuiKey_Enter, draw);
  // Reading the list also empties it; the later check that the button sent nothing depends on
  // that.
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U) << f.ui.describe_records();
  const auto& login = std::get<command::Login>(sent[0]);
  EXPECT_EQ(login.username, "anna");
  EXPECT_EQ(login.password.expose(), " ");
  EXPECT_TRUE(login.remember);
  EXPECT_EQ(login.profiles.active_id, f.app.login.profiles.profiles[0].id);
  // The password leaves the card with the command, while the user name stays in its field exactly
  // as typed, blanks included.
  EXPECT_TRUE(f.app.login.password.empty());
  EXPECT_EQ(f.app.login.username, "  anna  ");

  // The button does the same once the runtime is idle again; with the password gone it
  // refuses.
  EXPECT_FALSE(f.ui.get("Anmelden", WidgetRole::Button).enabled);
  // Sending made the runtime busy, which disables the card. The test plays the answer by clearing
  // the flag, so that what stops the next attempt is the empty password alone.
  f.snapshot().busy = false;
  f.frame();
  click_in_card(f, "Anmelden", WidgetRole::Button);
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(f.app.login.error_message, std::string(kMissingCredentialsMessage));
}

TEST(LoginCard, TheSignInActionRefusesWhatIsMissingOrInvalidAndSendsNothing) {
  struct Case {
    const char* name;
    std::string user, password, profile_name, address;
    std::string message;
  };
  const std::string invalid_server(core::error_kind_message(core::ErrorKind::InvalidServer));
  const std::string invalid_profile(core::error_kind_message(core::ErrorKind::ProfileInvalid));
  // Names are compared without regard to letter case: "WEB" clashes with the second profile "Web"
  // although it is entered for "Lokal". A name made of blanks counts as empty.
  const std::vector<Case> cases = {
      {"user name of blanks", " \t ", "pw", "Lokal", "http://127.0.0.1:18080/", std::string(kMissingCredentialsMessage)},
      {"empty password", "anna", "", "Lokal", "http://127.0.0.1:18080/", std::string(kMissingCredentialsMessage)},
      {"address of another scheme", "anna", "pw", "Lokal", "ftp://a.example/", invalid_server},
      {"name of the other profile", "anna", "pw", "WEB", "http://127.0.0.1:18080/", invalid_profile},
      {"empty name", "anna", "pw", "  ", "http://127.0.0.1:18080/", invalid_profile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScreen login = login_screen_with(two_profiles());
    // Copied before the call, to show that a refused sign-in takes over neither name nor address,
    // not even the valid one of the two.
    const ServerProfiles before = login.profiles;
    login.username = c.user;
    login.password = SecretString(c.password);
    login.profile_names[0] = c.profile_name;
    login.profile_addresses[0] = c.address;
    EXPECT_FALSE(sign_in_action(login).has_value());
    EXPECT_EQ(login.error_message, c.message);
    EXPECT_EQ(login.profiles, before);
    EXPECT_EQ(login.username, c.user);
    EXPECT_EQ(login.password.expose(), c.password);
  }
}

TEST(LoginCard, SigningInTakesOverTheSelectedProfileWithItsNormalisedAddress) {
  LoginScreen login = login_screen_with(two_profiles());
  // active_index is only the choice on the card. The active_id stored in the profiles still names
  // the first one until the sign-in is accepted.
  login.active_index = 1;
  login.profile_names[1] = "  Kunde  ";
  login.profile_addresses[1] = " https://Kunde.Example ";
  login.username = "anna";
  login.password = SecretString("pw");
  login.remember = false;
  login.error_message = "alt";
  const auto command = sign_in_action(login);
  ASSERT_TRUE(command.has_value());
  const auto& sent = std::get<command::Login>(*command);
  EXPECT_EQ(sent.profiles.active_id, login.profiles.profiles[1].id);
  EXPECT_EQ(active_profile(sent.profiles).name, "Kunde");
  EXPECT_EQ(active_profile(sent.profiles).server_url, "https://kunde.example/");
  EXPECT_FALSE(sent.remember);
  // The normalised address also goes back into the field, so the card shows what was really used.
  EXPECT_EQ(login.profile_addresses[1], "https://kunde.example/");
  EXPECT_FALSE(login.error_message.has_value());
}

TEST(LoginCard, PickingAnotherProfileClearsTheSecretsButKeepsTheUserName) {
  WindowFixture f;
  f.app.login = login_screen_with(two_profiles());
  LoginScreen& login = f.app.login;
  const auto draw = frame_of(f);
  f.frame();
  login.username = "anna";
  login.editing_profile = true;
  login.error_message = "alt";
  fill_secrets(login);
  f.frame();  // the layout with the profile name field and the message
  f.ui.click("login-profile", draw, WidgetRole::ComboBox);
  f.frame();  // the list is placed in its first frame
  f.ui.click("Web", draw, WidgetRole::Selectable);
  EXPECT_EQ(login.active_index, 1U);
  expect_secrets_cleared(login);
  EXPECT_FALSE(login.editing_profile);
  EXPECT_FALSE(login.error_message.has_value());
  EXPECT_EQ(login.username, "anna");
  EXPECT_TRUE(f.sent().empty());
  // Picking is not taking over: the active profile changes with the next sign-in.
  EXPECT_EQ(login.profiles.active_id, login.profiles.profiles[0].id);
}

TEST(LoginCard, EditingTheAddressClearsTheSecretsAndTheInfoLineButNotTheMessage) {
  WindowFixture f;
  LoginScreen& login = f.app.login;
  const auto draw = frame_of(f);
  f.frame();
  login.error_message = "Fehler";
  login.info_message = "Hinweis";
  fill_secrets(login);
  // The two message lines change the layout, so one frame is drawn before the address field is
  // clicked at its new place.
  f.frame();
  f.ui.click("Serveradresse", draw, WidgetRole::TextField);
  // One character is enough. The secrets entered for the old address are gone before the new one
  // can be used, so they are not sent there.
  f.ui.type_text("x", draw);
  expect_secrets_cleared(login);
  EXPECT_FALSE(login.info_message.has_value());
  EXPECT_EQ(login.error_message, std::string("Fehler"));
}

TEST(LoginCard, SwitchingTheModeClearsSecretsAndBothLines) {
  WindowFixture f;
  LoginScreen& login = f.app.login;
  // The order matters: the same card goes through both steps, and the second button can only be
  // clicked in the set-up mode the first one opens.
  for (const char* button : {"Passwort mit Einrichtungscode setzen", "Zur Anmeldung"}) {
    SCOPED_TRACE(button);
    f.frame();
    const bool before = login.setup_mode;
    login.error_message = "Fehler";
    login.info_message = "Hinweis";
    fill_secrets(login);
    // Draws the message lines before the click, since they move the button.
    f.frame();
    click_in_card(f, button, WidgetRole::Button);
    EXPECT_NE(login.setup_mode, before);
    expect_secrets_cleared(login);
    EXPECT_FALSE(login.error_message.has_value());
    EXPECT_FALSE(login.info_message.has_value());
  }
  EXPECT_TRUE(f.sent().empty());
}

TEST(LoginCard, TheSetUpWithACodeSendsOneRequestAndFollowsItsOutcome) {
  WindowFixture f;
  LoginScreen& login = f.app.login;
  login.setup_mode = true;
  login.info_message = "Hinweis";
  const auto draw = frame_of(f);
  f.frame();
  click_in_card(f, "Einrichtungscode", WidgetRole::TextField);
  // The blanks around the code are removed, while the dash inside it is kept.
  f.ui.type_text(" ABC-123 ", draw);
  click_in_card(f, "Neues Passwort", WidgetRole::TextField);
  f.ui.type_text("eine lange Wortfolge", draw);
  click_in_card(f, "Passwort wiederholen", WidgetRole::TextField);
  f.ui.type_text("eine lange Wortfolge", draw);
  click_in_card(f, "Passwort setzen", WidgetRole::Button);
  f.snapshot().busy = false;  // only the waiting set-up holds the card now
  click_in_card(f, "Passwort setzen", WidgetRole::Button);
  // The button was clicked twice. One request means that the second click was stopped by the
  // pending set-up, since the runtime was no longer busy by then.
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U) << f.ui.describe_records();
  const auto& request = std::get<command::Password>(sent[0]);
  const auto& setup = std::get<password_action::Setup>(request.action);
  EXPECT_EQ(setup.setup_code.expose(), "ABC-123");
  EXPECT_EQ(setup.new_password.expose(), "eine lange Wortfolge");
  EXPECT_EQ(request.server_key, "http://127.0.0.1:18080/");
  // Nobody is signed in, so the request is tied to the server by its address and not to an
  // account.
  EXPECT_FALSE(request.account_id.has_value());
  ASSERT_TRUE(login.pending_setup.has_value());
  EXPECT_EQ(login.pending_setup->request_id, request.request_id);
  EXPECT_FALSE(password_form_has_text(login.setup_form));
  EXPECT_FALSE(login.info_message.has_value());
  // The waiting line is shown although the busy flag is off; a pending set-up alone is enough for
  // it.
  EXPECT_NE(f.ui.find(kWaitingForServerText), nullptr);
  EXPECT_FALSE(f.ui.get("Passwort setzen", WidgetRole::Button).enabled);
  // The action itself refuses a second request while one waits.
  login.setup_form = PasswordForm{SecretString("X"), {}, SecretString("eine lange Wortfolge"),
                                  SecretString("eine lange Wortfolge"), std::nullopt, false};
  // The form is filled in completely and both passwords match, so the waiting request is the only
  // reason left to refuse.
  EXPECT_FALSE(setup_action(login).has_value());

  // Refused by the server, without a text of its own: the form says so and is usable.
  f.snapshot().password_result =
      PasswordResult{request.server_key, request.request_id, std::nullopt, ResultMarker::kFailed};
  // Two frames, so that the widgets read below were drawn after the outcome had been taken up.
  f.frame();
  f.frame();
  EXPECT_FALSE(login.pending_setup.has_value());
  // A failed set-up stays in its mode, so another code can be tried without switching again.
  EXPECT_TRUE(login.setup_mode);
  EXPECT_EQ(login.setup_form.message, std::string(kSetupNotConfirmedMessage));
  EXPECT_TRUE(f.ui.get("Passwort setzen", WidgetRole::Button).enabled);
}

TEST(LoginCard, AnUnreadableProfilesFileIsKeptAndSaid) {
  TempFolder folder;
  const std::filesystem::path file = folder.path / "server-profiles.json";
  const std::string broken = "{\"version\": 2, \"profiles\": [";
  // The stream is a temporary that ends with this statement, so the file is written and closed
  // before the login screen reads it.
  std::ofstream(file, std::ios::binary) << broken;

  WindowFixture f;
  f.app.login = new_login_screen(file);
  LoginScreen& login = f.app.login;
  ASSERT_TRUE(profiles_locked(login));
  f.frame();
  EXPECT_NE(f.ui.find(kProfileLoadFailedNotice), nullptr) << f.ui.describe_records();
  EXPECT_FALSE(f.ui.get("Anmelden", WidgetRole::Button).enabled);

  login.username = "anna";
  login.password = SecretString("pw");
  // User name and password are both present, which leaves the locked profiles as the only reason
  // for the refusal.
  EXPECT_FALSE(sign_in_action(login).has_value());
  login.setup_mode = true;
  // Again a complete form, so that it is the lock and not a missing entry that stops the set-up.
  login.setup_form = PasswordForm{SecretString("ABC"), {}, SecretString("eine lange Wortfolge"),
                                  SecretString("eine lange Wortfolge"), std::nullopt, false};
  f.frame();
  click_in_card(f, "Passwort setzen", WidgetRole::Button);
  EXPECT_TRUE(f.sent().empty());
  EXPECT_FALSE(login.pending_setup.has_value());

  // "Fertig" applies nothing and writes nothing.
  login.editing_profile = true;
  login.profile_addresses[0] = "https://neu.example/";
  finish_profile_edit(login);
  // The edit stays open and the stored address stays the built-in one. The file must keep its
  // broken content, because writing the default set over it would destroy what could still be
  // recovered by hand.
  EXPECT_TRUE(login.editing_profile);
  EXPECT_EQ(login.profiles.profiles[0].server_url, "http://127.0.0.1:18080/");
  EXPECT_EQ(file_text(file), broken);
  EXPECT_EQ(login.error_message, std::string(kProfileLoadFailedNotice));
}

TEST(LoginCard, FinishingAProfileEditSavesOnlyWhatChecksOutAndNothingInThePreview) {
  TempFolder folder;
  const std::filesystem::path file = folder.path / "server-profiles.json";
  LoginScreen login = new_login_screen(file);  // no file yet: the built-in set
  login.editing_profile = true;
  login.profile_addresses[0] = "ftp://a.example/";
  finish_profile_edit(login);
  // A refused address leaves the edit open with its message and creates no file, so a faulty set
  // is not stored.
  EXPECT_TRUE(login.editing_profile);
  EXPECT_EQ(login.error_message, std::string(core::error_kind_message(core::ErrorKind::InvalidServer)));
  EXPECT_FALSE(std::filesystem::exists(file));

  login.profile_addresses[0] = "https://A.example";
  finish_profile_edit(login);
  EXPECT_FALSE(login.editing_profile);
  EXPECT_FALSE(login.error_message.has_value());
  EXPECT_EQ(login.profile_addresses[0], "https://a.example/");
  ASSERT_TRUE(load_server_profiles(file).has_value());
  EXPECT_EQ(load_server_profiles(file)->profiles[0].server_url, "https://a.example/");

  // Read before the next edit, to compare the whole file and not just the address.
  const std::string saved = file_text(file);
  // The edit is still applied in memory, so the card shows the new address, but the file is left
  // alone.
  login.no_persist = true;
  login.editing_profile = true;
  login.profile_addresses[0] = "https://b.example/";
  finish_profile_edit(login);
  EXPECT_FALSE(login.editing_profile);
  EXPECT_EQ(login.profiles.profiles[0].server_url, "https://b.example/");
  EXPECT_EQ(file_text(file), saved);
}

TEST(LoginCard, BusyRuntimeDisablesTheCardAndShowsTheWaitingLine) {
  WindowFixture f;
  f.snapshot().busy = true;
  f.snapshot().error_text = "Server nicht erreichbar.";
  f.frame();
  EXPECT_FALSE(f.ui.get("Anmelden", WidgetRole::Button).enabled);
  EXPECT_FALSE(f.ui.get("Benutzername", WidgetRole::TextField).enabled);
  EXPECT_NE(f.ui.find(kWaitingForServerText), nullptr);
  EXPECT_NE(f.ui.find("Server nicht erreichbar."), nullptr);
  // The card's own message stands before the runtime's.
  f.app.login.error_message = "Eigene Meldung";
  f.frame();
  EXPECT_NE(f.ui.find("Eigene Meldung"), nullptr);
  EXPECT_EQ(f.ui.find("Server nicht erreichbar."), nullptr);
}

TEST(LoginCard, NothingTypedOnTheCardOutlivesTheSignInOrReachesTheRecords) {
  WindowFixture f;
  const auto draw = frame_of(f);
  f.frame();
  f.ui.click("Passwort", draw, WidgetRole::TextField);
  f.ui.type_text("geheim-4711", draw);
  // Placed in the set-up form while the card shows the sign-in, so the check covers a secret on
  // the side that is not in view as well.
  f.app.login.setup_form.code = SecretString("geheim-code");
  f.frame();
  // The records keep the names of widgets. A field that used its content as its name would carry
  // the secret into them, and describe_records would print it in a failure.
  for (const ui::WidgetInfo& record : f.ui.records()) EXPECT_EQ(record.name.find("geheim"), std::string::npos);
  // Turned on only now, after the records were checked, so that the last step has a switch to
  // reset.
  f.app.login.password_revealed = true;
  // The sign-in is played by replacing the snapshot. The typed password must disappear even though
  // no command was sent from the card.
  f.snapshot() = testing::idle_signed_in();  // the sign-in went through
  f.frame();
  expect_secrets_cleared(f.app.login);
}

TEST(LoginCard, TheLanguageRowOffersExactlyOneLanguage) {
  WindowFixture f;
  const auto draw = frame_of(f);
  f.frame();
  EXPECT_EQ(f.ui.get("login-language", WidgetRole::ComboBox).name, "login-language");
  f.ui.click("login-language", draw, WidgetRole::ComboBox);
  const auto entries = f.ui.find_all("Deutsch", WidgetRole::Selectable);
  ASSERT_EQ(entries.size(), 1U) << f.ui.describe_records();
  EXPECT_EQ(entries[0]->checked, std::optional<bool>(true));
  // Counts the selectable entries under whatever name, so a second language would be noticed even
  // if its label is not known here.
  std::size_t selectables = 0;
  for (const ui::WidgetInfo& record : f.ui.records()) selectables += record.role == WidgetRole::Selectable ? 1 : 0;
  EXPECT_EQ(selectables, 1U);
}

// In every mode, with and without the info line and a message that wraps, the card is
// as tall as its content (in the window's first size, which has the room): its scroll
// area has nothing out of sight, so the last button is whole.
TEST(LoginCard, TheCardHoldsItsContentWithAndWithoutMessageLines) {
  struct Case {
    bool setup, editing, messages;
  };
  for (const Case c : {Case{false, false, false}, Case{false, false, true}, Case{false, true, false},
                       Case{false, true, true}, Case{true, false, false}, Case{true, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "setup " << c.setup << " editing " << c.editing << " messages " << c.messages);
    WindowFixture f;
    f.ui.set_display_size(ImVec2(1480.0F, 920.0F));
    LoginScreen& login = f.app.login;
    login.setup_mode = c.setup;
    login.editing_profile = c.editing;
    // Drawn once without messages, so the card first takes its smaller size and then has to grow
    // when the lines appear.
    f.frame();
    if (c.messages) {
      login.info_message = "Das Passwort wurde gesetzt. Du kannst dich jetzt mit dem neuen Passwort anmelden.";
      login.error_message = "Der Server hat die Anmeldung abgelehnt: Benutzername oder Passwort sind nicht "
                            "richtig, oder das Konto ist gesperrt.";
    }
    // The scroll area takes its content's height as the toolkit measured it, two frames on.
    for (int i = 0; i < 3; ++i) f.frame();
    const ImGuiWindow* scroll = nullptr;
    for (ImGuiWindow* window : f.ui.context()->Windows) {
      if (std::string_view(window->Name).find("/login-card-scroll_") != std::string_view::npos) scroll = window;
    }
    ASSERT_NE(scroll, nullptr);
    // ScrollMax is the part of the content that does not fit. Half a pixel is allowed for
    // rounding.
    EXPECT_LE(scroll->ScrollMax.y, 0.5F) << "content " << scroll->ContentSize.y << " shown " << scroll->Size.y;
    // The last button depends on the mode: each mode ends with the button that leads to the other
    // one.
    const ui::WidgetInfo& last =
        f.ui.get(c.setup ? "Zur Anmeldung" : "Passwort mit Einrichtungscode setzen", WidgetRole::Button);
    EXPECT_LE(last.max.y, scroll->Pos.y + scroll->Size.y + 0.5F)
        << "content " << scroll->ContentSize.y << " shown " << scroll->Size.y << " scroll " << scroll->Scroll.y;
  }
}

TEST(LoginCard, TheCardAndItsScrollAreaFollowTheWindowAndTheMode) {
  LoginScreen login = login_screen_with(default_server_profiles());
  // A window 400 wide gives a card of 360, leaving 40 free; in a wide window the card stays at
  // 424.
  EXPECT_FLOAT_EQ(login_card_width(400.0F), 360.0F);
  EXPECT_FLOAT_EQ(login_card_width(1000.0F), 424.0F);
  struct Case {
    bool setup, editing;
    float available, height;
  };
  // With 900 available the card takes the height of its mode: 700 for the set-up, 670 while
  // editing and 610 otherwise. The set-up takes precedence when both flags are on. With only 500
  // available it is held to 470.
  for (const Case c : {Case{true, false, 500.0F, 470.0F}, Case{true, false, 900.0F, 700.0F},
                       Case{false, true, 900.0F, 670.0F}, Case{false, false, 900.0F, 610.0F},
                       Case{true, true, 900.0F, 700.0F}}) {
    login.setup_mode = c.setup;
    login.editing_profile = c.editing;
    EXPECT_FLOAT_EQ(login_card_height(login, c.available), c.height) << c.setup << c.editing << c.available;
  }
  login.setup_mode = false;
  login.editing_profile = false;
  // The last argument is added for extra lines: 610 + 40 = 650. It does not lift the bound set by
  // the window, so 500 still gives 470.
  EXPECT_FLOAT_EQ(login_card_height(login, 900.0F, 40.0F), 650.0F);
  EXPECT_FLOAT_EQ(login_card_height(login, 500.0F, 40.0F), 470.0F);
  // The scroll area gets 130 less than the available height, 600 - 130 = 470, but not less than
  // 320. Even a height of 0 therefore gives a usable area and no negative size.
  EXPECT_FLOAT_EQ(login_card_scroll_limit(600.0F), 470.0F);
  EXPECT_FLOAT_EQ(login_card_scroll_limit(200.0F), 320.0F);
  EXPECT_FLOAT_EQ(login_card_scroll_limit(0.0F), 320.0F);
}

}  // namespace
}  // namespace quarn::app
