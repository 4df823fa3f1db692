/*
 * Shows the team page: header buttons, search and status filter, and a scrolling list of members
 * with a menu of account actions. team_view draws all of it each frame and carries out nothing
 * itself; clicks and the chosen action go back to the caller in the response. Search text is split
 * into lower-case words, and those words and the filter decide which members are listed. The
 * status label is shared by the rows, the filter and the menu, so its wording also steers
 * behaviour.
 */
#include "quarn/ui/team/team_view.hpp"

#include <imgui.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

// These labels are compared as text with kTeamFilterOptions in team_member_matches, so a changed
// wording has to be changed there too or the filter finds nobody.
constexpr std::string_view kActive = "Aktiv";
constexpr std::string_view kSetupOpen = "Einrichtung offen";
constexpr std::string_view kBlocked = "Gesperrt";
constexpr std::string_view kUnknown = "Unbekannt";
constexpr std::string_view kExpiryPattern = "%d.%m.%Y %H:%M";
constexpr std::size_t kSearchLimit = 200;

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The kit's help text, also reported to the accessibility records (a screen reader
// reads the list's state from them).
void note(std::string_view text) {
  detail::vertical_space(pt(6.0F));
  detail::text_label(mirelo::kit_font(mirelo::text_size::kBody), palette::kMuted, text);
  record_last_item(WidgetRole::Label, text);
  detail::vertical_space(pt(6.0F));
}

// Only an explicit false fails this test. Should the field be an empty optional, it compares
// unequal to false, so an unknown password state still passes.
bool password_not_unset(const TeamMember& m) { return m.password_ready != false; }

void strong_text(std::string_view text) {
  ImGui::PushFont(mirelo::kit_font(mirelo::text_size::kBody, mirelo::FontWeight::Medium));
  detail::text_label(ImGui::GetFont(), palette::kText, text);
  record_last_item(WidgetRole::Label, text);
  ImGui::PopFont();
}

void body_text(std::string_view text) {
  label_str(text, mirelo::text_size::kBody, palette::kText);
  record_last_item(WidgetRole::Label, text);
}

bool header_button(std::string_view label, bool enabled) {
  // The click is combined with the enabled flag again, so a disabled button cannot report one.
  return action_button(label, ButtonTone::Secondary, enabled).clicked && enabled;
}

// The pop-up of one row's account-actions select; the chosen action, if any.
std::optional<TeamAction> actions_menu(const TeamMember& member) {
  std::optional<TeamAction> chosen;
  for (const TeamAction action : offered_team_actions(member)) {
    if (action_button(team_action_title(action), ButtonTone::Frameless, true).clicked) {
      chosen = action;
      // Has to be called while the pop-up is still the current one, that is, from inside the
      // callback that draws it.
      ImGui::CloseCurrentPopup();
    }
  }
  // Explains why the menu lacks the renewal: a pending member without can_renew_setup is offered
  // no action for a new code.
  if (member_status_label(member) == kSetupOpen && !member.can_renew_setup) {
    note("Code-Erneuerung auf diesem Server nicht verfügbar.");
  }
  return chosen;
}

}  // namespace

std::string_view member_status_label(const TeamMember& member) {
  // The order decides. Blocked outranks a missing password, and an active member whose password is
  // not ready reads as setup open, not as active.
  if (member.status == "blocked") return kBlocked;
  if (member.password_ready == false) return kSetupOpen;
  if (member.status == "active") return kActive;
  if (member.status == "pending") return kSetupOpen;
  return kUnknown;
}

std::string_view team_action_title(TeamAction action) {
  switch (action) {
    case TeamAction::block: return "Zugang sperren";
    case TeamAction::activate: return "Zugang aktivieren";
    case TeamAction::renew_setup_code: return "Einrichtungscode erneuern";
    case TeamAction::reset_password: return "Passwort zurücksetzen";
  }
  return {};
}

// An active member with a password gets block and reset; an active one without gets only the
// renewal, and only if can_renew_setup is set; a blocked one gets activate. The list can be empty,
// for example for an unrecognised status. Its order is the order in the menu.
std::vector<TeamAction> offered_team_actions(const TeamMember& m) {
  std::vector<TeamAction> actions;
  const bool active = m.status == "active";
  if (active && password_not_unset(m)) actions.push_back(TeamAction::block);
  if (m.status == "blocked") actions.push_back(TeamAction::activate);
  if ((m.status == "pending" || active) && m.password_ready == false && m.can_renew_setup) {
    actions.push_back(TeamAction::renew_setup_code);
  }
  if (active && password_not_unset(m)) actions.push_back(TeamAction::reset_password);
  return actions;
}

