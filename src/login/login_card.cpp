/*
 * Draws the sign-in card and turns its clicks into at most one command per frame.
 * login_card_scroll opens the scroll area and calls login_card_content, which draws the headings
 * and calls login_card for the fields; the command comes back the same way as the return value.
 * The state lives in LoginScreen, where the profile list and the drafts of names and addresses are
 * parallel arrays that share active_index. Drafts reach the profile list only through
 * take_over_selected_profile and finish_profile_edit, which put a refusal into error_message. The
 * size functions work in pixels and repeat some of the drawing code's conditions, so the two have
 * to change together.
 */
#include "quarn/app/login/login_card.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/choice.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
namespace text_size = ui::mirelo::text_size;
using ui::mirelo::pt;

constexpr float kCardMargin = 28.0F;
constexpr float kLanguageRowHeight = 28.0F;
constexpr float kLanguageFontSize = 12.0F;
constexpr float kLanguageSelectWidth = 72.0F;
constexpr float kToggleReserve = 82.0F;
constexpr float kProfileButtonReserve = 110.0F;
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// The languages of the sign-in screen's picker; one so far.
constexpr const char* kLoginLanguages[] = {"Deutsch"};

ImVec4 colour_of(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

// The index must fit the profile list and both draft arrays before anything reads them side by
// side. With no profiles even index 0 fails.
bool selected_profile_valid(const LoginScreen& login) {
  const std::size_t i = login.active_index;
  return i < login.profiles.profiles.size() && i < login.profile_names.size() && i < login.profile_addresses.size();
}

// A button of the card: own fill, at least `size` (pixels; width 0 = from the label).
bool fill_button(std::string_view label, ImU32 fill, ImVec2 size, bool enabled) {
  ImGui::PushStyleColor(ImGuiCol_Button, colour_of(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour_of(fill == palette::kPrimary ? palette::kPrimaryHighlight
                                                                                     : palette::kSelected));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour_of(palette::kInputBorder));
  ImGui::BeginDisabled(!enabled);
  // ImGui::Button wants a terminated string, which a string_view does not promise, so the label is
  // copied.
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str(), size);
  ui::record_last_item(ui::WidgetRole::Button, label);
  ImGui::EndDisabled();
  // Must match the three colour pushes above, or the style stack is left unbalanced.
  ImGui::PopStyleColor(3);
  return clicked && enabled;
}

// Grey example text in an empty field that is not being edited.
void placeholder(const ui::Response& field, bool empty, std::string_view text) {
  if (!empty || field.focused || !field.visible) return;
  ImFont* font = ui::mirelo::kit_font(text_size::kBody);
  const float size = pt(text_size::kBody);
  // Centred by hand: in a field 32 pixels high, text of 14 pixels starts 9 pixels below the top
  // edge.
  const ImVec2 pos(field.min.x + pt(10.0F), field.min.y + (field.max.y - field.min.y - size) * 0.5F);
  ImGui::GetWindowDrawList()->AddText(font, size, pos, palette::kFaint, text.data(), text.data() + text.size());
}

void small_label(std::string_view text) { ui::label_str(text, 11.0F, palette::kMuted); }


// A message stored in the login screen hides the one passed in. login_card_message_room measures
// in the same order of precedence.
void message_line(const LoginScreen& login, std::optional<std::string_view> error_text, float size) {
  if (login.error_message) {
    ui::said_label(*login.error_message, size, palette::kWarning);
  } else if (error_text) {
    ui::said_label(*error_text, size, palette::kWarning);
  }
}

void title(std::string_view text) {
  ImGui::PushFont(ui::mirelo::kit_font(24.0F, ui::mirelo::FontWeight::Medium));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_of(palette::kText));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ui::record_last_item(ui::WidgetRole::Label, text);
}

// The picker lists the name drafts; names come from the file, so they are drawn as
// text only and the entries are told apart by their place.
void profile_picker(LoginScreen& login, float width_points) {
  const std::string_view shown =
      login.active_index < login.profile_names.size() ? std::string_view(login.profile_names[login.active_index]) : "";
  ui::select_field("login-profile", "login-profile", shown, width_points, ui::mirelo::kFieldHeight, text_size::kBody,
                   [&login] {
                     for (std::size_t i = 0; i < login.profile_names.size(); ++i) {
                       // Only the index changes here; login_card compares it with the earlier
                       // value and does the clearing that a switch of profile needs.
                       if (ui::text_row(i, login.profile_names[i], i == login.active_index)) login.active_index = i;
                     }
                   });
}

}  // namespace

