/*
 * Draws the password form, checks it and turns it into a command, either for a first setup with a
 * code or for a change with the current password. Both builders run check_password_form first;
 * when it fails they return nothing, keep the typed text and leave a message that
 * password_change_fields shows when it next draws. When they succeed, the secrets go into the
 * request and the form is cleared. All steps share the one PasswordForm, which the caller owns.
 */
#include "quarn/app/login/password_form.hpp"

#include <utility>

#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/app/runtime/team_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace palette = ui::mirelo::palette;

// Resetting reveal as well means that the next use of the form starts masked.
void clear_password_form(PasswordForm& form) {
  form.code.clear();
  form.current_password.clear();
  form.new_password.clear();
  form.repeated_password.clear();
  form.message.reset();
  form.reveal = false;
}

// Nothing is trimmed here, so a single blank counts as text.
bool password_form_has_text(const PasswordForm& form) {
  return !form.code.empty() || !form.current_password.empty() || !form.new_password.empty() ||
         !form.repeated_password.empty();
}

// The first failed check sets the message and ends the run. A pass leaves an older message in
// place; the builders remove it by clearing the form.
bool check_password_form(PasswordForm& form, bool setup_mode) {
  // One rule for the length and the repetition: the operator learns both at once.
  if (!new_password_acceptable(form.new_password, form.repeated_password)) {
    form.message = std::string(kPasswordRuleMessage);
    return false;
  }
  // The code is trimmed before the test, so one made of blanks counts as missing.
  if (setup_mode && core::unicode::trim_white_space(form.code.expose()).empty()) {
    form.message = std::string(kSetupCodeMissingMessage);
    return false;
  }
  // The present password is taken as typed: a blank is a valid character of it.
  if (!setup_mode && form.current_password.empty()) {
    form.message = std::string(kCurrentPasswordMissingMessage);
    return false;
  }
  return true;
}

void password_change_fields(PasswordForm& form, bool setup_mode) {
  // The setup code is a credential like the passwords: it is masked as they are and
  // shown by the same switch, so a shared screen never shows it by accident.
  if (setup_mode) {
    ui::label_str("Einrichtungscode", 11.0F, palette::kMuted);
    ui::password_input(form.code, form.reveal, "Einrichtungscode", kSetupCodeLimit);
  } else {
    ui::label_str("Aktuelles Passwort", 11.0F, palette::kMuted);
    ui::password_input(form.current_password, form.reveal, "Aktuelles Passwort", kCurrentPasswordLimit);
  }
  ui::label_str("Neues Passwort", 11.0F, palette::kMuted);
  ui::password_input(form.new_password, form.reveal, "Neues Passwort", kNewPasswordLimit);
  ui::label_str(kPasswordHint, 11.0F, palette::kMuted);
  ui::label_str("Passwort wiederholen", 11.0F, palette::kMuted);
  // Same limit as the new password, so that one of full length can also be repeated in full.
  ui::password_input(form.repeated_password, form.reveal, "Passwort wiederholen", kNewPasswordLimit);
  ui::checkbox_field(form.reveal, kRevealPasswordsLabel);
  if (form.message) ui::label_string(*form.message, ui::mirelo::text_size::kBody, palette::kWarning);
}

std::optional<command::Password> build_change_request(PasswordForm& form, const SessionScope& scope) {
  if (!check_password_form(form, false)) return std::nullopt;
  command::Password request{
      .server_key = scope.server_key,
      .action = password_action::Change{std::move(form.current_password), std::move(form.new_password)},
      .request_id = Uuid::new_v4(),
      .account_id = scope.account_id,
  };
  // The request does not carry the repeated password, so this is what removes it from the form.
  clear_password_form(form);
  return request;
}

std::optional<command::Password> build_setup_request(PasswordForm& form, protocol::ServerProfiles profiles) {
  if (!check_password_form(form, true)) return std::nullopt;
  // Must run before profiles is moved into the request below, because the active profile is looked
  // up in it.
  const auto address = sender_client::normalize_server_url(active_profile(profiles).server_url, true);
  if (!address) {
    // An address error keeps the typed code and passwords, so the operator need not enter them
    // again.
    form.message = std::string(core::error_kind_message(address.error()));
    return std::nullopt;
  }
  // The request gets the trimmed code, the same form that the check looked at.
  core::SecretString code(core::unicode::trim_white_space(form.code.expose()));
  command::Password request{
      .server_key = address->href(),
      .action = password_action::Setup{std::move(profiles), std::move(code), std::move(form.new_password)},
      .request_id = Uuid::new_v4(),
      .account_id = std::nullopt,
  };
  clear_password_form(form);
  return request;
}

}  // namespace quarn::app
