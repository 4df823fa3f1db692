#pragma once

// The form in which the operator types a new password: on the sign-in screen with the
// organisation's one-time setup code, in the account workspace with the present
// password. One form type, one local check and one pair of request builders serve both.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/protocol/server_profiles.hpp"

namespace quarn::app {

inline constexpr std::string_view kPasswordRuleMessage =
    "Die neuen Passwörter müssen übereinstimmen und 8–128 Zeichen enthalten.";
inline constexpr std::string_view kSetupCodeMissingMessage = "Bitte den Einrichtungscode eingeben.";
inline constexpr std::string_view kCurrentPasswordMissingMessage = "Bitte das aktuelle Passwort eingeben.";
inline constexpr std::string_view kPasswordHint =
    "8–128 Zeichen. Eine längere Wortfolge ist gut merkbar. Häufige Passwörter werden "
    "zusätzlich vom Server geprüft.";
inline constexpr std::string_view kRevealPasswordsLabel = "Passwörter anzeigen";

// Character limits of the fields (Unicode scalar values).
inline constexpr std::size_t kSetupCodeLimit = 512;
inline constexpr std::size_t kCurrentPasswordLimit = 512;
inline constexpr std::size_t kNewPasswordLimit = 128;

// Every text typed here is a secret: the fields wipe their bytes when they are
// cleared and when the form is dropped.
struct PasswordForm {
  core::SecretString code;
  core::SecretString current_password;
  core::SecretString new_password;
  core::SecretString repeated_password;
  std::optional<std::string> message;
  bool reveal = false;
};

// Wipes and empties the four fields, turns reveal off and removes the message; the
// form stays.
void clear_password_form(PasswordForm& form);
// Text in any of the four fields.
bool password_form_has_text(const PasswordForm& form);

// The local check before a request is built. A refusal replaces the message; a pass
// leaves it as it was. The password rule is checked first, so a form that is wrong
// twice shows the password message only.
bool check_password_form(PasswordForm& form, bool setup_mode);

// The form's fields, one column: the setup code (set-up) or the present password
// (change), the new password, the hint, the repetition, the reveal switch and the
// message. Every field is masked unless the switch is on. The controls write straight
// into the form.
void password_change_fields(PasswordForm& form, bool setup_mode);

// The change of the own password for the session `scope`: checks the form, moves the
// present and the new password into the request and clears the form. Nothing (and the
// message in the form) when the check refuses.
std::optional<command::Password> build_change_request(PasswordForm& form, const SessionScope& scope);

// The set-up on the sign-in screen against the active profile of `profiles`: checks
// the form, normalises the profile's address (localhost allowed, rewritten to
// 127.0.0.1), trims the code, moves code and new password into the request and clears
// the form. Nothing when the check or the address refuses; the message stands in the
// form and the secrets stay there.
std::optional<command::Password> build_setup_request(PasswordForm& form, protocol::ServerProfiles profiles);

}  // namespace quarn::app
