/*
 * Draws the team page and its modal dialogs from two inputs, a `TeamWorkspace` that lives across
 * frames and the runtime's snapshot for this one, and turns clicks into `command::Team` requests
 * for the caller to send. Requests are built by `team_create_request`, which stores a fresh id and
 * sets `pending`. `sync_team_outcome` later matches the snapshot's result against that id and then
 * either leaves the dialog open with a message or closes it and puts up an issued setup code. The
 * page and the dialogs both sync before drawing, so whichever runs first in a frame takes in the
 * outcome. The page itself only opens dialogs or asks for a reload; the dialog steps do the rest.
 * The end of the code builds sample data for the preview.
 */
#include "quarn/app/team/team_workspace.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/runtime/team_state.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/team/one_time_code.hpp"
#include "quarn/ui/team/team_view.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kDialogWidth = 560.0F;
constexpr float kTitleSize = 16.0F;
constexpr float kBodySize = 14.0F;
constexpr float kNoteSize = 11.0F;
// Handed to the input fields as their limits. Whether a text is acceptable is decided separately
// by `validate_new_account`, which measures bytes, so an umlaut counts as two there.
constexpr std::size_t kDisplayNameChars = 200;
constexpr std::size_t kUsernameChars = 64;
constexpr float kFullWidth = std::numeric_limits<float>::infinity();
constexpr std::string_view kExpiryPattern = "%d.%m.%Y %H:%M";
constexpr std::string_view kWaitingForServer = "Serverbestätigung wird abgewartet …";

// Labels go to the accessibility records too, so the state a dialog shows can be read back.
void note(std::string_view line) { ui::said_label(line, kNoteSize, palette::kMuted); }

// The push and pop enclose the one label: a push without its pop would leave the title font on
// ImGui's stack for whatever is drawn next.
void title(std::string_view line) {
  ImGui::PushFont(ui::mirelo::kit_font(kTitleSize, ui::mirelo::FontWeight::Medium));
  ui::said_label(line, kTitleSize, palette::kText);
  ImGui::PopFont();
}

// `pending` covers this workspace's own request from the moment it is built; `busy` is what the
// runtime reports. Either one locks the dialogs.
bool dialogs_enabled(const TeamWorkspace& w, const RuntimeSnapshot& s) { return !w.pending && !s.busy; }

// The id has to travel with the row: `team_view` answers an action with it, and
// `team_workspace_body` finds the full member again by it.
ui::TeamMember view_of(const protocol::UserAccess& m) {
  return ui::TeamMember{.id = m.user.id,
                        .username = m.user.username,
                        .display_name = m.user.display_name,
                        .status = m.user.status,
                        .setup_expires_at = m.setup_expires_at,
                        .can_renew_setup = m.can_renew_setup,
                        .password_ready = m.password_ready};
}

// Cancel, Escape or the backdrop: typed text is not thrown away without asking.
void ask_to_close_form(TeamWorkspace& w) {
  if (w.create_form && w.create_form->has_text()) {
    // The form is kept, only hidden: `create_form_step` draws nothing while the question stands,
    // and "Weiter bearbeiten" brings the typed text back.
    w.discard_confirmation = true;
  } else {
    w.create_form.reset();
  }
}