// Splits at Unicode white space, so "  Anna  SCHMIDT" becomes "anna" and "schmidt". Runs of spaces
// produce no empty words, and blank input gives an empty list, which matches everyone.
std::vector<std::string> team_search_words(std::string_view search) {
  const std::string lowered = lower_case(search);
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    const auto scalar = core::utf8::decode(lowered, pos);
    if (scalar && core::unicode::is_white_space(*scalar)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      // Copies the bytes the decoder consumed. If it consumed none, nothing is appended and the
      // step below skips that byte.
      word.append(lowered, start, pos - start);
    }
    if (pos == start) ++pos;  // never stall on a byte the decoder did not take
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool team_member_matches(const TeamMember& member, std::uint8_t filter, std::span<const std::string> words) {
  // Filter 0 places no restriction on the status. The range check must come before the table
  // lookup.
  if (filter != 0 && (filter >= std::size(kTeamFilterOptions) ||
                      member_status_label(member) != kTeamFilterOptions[filter])) {
    return false;
  }
  if (words.empty()) return true;
  // The words contain no white space, so the space between the two names prevents a match that
  // runs from one into the other.
  std::string text(member.display_name);
  text += ' ';
  text += member.username;
  const std::string haystack = lower_case(text);
  // Every word has to occur somewhere, in any order and also inside a longer word: "berg ann"
  // finds Anna Berg. The words must already be lower case, as team_search_words returns them.
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
}

TeamViewResponse team_view(TeamView& view, std::span<const TeamMember> members, const core::Uuid& own_account,
                           bool loaded, bool enabled, const core::TimeZone& zone) {
  TeamViewResponse response;
  label_str("Team", mirelo::text_size::kHeading, palette::kText);
  // The header row wraps: a button that does not fit beside the previous one starts a
  // new line.
  response.create_clicked = header_button("+ Konto anlegen", enabled && loaded);
  // Moves to the same line first, so that the width read next is what remains beside the previous
  // button.
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < pt(120.0F)) ImGui::NewLine();
  response.refresh_clicked = header_button("Aktualisieren", enabled);
  note("Konten deiner Organisation. Neue Zugänge erhalten einen einmaligen Einrichtungscode zur "
            "manuellen Weitergabe.");

  muted_label("Suche");
  text_input(view.search, "Name oder Benutzername suchen", 260.0F, kSearchLimit);
  muted_label("Status");
  const std::uint8_t shown = view.filter < std::size(kTeamFilterOptions) ? view.filter : 0;
  select_field("team-filter", "Kontostatus", kTeamFilterOptions[shown], 160.0F, mirelo::kFieldHeight,
               mirelo::text_size::kBody, [&] {
                 for (std::uint8_t i = 0; i < std::size(kTeamFilterOptions); ++i) {
                   const std::string option(kTeamFilterOptions[i]);
                   if (ImGui::Selectable(option.c_str(), shown == i)) view.filter = i;
                   record_last_item(WidgetRole::Selectable, kTeamFilterOptions[i]);
                 }
               });

  if (!loaded) {
    note("Team noch nicht geladen. Bitte aktualisieren.");
    return response;
  }

  const std::vector<std::string> words = team_search_words(view.search);
  // Points into the caller's members, so the entries are valid only during this call.
  std::vector<const TeamMember*> matching;
  for (const TeamMember& m : members) {
    if (team_member_matches(m, view.filter, words)) matching.push_back(&m);
  }
  note(fmt::format("{} von {} Konten", matching.size(), members.size()));

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // The minimum of 64 keeps a usable list when little room is left, and avoids zero or negative
  // sizes, which BeginChild interprets differently.
  const bool list_open =
      ImGui::BeginChild("team-members", ImVec2(std::max(available.x, pt(64.0F)), std::max(available.y, pt(64.0F))));
  ImGui::PopStyleColor();
  if (list_open) {
    for (const TeamMember* m : matching) {
      const char* id = reinterpret_cast<const char*>(m->id.bytes().data());
      // The raw bytes of the account ID form the scope, since each row uses the same
      // "team-actions" name. A row also keeps its identity when the filter changes its position.
      ImGui::PushID(id, id + m->id.bytes().size());
      strong_text(m->display_name);
      body_text(m->username);
      body_text(member_status_label(*m));
      // The user's own row gets a note in place of the menu, so nobody can block their own account
      // from here.
      if (m->id == own_account) {
        note("Dein Konto");
      } else {
        if (!enabled) ImGui::BeginDisabled();
        std::optional<TeamAction> chosen;
        select_field("team-actions", "Konto verwalten", "Verwalten …", 150.0F, mirelo::kFieldHeight,
                     mirelo::text_size::kBody, [&] { chosen = actions_menu(*m); });
        if (!enabled) ImGui::EndDisabled();
        // The response holds one action, so the first one chosen in a frame is kept. The enabled
        // flag is checked again in case a menu was already open.
        if (chosen && enabled && !response.action) response.action = std::pair(m->id, *chosen);
      }
      if (m->setup_expires_at) {
        note(fmt::format("Einrichtungscode gültig bis {}",
                              core::format_local(*m->setup_expires_at, zone, kExpiryPattern)));
      }
      separator_line();
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  return response;
}

}  // namespace quarn::ui
