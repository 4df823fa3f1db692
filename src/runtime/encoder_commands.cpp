// The encoder access dialog's commands: load the encoder access of the selected space,
// set or remove its fixed password, start a network input, close. Every action but
// close is checked against the session, the selected space and the revision the dialog
// showed, and against fresh copies of the space and its access from the server.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>


#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/encoder_commands.hpp"
#include "quarn/app/streaming/icecast_source.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/monitor_api.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

namespace asio = boost::asio;
namespace json = core::json;
using core::ErrorKind;
using event_config::ImportProfile;
using protocol::EncoderAccess;

namespace {

std::expected<void, ErrorKind> server_fault() { return std::unexpected(ErrorKind::Server); }

// Two absent passwords are equal, while an absent one differs from a present empty one.
bool same_password(const std::optional<core::SecretString>& a, const std::optional<core::SecretString>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->expose() == b->expose();
}

// A view counts as the command's own just when server, account, space and revision all match;
// Close and the carried network start both rely on this.
bool view_is_for(const EncoderAccessView& view, const command::Encoder& command) {
  return view.scope.server_key == command.scope.server_key && view.scope.account_id == command.scope.account_id &&
         view.event_space_id == command.event_space_id && view.revision == command.revision;
}

// What the steps before the action established.
struct Checked {
  sender_client::ApiClient client;
  protocol::EventSpace space;
  EncoderAccess access;
  // The network start of the view now shown, kept so that a reload or a password change does not
  // lose it; null if that view was for another target.
  std::shared_ptr<const NetworkInputStart> carried;
};

// The pointer leads into the snapshot's list and is good until that list is replaced, so callers
// have to finish with it before they suspend.
const protocol::EventSpace* listed_space(const RuntimeState& state, const core::Uuid& id) {
  if (!state.snapshot.event_spaces) return nullptr;
  for (const auto& space : *state.snapshot.event_spaces) {
    if (space.id == id) return &space;
  }
  return nullptr;
}

// Goes from the local snapshot to the server: session, selection and listed revision are checked
// first, then the space and its access are fetched anew. AccountChanged stands for a target that
// no longer fits the session, Conflict for an outdated revision, Server for an answer that fails
// validation. Apart from a refreshed list entry it leaves the snapshot alone, so the action can
// start from the returned copies.
asio::awaitable<std::expected<Checked, ErrorKind>> check_encoder_target(RuntimeState& state,
                                                                        const command::Encoder& command) {
  if (!scope_matches(state, command.scope)) co_return std::unexpected(ErrorKind::AccountChanged);
  const auto& selected = state.snapshot.selected_event_space_id;
  const auto* listed = listed_space(state, command.event_space_id);
  if (!selected || command.event_space_id.is_nil() || *selected != command.event_space_id || !listed) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  if (listed->revision != command.revision) co_return std::unexpected(ErrorKind::Conflict);
  // Saving a password needs an idle runtime; loading and starting an input are let through here.
  if (std::holds_alternative<encoder_action::SavePassword>(command.action)) {
    if (auto idle = check_runtime_idle(state); !idle) co_return std::unexpected(idle.error());
  }
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(ErrorKind::Unauthorized);

  const core::Uuid space_id = command.event_space_id;
  auto space = co_await sender_client::get_event_space(*client, space_id);
  if (!space) co_return std::unexpected(space.error());
  if (space->id != space_id) co_return std::unexpected(ErrorKind::AccountChanged);
  // Checked after the await, since the snapshot may have lost its account while the request was
  // under way.
  if (!state.snapshot.account) co_return std::unexpected(ErrorKind::Unauthorized);
  if (space->organization_id != state.snapshot.account->organization_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  // The server holds another revision than the dialog showed, say 5 against 4: the list gets the
  // fetched space so that the next attempt sees 5, and this attempt ends with Conflict.
  if (space->revision != command.revision) {
    replace_listed_space(state.snapshot, *space);
    co_return std::unexpected(ErrorKind::Conflict);
  }
  if (event_config::validate_event_config(space->config)) co_return std::unexpected(ErrorKind::Server);

  auto access = co_await sender_client::get_encoder_access(*client, space_id);
  if (!access) co_return std::unexpected(access.error());
  if (!validate_encoder_access(*access, space->config)) co_return std::unexpected(ErrorKind::Server);

  std::shared_ptr<const NetworkInputStart> carried;
  if (state.snapshot.encoder_access && view_is_for(*state.snapshot.encoder_access, command)) {
    carried = state.snapshot.encoder_access->network_start;
  }
  co_return Checked{std::move(*client), std::move(*space), std::move(*access), std::move(carried)};
}

// Replaces the whole view, so a network start that is not passed in is gone. Callers hand over
// either the carried one or the one just started.
void show_access(RuntimeState& state, const command::Encoder& command, EncoderAccess access,
                 std::shared_ptr<const NetworkInputStart> network_start) {
  EncoderAccessView view;
  view.access = std::make_shared<const EncoderAccess>(std::move(access));
  view.event_space_id = command.event_space_id;
  view.revision = command.revision;
  view.scope = command.scope;
  view.network_start = std::move(network_start);
  state.snapshot.encoder_access = std::move(view);
}

asio::awaitable<std::expected<EncoderAccess, ErrorKind>> put_password(const sender_client::ApiClient& client,
                                                                      const core::Uuid& space_id,
                                                                      const core::SecretString& password) {
  if (space_id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
  auto request = sender_client::endpoint_request(sender_client::endpoints::kSetEncoderPassword, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  json::Object body;
  // An empty password goes out as null, the request to remove it.
  body.emplace("password", password.empty() ? json::Value(nullptr) : json::Value(std::string(password.expose())));
  request->body = json::Value(std::move(body));
  auto answer = co_await client.send_authorized(*request);
  // The password's copy in the body is wiped once the request is done, whatever its outcome.
  request->body->wipe_string_member("password");
  if (!answer) co_return std::unexpected(answer.error());
  auto access = co_await sender_client::read_json_response<EncoderAccess>(*answer);
  co_return access;
}

asio::awaitable<StepResult> save_password(RuntimeState& state, const command::Encoder& command,
                                          const encoder_action::SavePassword& save, Checked& checked) {
  // The dialog must have shown the same access as the one just fetched, otherwise the operator
  // would overwrite a change that was not on display.
  if (!save.shown || !same_encoder_access(*save.shown, checked.access)) co_return std::unexpected(ErrorKind::Conflict);
  if (!save.password.empty() && !encoder_password_acceptable(save.password.expose())) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  const core::Uuid space_id = command.event_space_id;
  auto answer = co_await put_password(checked.client, space_id, save.password);
  if (!answer) co_return std::unexpected(answer.error());
  if (!validate_encoder_access(*answer, checked.space.config)) co_return std::unexpected(ErrorKind::Server);
  // The answer has to reflect the request: no password after a removal, the very same one after a
  // change.
  const bool carries_sent = save.password.empty() ? !answer->password
                                                  : answer->password && answer->password->expose() ==
                                                                            save.password.expose();
  if (!carries_sent) co_return std::unexpected(ErrorKind::Server);

  // A second read confirms what the server keeps. If it differs from the answer, for example
  // because someone else saved in between, the new access is not shown and the save ends with
  // Conflict even though the request went through.
  auto reread = co_await sender_client::get_encoder_access(checked.client, space_id);
  if (!reread) co_return std::unexpected(reread.error());
  if (!validate_encoder_access(*reread, checked.space.config)) co_return std::unexpected(ErrorKind::Server);
  if (!same_encoder_access(*reread, *answer)) co_return std::unexpected(ErrorKind::Conflict);
  show_access(state, command, std::move(*reread), std::move(checked.carried));
  co_return StepResult{};
}

asio::awaitable<StepResult> start_network_input(RuntimeState& state, const command::Encoder& command,
                                                const encoder_action::StartNetworkInput& start, Checked& checked) {
  // A failed start returns before show_access. On success the new network start replaces the
  // carried one, and the access fetched by the check is shown with it.
  auto started = co_await run_encoder_command(state, checked.client, checked.space, start.source_id, start.srt_text,
                                              start.rtp_sender);
  if (!started) co_return std::unexpected(started.error());
  auto network_start = std::make_shared<const NetworkInputStart>(std::move(*started));
  show_access(state, command, std::move(checked.access), std::move(network_start));
  co_return StepResult{};
}

asio::awaitable<StepResult> run_encoder(RuntimeState& state, command::Encoder& command) {
  if (std::holds_alternative<encoder_action::Close>(command.action)) {
    // Close skips the checks and drops the view just when it is the command's own, so a late close
    // cannot remove a newer view; it succeeds either way.
    if (state.snapshot.encoder_access && view_is_for(*state.snapshot.encoder_access, command)) {
      state.snapshot.encoder_access.reset();
    }
    co_return StepResult{};
  }
  auto checked = co_await check_encoder_target(state, command);
  if (!checked) co_return std::unexpected(checked.error());
  if (std::holds_alternative<encoder_action::Load>(command.action)) {
    show_access(state, command, std::move(checked->access), std::move(checked->carried));
    co_return StepResult{};
  }
  if (const auto* save = std::get_if<encoder_action::SavePassword>(&command.action)) {
    auto saved = co_await save_password(state, command, *save, *checked);
    co_return saved;
  }
  // Close, Load and SavePassword are handled above, so the start is what remains; std::get would
  // throw for an action added to the variant without a branch here.
  const auto& start = std::get<encoder_action::StartNetworkInput>(command.action);
  auto started = co_await start_network_input(state, command, start, *checked);
  co_return started;
}

// The operator's secrets leave with the command: wiped here on every way out, and the
// share of the access the dialog showed is given up.
void drop_secrets(command::Encoder& command) {
  if (auto* save = std::get_if<encoder_action::SavePassword>(&command.action)) {
    save->password = core::SecretString();
    save->shown.reset();
  } else if (auto* start = std::get_if<encoder_action::StartNetworkInput>(&command.action)) {
    start->srt_text.reset();
  }
}

}  // namespace

bool encoder_password_acceptable(std::string_view password) { return icecast_password_is_well_formed(password); }

// Compares password, updated_at and sources. save_password uses it twice, for the dialog's copy
// against the fetched one and for the reread against the answer.
bool same_encoder_access(const EncoderAccess& a, const EncoderAccess& b) {
  return same_password(a.password, b.password) && a.updated_at == b.updated_at && a.sources == b.sources;
}

// Checks that the access mirrors the configuration: one source for each IcecastListen template,
// with label, mountpoint and format equal to what is configured. The first mismatch ends it with
// Server, since the access came from there.
std::expected<void, ErrorKind> validate_encoder_access(const EncoderAccess& access,
                                                       const event_config::EventConfig& config) {
  if (access.password && !encoder_password_acceptable(access.password->expose())) return server_fault();
  std::vector<const event_config::IngestTemplate*> icecast_templates;
  for (const auto& entry : config.ingest_templates) {
    if (entry.settings.profile == ImportProfile::IcecastListen) icecast_templates.push_back(&entry);
  }
  // Equal counts, a match for each source and no repeated id together give a one-to-one pairing.
  // With templates A and B, the sources A and A pass the count and the lookup but fail at the
  // insert into seen.
  if (access.sources.size() != icecast_templates.size()) return server_fault();
  std::unordered_set<core::Uuid, UuidHash> seen;
  for (const auto& source : access.sources) {
    const auto match = std::find_if(icecast_templates.begin(), icecast_templates.end(),
                                    [&](const auto* entry) { return entry->source_id == source.source_id; });
    if (match == icecast_templates.end() || !(*match)->icecast || config.sources.empty()) return server_fault();
    const auto* input = event_config::find_source(config, source.source_id);
    if (!input || input->input_kind != event_config::InputKind::Network) return server_fault();
    if (!seen.insert(source.source_id).second) return server_fault();
    if (source.label != input->label) return server_fault();
    if (source.mountpoint != (*match)->icecast->mountpoint || source.format != (*match)->icecast->format) {
      return server_fault();
    }
    if (source.username != "source") return server_fault();
    if (source.server_port && *source.server_port == 0) return server_fault();
    // The same host check as the Icecast connection: it covers white space, control
    // characters, "#", "/", "?" and "@" and is somewhat stricter (at most 253 bytes, no
    // "\", "[" or "]"), so no host that loads here is refused only when it is used.
    if (source.server_host && !icecast_host_is_well_formed(*source.server_host)) return server_fault();
    // Host and port may appear only while the access is listening; either one present otherwise
    // counts as a server fault.
    if (!access.listening && (source.server_host || source.server_port)) return server_fault();
  }
  return {};
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Encoder& command) {
  auto result = co_await run_encoder(state, command);
  // The secrets are cleared after the action, which still reads them, and before the result is
  // recorded.
  drop_secrets(command);
  // After these kinds the shown access no longer belongs to a valid target, so the view goes;
  // other failures, such as Conflict, leave it in place.
  if (!result && (result.error() == ErrorKind::Unauthorized || result.error() == ErrorKind::NotFound ||
                  result.error() == ErrorKind::AccountChanged)) {
    state.snapshot.encoder_access.reset();
  }
  // The dialog waits for its own action id, whatever the outcome.
  state.snapshot.encoder_result =
      result ? ResultMarker::succeeded(command.request_id) : ResultMarker::failed(command.request_id);
  co_return result;
}

}  // namespace quarn::app