// Yields a request only in the frame in which an enabled, valid form is submitted. In other frames
// it returns empty, whether or not the dialog is on screen.
std::optional<command::Team> create_form_step(TeamWorkspace& w, bool enabled) {
  std::optional<command::Team> request;
  if (!w.create_form || w.discard_confirmation) return request;
  TeamCreateForm& form = *w.create_form;
  bool create = false;
  bool cancel = false;
  if (ui::begin_modal("team-create", ui::dialog_look(kDialogWidth))) {
    {
      const ui::DialogBodyScope body = ui::dialog_body_frame(kDialogWidth);
      title("Konto anlegen");
      // Must be matched by `EndDisabled` under the same condition, inside the same modal;
      // `enabled` does not change in between.
      if (!enabled) ImGui::BeginDisabled();
      ui::muted_label("Anzeigename");
      ui::text_input(form.display_name, "Anzeigename", kFullWidth, kDisplayNameChars);
      ui::muted_label("Benutzername");
      ui::text_input(form.username, "Benutzername", kFullWidth, kUsernameChars);
      note(kUsernameHint);
      note("Die Person vergibt ihr Passwort selbst mit dem anschließend angezeigten Einrichtungscode.");
      if (w.message) ui::said_label(*w.message, kNoteSize, palette::kWarning);
      // Worked out anew in each frame from the current text, so the button follows the typing.
      const bool valid = validate_new_account(form.username, form.display_name);
      const ui::FooterResult footer = ui::dialog_footer(
          ui::FooterSpec{.secondary_label = "Abbrechen", .primary_label = "Konto anlegen", .primary_enabled = valid});
      if (!enabled) ImGui::EndDisabled();
      create = enabled && valid && footer.primary_clicked;
      cancel = enabled && footer.secondary_clicked;
      // Drawn after `EndDisabled`, so the line that explains the wait is not greyed out with the
      // fields.
      if (!enabled) note(kWaitingForServer);
    }
    // `end_modal` has to be the left operand: with `cancel` first, a click on the button would
    // short-circuit the call and leave the modal without its end. Its result adds the other ways
    // of closing, and `|| cancel` keeps the button's click whatever it returns.
    cancel = ui::end_modal(cancel) || cancel;
  }
  if (create) {
    // The texts are copied and the form stays open while the request runs. `sync_team_outcome`
    // closes it on success; after a failure the operator finds the input still there.
    request = team_create_request(w, team_action::Create{form.username, form.display_name});
  } else if (cancel && enabled) {
    // `enabled` is asked again because `end_modal` can report a close that did not come from the
    // footer; while a request is running, such a close is ignored.
    ask_to_close_form(w);
  }
  return request;
}

// Either answer ends the question, but only "Verwerfen" drops the form. Without an answer in this
// frame nothing changes and the question is drawn again in the next.
void discard_step(TeamWorkspace& w) {
  if (!w.discard_confirmation) return;
  const ui::ConfirmResult answer = ui::confirm_dialog({.id = "team-discard",
                                                       .title = "Eingaben verwerfen?",
                                                       .body = "Das Konto wurde noch nicht angelegt.",
                                                       .cancel_label = "Weiter bearbeiten",
                                                       .confirm_label = "Verwerfen"});
  if (answer.confirmed) {
    w.create_form.reset();
    w.discard_confirmation = false;
    w.message.reset();
  } else if (answer.cancelled) {
    w.discard_confirmation = false;
  }
}

// Same course as `create_form_step`, for an action on an existing member: draw, collect clicks,
// close the modal, and only then change the workspace.
std::optional<command::Team> confirm_step(TeamWorkspace& w, bool enabled) {
  std::optional<command::Team> request;
  if (!w.action_target) return request;
  // A reference into the workspace, so it must not be used after `action_target` is reset.
  // `team_create_request` leaves the target alone, which keeps it valid while the request is
  // built.
  const TeamActionTarget& target = *w.action_target;
  const std::string_view kind_title = member_action_title(target.kind);
  bool act = false;
  bool cancel = false;
  if (ui::begin_modal("team-confirm", ui::dialog_look(kDialogWidth))) {
    {
      const ui::DialogBodyScope body = ui::dialog_body_frame(kDialogWidth);
      if (!enabled) ImGui::BeginDisabled();
      title(kind_title);
      ui::said_label(target.member.user.display_name, kBodySize, palette::kText);
      note(member_action_explanation(target.kind));
      if (w.message) ui::said_label(*w.message, kNoteSize, palette::kWarning);
      // The action is the secondary button; the safe choice is the green one.
      const ui::FooterResult footer =
          ui::dialog_footer(ui::FooterSpec{.secondary_label = kind_title, .primary_label = "Abbrechen"});
      if (!enabled) ImGui::EndDisabled();
      // The footer reports clicks by button position, so the reading is crossed compared with the
      // create form: secondary acts, primary cancels. Swapping the two lines would run the action
      // on "Abbrechen".
      act = enabled && footer.secondary_clicked;
      cancel = enabled && footer.primary_clicked;
      if (!enabled) note(kWaitingForServer);
    }
    cancel = ui::end_modal(cancel) || cancel;
  }
  if (act) {
    // The target stays set, so the dialog remains open through the wait and can show the error if
    // the action fails.
    request = team_create_request(w, team_action::MemberAction{target.member, target.kind});
  } else if (cancel && enabled) {
    w.action_target.reset();
    w.message.reset();
  }
  return request;
}

