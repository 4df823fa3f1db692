// The account administration of the organisation: the member list, new accounts,
// blocking and activating, and one-time setup codes. Every account in an answer must
// belong to the administrator's own organisation, and an action on a member goes
// ahead only when the server's current copy of that member is the one the workspace
// showed.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/team_state.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/sender_client/team_accounts.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::UserAccess;

namespace {

// Trimmed, ASCII capitals in small letters; other letters stay (and are refused).
std::string normalize_username(std::string_view text) {
  std::string name(core::unicode::trim_white_space(text));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Invalid for an account of another organisation; Server for a list that names no
// account or one account twice.
StepResult check_member_list(const std::vector<UserAccess>& members, const core::Uuid& organization) {
  std::vector<core::Uuid> ids;
  ids.reserve(members.size());
  for (const auto& m : members) {
    if (m.user.organization_id != organization) return std::unexpected(ErrorKind::Invalid);
    if (m.user.id.is_nil()) return std::unexpected(ErrorKind::Server);
    ids.push_back(m.user.id);
  }
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return std::unexpected(ErrorKind::Server);
  return {};
}

// The code's account becomes a member entry that waits for its first password; the
// code replaces (and wipes) the one shown before.
void store_issued_setup_code(RuntimeSnapshot& snapshot, protocol::SetupCode& code) {
  upsert_team_member(snapshot.team_members, snapshot.team_loaded, setup_code_entry(snapshot.team_members, code));
  snapshot.issued_setup_code = std::make_shared<const protocol::SetupCode>(std::move(code));
}

asio::awaitable<StepResult> load_members(RuntimeState& state, const sender_client::ApiClient& client,
                                         const core::Uuid& organization) {
  auto listed = co_await sender_client::list_team_users(client);
  if (!listed) co_return std::unexpected(listed.error());
  if (auto checked = check_member_list(*listed, organization); !checked) co_return checked;
  state.snapshot.team_members = std::move(*listed);
  state.snapshot.team_loaded = true;
  co_return StepResult{};
}

asio::awaitable<StepResult> create_account(RuntimeState& state, const sender_client::ApiClient& client,
                                           const core::Uuid& organization,
                                           const team_action::Create& create) {
  const std::string username = normalize_username(create.username);
  if (!validate_new_account(username, create.display_name)) co_return std::unexpected(ErrorKind::Invalid);
  auto code = co_await sender_client::create_team_user(client, create.display_name, username);
  if (!code) co_return std::unexpected(code.error());
  if (code->user.organization_id != organization) co_return std::unexpected(ErrorKind::Invalid);
  if (code->user.id.is_nil()) co_return std::unexpected(ErrorKind::Server);
  store_issued_setup_code(state.snapshot, *code);
  co_return StepResult{};
}

asio::awaitable<StepResult> act_on_member(RuntimeState& state, const sender_client::ApiClient& client,
                                          const protocol::User& own, const team_action::MemberAction& action) {
  const UserAccess& shown = action.member;
  const core::Uuid member_id = shown.user.id;
  if (member_id == own.id || shown.user.organization_id != own.organization_id) {
    co_return std::unexpected(ErrorKind::Invalid);
  }

  auto fresh = co_await sender_client::list_team_users(client);
  if (!fresh) co_return std::unexpected(fresh.error());
  if (auto checked = check_member_list(*fresh, own.organization_id); !checked) co_return checked;
  const auto found = std::find_if(fresh->begin(), fresh->end(),
                                  [&](const UserAccess& m) { return m.user.id == member_id; });
  if (found == fresh->end()) co_return std::unexpected(ErrorKind::NotFound);
  if (!same_team_member(*found, shown)) {
    // Another administrator changed the member: the workspace shows what the server has.
    state.snapshot.team_members = std::move(*fresh);
    state.snapshot.team_loaded = true;
    co_return std::unexpected(ErrorKind::Conflict);
  }
  const UserAccess current = *found;
  if (!team_action_allowed(action.kind, current)) co_return std::unexpected(ErrorKind::Invalid);

  const auto returned_user_fits = [&](const protocol::User& user) {
    return user.id == member_id && user.organization_id == own.organization_id;
  };

  if (action.kind == MemberActionKind::Block || action.kind == MemberActionKind::Activate) {
    const bool activate = action.kind == MemberActionKind::Activate;
    auto user = co_await sender_client::set_team_user_status(client, member_id, activate);
    if (!user) co_return std::unexpected(user.error());
    if (!returned_user_fits(*user)) co_return std::unexpected(ErrorKind::Invalid);
    UserAccess entry;
    entry.user = std::move(*user);
    entry.password_ready = current.password_ready;
    // An activated account that has not set its password yet may get a fresh code.
    entry.can_renew_setup = activate && current.password_ready.has_value() && !*current.password_ready;
    entry.setup_expires_at.reset();
    upsert_team_member(state.snapshot.team_members, state.snapshot.team_loaded, entry);
    co_return StepResult{};
  }

  sender_client::ApiResult<protocol::SetupCode> code = std::unexpected(ErrorKind::Server);
  if (action.kind == MemberActionKind::RenewSetupCode) {
    auto issued = co_await sender_client::reissue_setup_code(client, member_id);
    code = std::move(issued);
  } else {
    auto issued = co_await sender_client::reset_team_user_password(client, member_id);
    code = std::move(issued);
  }
  if (!code) co_return std::unexpected(code.error());
  if (!returned_user_fits(code->user)) co_return std::unexpected(ErrorKind::Invalid);
  store_issued_setup_code(state.snapshot, *code);
  co_return StepResult{};
}

asio::awaitable<StepResult> run_team_action(RuntimeState& state, const command::Team& command) {
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());
  const auto scope = session_scope_of(state.snapshot);
  if (!scope || *scope != command.scope) co_return std::unexpected(ErrorKind::AccountChanged);
  const protocol::User own = *state.snapshot.account;

  if (std::holds_alternative<team_action::Load>(command.action)) {
    auto loaded = co_await load_members(state, *client, own.organization_id);
    co_return loaded;
  }
  if (const auto* create = std::get_if<team_action::Create>(&command.action)) {
    auto created = co_await create_account(state, *client, own.organization_id, *create);
    co_return created;
  }
  if (const auto* member = std::get_if<team_action::MemberAction>(&command.action)) {
    auto acted = co_await act_on_member(state, *client, own, *member);
    co_return acted;
  }
  // Dismissing the shown code: its text is wiped as it goes.
  state.snapshot.issued_setup_code.reset();
  co_return StepResult{};
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Team& command) {
  auto result = co_await run_team_action(state, command);
  state.snapshot.team_result =
      result ? ResultMarker::succeeded(command.request_id) : ResultMarker::failed(command.request_id);
  co_return result;
}

}  // namespace quarn::app