// At scale 1 an available width of 400 gives 360 and one of 600 gives the full 424; below 40 the
// result is 0 instead of negative.
float login_card_width(float available_width) {
  return std::max(std::min(available_width - pt(40.0F), pt(424.0F)), 0.0F);
}

// Room for messages raises the cap but not the limit set by the window. At scale 1 with 20 pixels
// of messages, the sign-in form gets 630 of 800 available pixels, but 470 of 500.
float login_card_height(const LoginScreen& login, float available_height, float message_room) {
  // In set-up mode the card holds three password rows; at 690 points its scroll area
  // came out two points shorter than them and clipped the last button's lower edge, as
  // 600 and 650 did the sign-in form's (by 2 and 15 points); a few points to spare.
  const float cap = login.setup_mode ? 700.0F : login.editing_profile ? 670.0F : 610.0F;
  return std::max(std::min(available_height - pt(30.0F), pt(cap) + message_room), 0.0F);
}

float login_card_message_room(const LoginScreen& login, std::optional<std::string_view> error_text, bool busy,
                              float card_width) {
  // Measured as text_label draws them (wrapped at the scroll area's width) in the frame
  // they appear in; the card would otherwise follow its content one frame late and move
  // under the pointer.
  const float wrap = std::max(card_width - pt(2.0F * kCardMargin), 1.0F);
  float room = 0.0F;
  const auto add = [&room, wrap](std::string_view text, float size) {
    const ImVec2 extent =
        ui::mirelo::kit_font(size)->CalcTextSizeA(pt(size), FLT_MAX, wrap, text.data(), text.data() + text.size());
    // A text 13.2 pixels high counts as 14, plus the 8 points that login_card_content sets between
    // items. Without messages the room stays 0.
    room += std::ceil(extent.y) + pt(8.0F);
  };
  if (login.info_message) add(*login.info_message, 11.0F);
  // These are the sizes login_card hands to message_line in each mode; another size here would
  // wrap the text elsewhere and give a wrong height.
  const float message_size = login.setup_mode ? text_size::kBody : 11.0F;
  if (login.error_message) {
    add(*login.error_message, message_size);
  } else if (error_text) {
    add(*error_text, message_size);
  }
  if (busy) add(kWaitingForServerText, 11.0F);
  return room;
}

// A card of 610 points gets a limit of 480. Below 450 points the floor takes over: 400 gives 320,
// not 270.
float login_card_scroll_limit(float card_height) { return std::max(card_height - pt(130.0F), pt(320.0F)); }

// Moves the selected drafts into the profile list and makes that profile active, in memory only.
// Both actions call it before they build a command, because the command is made from
// login.profiles. A refused draft sets the error message and returns before active_id is set; an
// invalid selection returns false without a message.
bool take_over_selected_profile(LoginScreen& login) {
  if (!selected_profile_valid(login)) return false;
  const std::size_t i = login.active_index;
  const core::Uuid id = login.profiles.profiles[i].id;
  const auto updated = upsert_server_profile(login.profiles, id, login.profile_names[i], login.profile_addresses[i]);
  if (!updated) {
    login.error_message = std::string(core::error_kind_message(updated.error()));
    return false;
  }
  login.profiles.active_id = id;
  // Read back from the list so that the field shows the address in the form in which it was
  // stored.
  login.profile_addresses[i] = login.profiles.profiles[i].server_url;
  login.error_message.reset();
  return true;
}

// Credentials are checked before the profile is taken over, so an incomplete form leaves the
// profile list alone. The password leaves the login screen only once nothing can refuse the
// request any more.
std::optional<RuntimeCommand> sign_in_action(LoginScreen& login) {
  if (profiles_locked(login)) return std::nullopt;
  std::string user(core::unicode::trim_white_space(login.username));
  // The password is taken as typed: blanks are characters of it.
  if (user.empty() || login.password.empty()) {
    login.error_message = std::string(kMissingCredentialsMessage);
    return std::nullopt;
  }
  if (!take_over_selected_profile(login)) return std::nullopt;
  // The profiles are copied because the screen goes on using them. The password is moved, so its
  // field's content must not be relied on afterwards.
  command::Login request{login.profiles, std::move(user), std::move(login.password), login.remember};
  return RuntimeCommand{std::move(request)};
}