// Takes no `enabled`: an issued code can be read and put away even while the runtime is busy.
std::optional<command::Team> code_step(TeamWorkspace& w, const core::TimeZone& zone) {
  if (!w.issued_code) return std::nullopt;
  const protocol::SetupCode& code = *w.issued_code;
  const std::string detail = fmt::format("Gültig bis {}", core::format_local(code.expires_at, zone, kExpiryPattern));
  const bool closed = ui::one_time_code_dialog({.id = "team-code",
                                                .heading = "Einrichtungscode",
                                                .subject = code.user.display_name,
                                                .code = code.setup_code.expose(),
                                                .detail = detail});
  if (!closed) return std::nullopt;
  // `code` refers to what `issued_code` holds, so the reset comes after its last use. The request
  // that follows tells the runtime to let go of the code too.
  w.issued_code.reset();
  return team_create_request(w, team_action::ForgetSetupCode{});
}

}  // namespace

// The cast relies on both enums giving the same number to the same action. `team_workspace_body`
// casts the other way, so a new action has to be added to both at the same position.
std::string_view member_action_title(MemberActionKind kind) {
  return ui::team_action_title(static_cast<ui::TeamAction>(kind));
}

std::string_view member_action_explanation(MemberActionKind kind) {
  // Without a `default`, a compiler that checks enum switches can point out a new kind that has no
  // text here.
  switch (kind) {
    case MemberActionKind::Block:
      return "Der Zugang wird gesperrt. Bestehende Benutzer- und Sendersitzungen sowie offene Einrichtungscodes "
             "werden widerrufen.";
    case MemberActionKind::Activate:
      return "Die Sperre wird aufgehoben. Ein zuvor widerrufener Einrichtungscode bleibt ungültig.";
    case MemberActionKind::RenewSetupCode:
      return "Der bisherige Einrichtungscode wird ungültig. Du erhältst einen neuen einmaligen Code zur "
             "Passwortvergabe. Die Freigabe des Kontos bleibt erhalten.";
    case MemberActionKind::ResetPassword:
      return "Das bisherige Passwort und alle Sitzungen werden ungültig. Die Person muss mit dem neuen "
             "Einrichtungscode ein neues Passwort vergeben.";
  }
  // Reached only by a value outside the four kinds; the dialog then shows an empty explanation.
  return {};
}

// The id put in the command is the one kept in the workspace, and that is how the answer is
// recognised. A second request made before the first is answered replaces the id, and the first
// outcome is then ignored. The caller has to pass the command on: `pending` is cleared by a
// matching outcome in `sync_team_outcome`.
command::Team team_create_request(TeamWorkspace& workspace, TeamAction action) {
  workspace.request_id = Uuid::new_v4();
  workspace.pending = true;
  workspace.message.reset();
  return command::Team{workspace.scope, std::move(action), workspace.request_id};
}

// May be called several times in a frame: once an outcome has been taken in, `pending` is false
// and further calls return at once.
void sync_team_outcome(TeamWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (!workspace.pending) return;
  const ResultMarker& outcome = snapshot.team_result;
  // The snapshot can still carry the result of an earlier request. Without the id check, that
  // result would end the new wait.
  if (outcome.outcome == ResultMarker::kNoOutcome || outcome.request_id != workspace.request_id) return;
  workspace.pending = false;
  if (outcome.outcome == ResultMarker::kFailed) {
    // After a failure the form, the target and any code stay as they are, so the operator can try
    // again from the same dialog.
    workspace.message = snapshot.error_text ? *snapshot.error_text : std::string(kTeamActionNotConfirmed);
    return;
  }
  workspace.create_form.reset();
  workspace.discard_confirmation = false;
  workspace.action_target.reset();
  // Assigned on every success, also when the snapshot has no code: an empty pointer then leaves
  // nothing for `code_step` to show.
  workspace.issued_code = snapshot.issued_setup_code;
  workspace.message.reset();
}

