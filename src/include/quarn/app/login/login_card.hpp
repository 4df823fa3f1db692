#pragma once

// The card in the middle of the signed-out window: server profile, user name and
// password, or the set-up of a first password with the organisation's setup code.
// Drawn every frame from the window's LoginScreen; returns at most one command.

#include <optional>
#include <string_view>

#include "quarn/app/login/login_screen.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/ui/response.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

// The signed-out screen: brand mark, card, language row and version line, centred.
void login_screen(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

inline constexpr std::string_view kMissingCredentialsMessage = "Bitte Benutzername und Passwort eingeben.";
inline constexpr std::string_view kWaitingForServerText = "Serverbestätigung wird abgewartet …";
inline constexpr std::string_view kAddressPlaceholder = "https://vestralink.example.org/";
inline constexpr std::string_view kUserNamePlaceholder = "Dein Benutzername";
inline constexpr std::size_t kLoginPasswordLimit = 512;

// The card's size (points) for the space the login screen has. `message_room` is what
// the lines shown on top of the fields take (login_card_message_room): the card grows by
// it, within the space, so a message never pushes the last button out of sight.
float login_card_width(float available_width);
float login_card_height(const LoginScreen& login, float available_height, float message_room = 0.0F);
// The height the info, message and waiting lines take in a card of width `card_width`,
// wrapped as they are drawn, with their spacing; 0 when none shows.
float login_card_message_room(const LoginScreen& login, std::optional<std::string_view> error_text, bool busy,
                              float card_width);
// The scroll area's maximum height for a card of height `card_height`.
float login_card_scroll_limit(float card_height);

// The scroll area "login-card-scroll" (at most the limit above, as tall as its content).
std::optional<RuntimeCommand> login_card_scroll(LoginScreen& login, float card_height, float card_width, bool busy,
                                                std::optional<std::string_view> error_text);
// Title, subtitle, info line, the card body and the waiting line.
std::optional<RuntimeCommand> login_card_content(LoginScreen& login, float card_width, bool busy,
                                                 std::optional<std::string_view> error_text);
// The fields and buttons; `enabled` is false while the runtime works or a set-up waits.
std::optional<RuntimeCommand> login_card(LoginScreen& login, bool enabled, std::optional<std::string_view> error_text);
// The language row under the card: "Sprache" and the one-entry picker "login-language".
void login_language_select();

// The profile picker "login-profile" and "Bearbeiten"/"Fertig".
void login_profile_row(LoginScreen& login);
// The sign-in password with its "Anzeigen"/"Verbergen" toggle; the field's response.
ui::Response login_password_row(LoginScreen& login);

// The two actions, also reachable without drawing.
// Applies the selected profile's drafts to the set and makes it active; false (and the
// message on the card) when the name or the address is refused.
bool take_over_selected_profile(LoginScreen& login);
std::optional<RuntimeCommand> sign_in_action(LoginScreen& login);
std::optional<RuntimeCommand> setup_action(LoginScreen& login);
// "Fertig": applies the drafts and saves the set (unless in the preview); nothing while
// the profiles file is unreadable.
void finish_profile_edit(LoginScreen& login);

// The sign-in is over (a session exists): nothing typed on the card outlives it.
void settle_login_secrets(LoginScreen& login, bool signed_in);

}  // namespace quarn::app