std::optional<RuntimeCommand> setup_action(LoginScreen& login) {
  // While one set-up is pending, further clicks give no second request.
  if (profiles_locked(login) || login.pending_setup) return std::nullopt;
  if (!take_over_selected_profile(login)) return std::nullopt;
  std::optional<command::Password> request = build_setup_request(login.setup_form, login.profiles);
  if (!request) return std::nullopt;
  // Has to be noted before the request is moved away in the return; the id and the server key
  // identify the set-up that is pending.
  login.pending_setup = PendingSetup{request->request_id, request->server_key};
  login.error_message.reset();
  login.info_message.reset();
  return RuntimeCommand{std::move(*request)};
}

// Applies the drafts, stores the list and only then leaves edit mode. If either step fails, the
// fields stay open with the typed text and a message. Unlike take_over_selected_profile, it does
// not itself make the profile the active one.
void finish_profile_edit(LoginScreen& login) {
  // The unreadable file is kept for the operator to repair; nothing is applied over it.
  if (profiles_locked(login) || !selected_profile_valid(login)) return;
  const std::size_t i = login.active_index;
  // Copied before the upsert touches the list, since a failed write has to bring the old entries
  // back.
  protocol::ServerProfiles before = login.profiles;
  const auto updated = upsert_server_profile(login.profiles, login.profiles.profiles[i].id, login.profile_names[i],
                                             login.profile_addresses[i]);
  if (!updated) {
    login.error_message = std::string(core::error_kind_message(updated.error()));
    return;
  }
  // With no_persist set, or without a path, the edit counts as finished in memory alone.
  if (!login.no_persist && login.profiles_path) {
    const auto written = save_server_profiles(login.profiles, *login.profiles_path);
    if (!written) {
      // What is not stored is not applied either: the set stays as the file has it.
      login.profiles = std::move(before);
      login.error_message = std::string(core::error_kind_message(written.error()));
      return;
    }
  }
  login.editing_profile = false;
  login.profile_addresses[i] = login.profiles.profiles[i].server_url;
  login.error_message.reset();
}

// Drops what was typed once the sign-in has succeeded; before that it does nothing, so a failed
// attempt keeps its input.
void settle_login_secrets(LoginScreen& login, bool signed_in) {
  if (!signed_in) return;
  const PasswordForm& form = login.setup_form;
  // The reveal flags count as well as the text: left on with empty fields, they would show the
  // next password in the clear. With nothing to drop, repeated calls end here.
  if (login.password.empty() && !login.password_revealed && !password_form_has_text(form) && !form.reveal) return;
  clear_login_secrets(login);
}

void login_profile_row(LoginScreen& login) {
  // In points, as the picker takes its width, while the button below is sized in pixels. A row of
  // 360 points splits into 250 for the picker, a gap of 8 and 102 for the button.
  const float available = ImGui::GetContentRegionAvail().x / ui::mirelo::scale();
  profile_picker(login, std::max(available - kProfileButtonReserve, 1.0F));
  ImGui::SameLine(0.0F, pt(8.0F));
  const float button_width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  if (fill_button(login.editing_profile ? "Fertig" : "Bearbeiten", palette::kRaised, ImVec2(button_width, pt(32.0F)),
                  true)) {
    if (login.editing_profile) {
      finish_profile_edit(login);
    } else {
      login.editing_profile = true;
    }
  }
}