// Draws the page behind the dialogs. The only request it returns is the reload; creating an
// account or acting on a member just sets the state that `team_create_dialog` draws from.
std::optional<command::Team> team_workspace_body(TeamWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                                 const core::TimeZone& zone) {
  sync_team_outcome(workspace, snapshot);
  if (workspace.message) ui::help_text(*workspace.message);
  // An open form without text does not lock the page, but one with text does, so "create" cannot
  // replace typed input with a blank form.
  const bool form_text = workspace.create_form && workspace.create_form->has_text();
  const bool enabled = !workspace.pending && !form_text && !workspace.action_target && !workspace.issued_code &&
                       !snapshot.busy;
  // The list of this frame: the snapshot may change under a later frame, the rows and
  // the action target must not.
  const std::vector<protocol::UserAccess> members = snapshot.team_members;
  std::vector<ui::TeamMember> rows;
  rows.reserve(members.size());
  for (const protocol::UserAccess& m : members) rows.push_back(view_of(m));
  const ui::TeamViewResponse asked =
      ui::team_view(workspace.view, rows, workspace.scope.account_id, snapshot.team_loaded, enabled, zone);

  if (asked.create_clicked) {
    workspace.create_form = TeamCreateForm{};
    workspace.message.reset();
  }
  if (asked.action) {
    // Searches the same copy the rows were built from, so the id of a clicked row leads to the
    // member that was on screen.
    const auto found = std::find_if(members.begin(), members.end(), [&](const protocol::UserAccess& m) {
      return m.user.id == asked.action->first;
    });
    if (found != members.end()) {
      // The member is copied whole, so the confirmation keeps naming the same person after the
      // list has been reloaded.
      workspace.action_target = TeamActionTarget{*found, static_cast<MemberActionKind>(asked.action->second)};
      workspace.message.reset();
    }
  }
  if (asked.refresh_clicked) return team_create_request(workspace, team_action::Load{});
  return std::nullopt;
}

// Runs the dialog steps one after another. Should two of them yield a request in one frame, the
// later one is returned; its id is also the one the workspace holds, because each request
// overwrites it.
std::optional<command::Team> team_create_dialog(TeamWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                                const core::TimeZone& zone) {
  sync_team_outcome(workspace, snapshot);
  // Taken once before the steps, so a request made by one step locks the others only from the next
  // frame on.
  const bool enabled = dialogs_enabled(workspace, snapshot);
  std::optional<command::Team> request;
  // A question asked in this frame is drawn from the next one on, in place of the form.
  const bool discard_open = workspace.discard_confirmation;
  if (auto r = create_form_step(workspace, enabled)) request = std::move(r);
  if (discard_open) discard_step(workspace);
  if (auto r = confirm_step(workspace, enabled)) request = std::move(r);
  if (auto r = code_step(workspace, zone)) request = std::move(r);
  return request;
}

// The current user comes first, followed by three members in different states: ready, still
// waiting for the first password with a code valid for 24 hours, and blocked.
std::vector<protocol::UserAccess> demo_team_members(const protocol::User& current,
                                                    std::chrono::system_clock::time_point now) {
  const auto sample = [](std::uint8_t last, std::string_view user, std::string_view name, std::string_view status) {
    // Only the last byte differs, so 61 gives an id of fifteen zero bytes and 0x3D. The ids are
    // the same on every call, and a click can be matched to its member across frames.
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = last;
    protocol::UserAccess m;
    m.user = protocol::User{Uuid(bytes), {}, std::string(user), fmt::format("{}@example.org", user),
                            std::string(name), std::string(status)};
    return m;
  };
  std::vector<protocol::UserAccess> team;
  protocol::UserAccess self;
  self.user = current;
  self.password_ready = true;
  team.push_back(std::move(self));

  protocol::UserAccess first = sample(61, "lena", "Lena · Quarn", "active");
  first.password_ready = true;
  protocol::UserAccess second = sample(62, "jonas", "Jonas · Technik", "active");
  second.password_ready = false;
  second.can_renew_setup = true;
  second.setup_expires_at = core::Timestamp::from_system(now + std::chrono::hours(24));
  protocol::UserAccess third = sample(63, "mira", "Mira", "blocked");
  third.password_ready = true;
  // Pointers, because the elements of an initializer list are const and could not be given an
  // organization or moved from. The three locals are moved-from after the loop.
  for (protocol::UserAccess* m : {&first, &second, &third}) {
    m->user.organization_id = current.organization_id;
    team.push_back(std::move(*m));
  }
  return team;
}

// Works only on a preview snapshot and returns without one. The expiry is counted from the current
// time, so the code shown is still valid for a day.
void preview_team_code(ControlRoomApp& app) {
  if (!app.preview) return;
  RuntimeSnapshot& s = *app.preview;
  auto code = std::make_shared<protocol::SetupCode>();
  code->setup_code = core::SecretString("BEISPIELCODE_" + std::string(31, '0'));
  code->user.display_name = "Ungültiger Beispielcode";
  code->expires_at = core::Timestamp::from_system(std::chrono::system_clock::now() + std::chrono::hours(24));
  s.issued_setup_code = std::move(code);
  open_team_workspace(app);
}

}  // namespace quarn::app