ui::Response login_password_row(LoginScreen& login) {
  ui::Response field;
  const float available = ImGui::GetContentRegionAvail().x;
  // The toggle gets 82 points, but the field does not shrink below 100: a row of 300 gives it 218,
  // one of 150 gives 100 instead of 68.
  const float field_width = std::max(available - pt(kToggleReserve), pt(100.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(pt(4.0F), 0.0F));
  if (ImGui::BeginTable("login-password-row", 2, ImGuiTableFlags_NoPadOuterX | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthFixed, field_width);
    ImGui::TableSetupColumn("toggle", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    field = ui::password_input(login.password, login.password_revealed, "Passwort", kLoginPasswordLimit);
    ImGui::TableSetColumnIndex(1);
    const float button_width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    if (fill_button(login.password_revealed ? "Verbergen" : "Anzeigen", palette::kRaised,
                    ImVec2(button_width, pt(32.0F)), true)) {
      // The field is already drawn, so the change shows in the next frame.
      login.password_revealed = !login.password_revealed;
    }
    // ImGui wants EndTable only after a BeginTable that returned true, whereas the style variable
    // is popped in either case. Without a table the caller gets a default response.
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  return field;
}

std::optional<RuntimeCommand> login_card(LoginScreen& login, bool enabled, std::optional<std::string_view> error_text) {
  std::optional<RuntimeCommand> command;
  small_label("Serverprofil");
  // The picker only moves the index, so the old value is kept to notice a switch. Passwords typed
  // for the previous profile are then dropped before the fields below are drawn, and its edit mode
  // ends.
  const std::size_t before = login.active_index;
  login_profile_row(login);
  if (login.active_index != before) {
    clear_login_secrets(login);
    login.editing_profile = false;
    login.error_message.reset();
  }
  if (selected_profile_valid(login)) {
    const std::size_t i = login.active_index;
    // Only the name depends on edit mode; the address can be changed at any time and is taken over
    // when a command is built.
    if (login.editing_profile) {
      small_label("Profilname");
      ui::text_input(login.profile_names[i], "Profilname", INFINITY, kNoLimit);
    }
    small_label("Serveradresse");
    const ui::Response address = ui::text_input(login.profile_addresses[i], "Serveradresse", INFINITY, kNoLimit);
    placeholder(address, login.profile_addresses[i].empty(), kAddressPlaceholder);
    ImGui::Dummy(ImVec2(0.0F, pt(3.0F)));
    if (address.changed) {
      // What was typed for one server must not go to another, so a change of the address empties
      // the password fields. Users therefore enter the address first.
      clear_login_secrets(login);
      login.info_message.reset();
    }
  }

  if (login.setup_mode) {
    password_change_fields(login.setup_form, true);
    message_line(login, error_text, text_size::kBody);
    if (fill_button("Passwort setzen", palette::kPrimary, ImVec2(0.0F, pt(32.0F)), enabled)) {
      command = setup_action(login);
    }
  } else {
    small_label("Benutzername");
    const ui::Response user = ui::text_input(login.username, "Benutzername", INFINITY, kNoLimit);
    placeholder(user, login.username.empty(), kUserNamePlaceholder);
    small_label("Passwort");
    const ui::Response password = login_password_row(login);
    // Enter ends the edit of a one-line field: that is the moment to sign in.
    const bool enter = password.lost_focus && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
    ImGui::Dummy(ImVec2(0.0F, pt(3.0F)));
    ui::mirelo::checkbox(login.remember, "Angemeldet bleiben");
    message_line(login, error_text, 11.0F);
    ImGui::Dummy(ImVec2(0.0F, pt(7.0F)));
    // ImGui measures a negative width from the right edge, so -FLT_MIN stretches the button across
    // the row.
    const bool clicked = fill_button("Anmelden", palette::kPrimary, ImVec2(-FLT_MIN, pt(36.0F)),
                                     enabled && !profiles_locked(login));
    // Enter does not pass through the button and its lock test. The busy state is therefore
    // checked here, and sign_in_action checks the profile lock itself.
    if ((clicked || enter) && enabled) command = sign_in_action(login);
  }

  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  if (fill_button(login.setup_mode ? "Zur Anmeldung" : "Passwort mit Einrichtungscode setzen", palette::kSelected,
                  ImVec2(0.0F, 0.0F), true)) {
    clear_login_secrets(login);
    // Flipped after the fields were drawn, so the other form appears in the next frame. Secrets
    // and messages of the mode being left do not carry over.
    login.setup_mode = !login.setup_mode;
    login.error_message.reset();
    login.info_message.reset();
  }
  return command;
}

std::optional<RuntimeCommand> login_card_content(LoginScreen& login, float card_width, bool busy,
                                                 std::optional<std::string_view> error_text) {
  (void)card_width;  // the scroll area that holds this column is already that wide
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(8.0F), pt(8.0F)));
  title(login.setup_mode ? "Passwort einrichten" : "Anmelden");
  small_label(login.setup_mode ? "Verwende den einmaligen Einrichtungscode deiner Organisation. Danach meldest du "
                                 "dich regulär an."
                               : "Melde dich mit deinem Vestralink-Konto an.");
  if (login.info_message) {
    ui::said_label(*login.info_message, 11.0F, login.info_ok ? palette::kSuccess : palette::kWarning);
  }
  ImGui::Dummy(ImVec2(0.0F, pt(12.0F)));
  // The busy state is used twice: here it greys out the widgets, and as the enabled argument it
  // also stops the Enter key, which is no widget.
  ImGui::BeginDisabled(busy);
  std::optional<RuntimeCommand> command = login_card(login, !busy, error_text);
  ImGui::EndDisabled();
  if (busy) ui::said_label(kWaitingForServerText, 11.0F, palette::kMuted);
  ImGui::PopStyleVar();
  return command;
}

std::optional<RuntimeCommand> login_card_scroll(LoginScreen& login, float card_height, float card_width, bool busy,
                                                std::optional<std::string_view> error_text) {
  // As tall as the content was in the last frame, within the limit; the first frame
  // takes the limit.
  const float limit = login_card_scroll_limit(card_height);
  float height = limit;
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  // Rebuilds the name under which ImGui registers the child window: parent name, child name and
  // the id in eight hex digits. It has to match ImGui's own format exactly; otherwise no window is
  // found and the height stays at the limit.
  const std::string name = fmt::format("{}/{}_{:08X}", parent->Name, "login-card-scroll", ImGui::GetID("login-card-scroll"));
  if (const ImGuiWindow* previous = ImGui::FindWindowByName(name.c_str()); previous && previous->ContentSize.y > 0.0F) {
    // With a limit of 480, content of 400 gives an area of 400, and content of 600 gives 480 and
    // scrolls.
    height = std::min(previous->ContentSize.y, limit);
  }
  std::optional<RuntimeCommand> command;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  if (ImGui::BeginChild("login-card-scroll", ImVec2(std::max(card_width - pt(2.0F * kCardMargin), 1.0F), height),
                        false, ImGuiWindowFlags_None)) {
    command = login_card_content(login, card_width, busy, error_text);
  }
  // ImGui requires EndChild even when BeginChild returned false.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return command;
}

void login_language_select() {
  // The picker is as wide as its longest language needs (never below 72 points), so no
  // name is cut by the arrow: the face's padding, the arrow's square and two points for
  // the toolkit's rounding of item widths to whole pixels.
  float entry = 0.0F;
  for (const char* language : kLoginLanguages) {
    entry = std::max(entry, ui::mirelo::kit_font(kLanguageFontSize)->CalcTextSizeA(pt(kLanguageFontSize), FLT_MAX, 0.0F, language).x);
  }
  // A name 40 points wide needs 40 + 2 + 20 + 28 = 90 points; one of 5 would need 55 and gets the
  // minimum of 72.
  const float select_width =
      std::max(kLanguageSelectWidth, std::ceil(entry / ui::mirelo::scale()) + 2.0F + 20.0F + kLanguageRowHeight);
  const float label = ui::mirelo::kit_font(11.0F)->CalcTextSizeA(pt(11.0F), FLT_MAX, 0.0F, "Sprache").x;
  const float row = label / ui::mirelo::scale() + 8.0F + select_width;
  const float available = ImGui::GetContentRegionAvail().x / ui::mirelo::scale();
  // Half of the spare width centres the row, rounded to steps of 1/32 point: 45.3 spare points
  // give 22.65, which becomes 22.65625. A row wider than the space starts at 0.
  const float indent = std::round(std::max(available - row, 0.0F) / 2.0F * 32.0F) / 32.0F;
  ImGui::Dummy(ImVec2(pt(indent), 0.0F));
  ImGui::SameLine(0.0F, 0.0F);
  // "Sprache" sits on the picker's text line.
  const float top = ImGui::GetCursorPosY();
  // In the row of 28 points a text line of 14 is lowered by 7.
  ImGui::SetCursorPosY(top + (pt(kLanguageRowHeight) - pt(14.0F)) / 2.0F);
  small_label("Sprache");
  ImGui::SameLine(0.0F, pt(8.0F));
  // SameLine keeps the lowered position of the label, so the picker is put back to the top of the
  // row.
  ImGui::SetCursorPosY(top);
  ui::select_field("login-language", "login-language", kLoginLanguages[0], select_width, kLanguageRowHeight, kLanguageFontSize, [] {
    // One language so far: choosing it changes nothing.
    ImGui::Selectable(kLoginLanguages[0], true);
    ui::record_last_item(ui::WidgetRole::Selectable, kLoginLanguages[0], true);
  });
}

}  // namespace quarn::app
