// Event administration: creating or saving an event space, changing its participant
// access, switching it on or off. Each change is made against a fresh copy of the space
// (the operator's revision must still be the server's), is checked locally before it
// is sent, and the server's answer is listed only once it is the record that was asked
// for. Afterwards the selected event is brought in line with the change, so the window
// never works on a space in a state the server no longer has.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/app/streaming/stream_group.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/sender_client/ai_catalog_api.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/glossary_api.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventSpace;

namespace {


using SpaceResult = std::expected<EventSpace, ErrorKind>;

bool listed(const RuntimeSnapshot& snapshot, const core::Uuid& id) {
  if (!snapshot.event_spaces) return false;
  return std::any_of(snapshot.event_spaces->begin(), snapshot.event_spaces->end(),
                     [&](const EventSpace& s) { return s.id == id; });
}

// Replaces the first entry with the space's id (copy on write, so published snapshots
// keep their list), or appends the space when `append` and no entry has it.
void list_space(RuntimeSnapshot& snapshot, const EventSpace& space, bool append) {
  std::vector<EventSpace> spaces = snapshot.event_spaces ? *snapshot.event_spaces : std::vector<EventSpace>{};
  auto it = std::find_if(spaces.begin(), spaces.end(), [&](const EventSpace& s) { return s.id == space.id; });
  if (it != spaces.end()) {
    *it = space;
  } else if (append) {
    spaces.push_back(space);
  } else {
    return;
  }
  snapshot.event_spaces = std::make_shared<const std::vector<EventSpace>>(std::move(spaces));
}

// A record of the signed-in organisation with a real id; an existing space's own id,
// or for a new space an id the list does not hold yet.
bool is_own_record(const RuntimeState& state, const EventSpace& space, const std::optional<core::Uuid>& expected_id) {
  if (!state.snapshot.account || space.id.is_nil()) return false;
  if (space.organization_id != state.snapshot.account->organization_id) return false;
  if (expected_id) return space.id == *expected_id;
  return !listed(state.snapshot, space.id);
}

// What the answer to a change must show: the space that was changed (or a new one),
// in the access mode or state that was asked for.
struct ExpectedAnswer {
  std::optional<core::Uuid> space_id;  // none: a new space
  std::optional<protocol::AccessMode> access_mode;
  std::optional<protocol::SpaceStatus> status;
};

ExpectedAnswer expected_answer(const AdminAction& action) {
  return std::visit(
      [](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        ExpectedAnswer expected;
        expected.space_id = a.event_space_id;
        if constexpr (std::is_same_v<A, admin_action::SetAccess>) {
          expected.access_mode = a.access_code ? protocol::AccessMode::Code : protocol::AccessMode::Public;
        } else if constexpr (std::is_same_v<A, admin_action::SetState>) {
          expected.status = a.active ? protocol::SpaceStatus::Active : protocol::SpaceStatus::Inactive;
        }
        return expected;
      },
      action);
}

bool answer_fits(const RuntimeState& state, const ExpectedAnswer& expected, const EventSpace& answer) {
  if (!is_own_record(state, answer, expected.space_id)) return false;
  if (expected.access_mode && answer.access_mode != *expected.access_mode) return false;
  return !expected.status || answer.status == *expected.status;
}

// Every glossary and AI pipeline the listener channels use must fit their source: the
// glossary's language is the source's, the models know both languages. Glossaries are
// fetched once each, in channel order.
asio::awaitable<StepResult> check_translation_routes(const sender_client::ApiClient& client,
                                                     const event_config::EventConfig& config,
                                                     const std::optional<event_config::AiCatalog>& catalog) {
  UuidMap<std::string> glossary_languages;
  for (const auto& channel : config.channels) {
    const auto* route = std::get_if<event_config::TranslationRoute>(&channel.route);
    if (!route) continue;
    const event_config::InputSource* source = event_config::find_source(config, route->source_id);
    if (route->glossary_id) {
      const core::Uuid glossary_id = *route->glossary_id;
      auto known = glossary_languages.find(glossary_id);
      if (known == glossary_languages.end()) {
        auto glossary = co_await sender_client::get_glossary(client, glossary_id);
        if (!glossary) co_return std::unexpected(glossary.error());
        known = glossary_languages.emplace(glossary_id, glossary->summary.source_language).first;
      }
      if (!source) co_return std::unexpected(ErrorKind::Invalid);
      if (!event_config::same_language_tag(known->second, source->language)) co_return std::unexpected(ErrorKind::Invalid);
    }
    if (route->pipeline) {
      if (!catalog) co_return std::unexpected(ErrorKind::ServerUpdateRequired);
      const std::optional<std::string_view> listener_language = channel.language;
      if (event_config::check_pipeline_selection(*catalog, *route->pipeline, listener_language)) {
        co_return std::unexpected(ErrorKind::Invalid);
      }
      if (!source) co_return std::unexpected(ErrorKind::Invalid);
      if (event_config::check_pipeline_source_language(*catalog, *route->pipeline, source->language)) {
        co_return std::unexpected(ErrorKind::Invalid);
      }
    }
  }
  co_return StepResult{};
}

// One change request of this arm's own building; the answer is the space after it.
asio::awaitable<SpaceResult> post_space(const sender_client::ApiClient& client, const sender_client::ApiRequest& request) {
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto space = co_await sender_client::read_json_response<EventSpace>(*answer);
  co_return space;
}

std::optional<sender_client::ApiRequest> change_request(const sender_client::Endpoint& endpoint,
                                                        std::initializer_list<core::Uuid> ids, core::json::Value body) {
  auto request = sender_client::endpoint_request(endpoint, ids);
  if (request) request->body = std::move(body);
  return request;
}

asio::awaitable<SpaceResult> save_space(const sender_client::ApiClient& client, admin_action::SaveEvent& save,
                                        const std::optional<EventSpace>& loaded) {
  if (event_config::validate_event_config(save.config)) co_return std::unexpected(ErrorKind::Invalid);
  const bool information =
      event_config::has_listener_information(save.config) || (loaded && event_config::has_listener_information(loaded->config));
  if (information) {
    const bool with_preroll = false;
    auto capable = co_await sender_client::require_event_information_capability(client, with_preroll);
    if (!capable) co_return std::unexpected(capable.error());
  }
  auto catalog = co_await sender_client::get_ai_catalog(client);
  if (!catalog) co_return std::unexpected(catalog.error());
  auto routes = co_await check_translation_routes(client, save.config, *catalog);
  if (!routes) co_return std::unexpected(routes.error());

  if (save.event_space_id) {
    protocol::SpaceUpdateRequest update{save.expected_revision, save.title, save.next_scheduled_at, save.config};
    auto saved = co_await sender_client::update_event_space(client, *save.event_space_id, update);
    co_return saved;
  }

  if (event_config::check_label(save.title)) co_return std::unexpected(ErrorKind::Invalid);
  protocol::NewSpaceRequest create{save.title, save.next_scheduled_at, save.config, std::nullopt};
  const auto request =
      change_request(sender_client::endpoints::kCreateEventSpace, {}, protocol::new_space_request_to_value(create));
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto created = co_await post_space(client, *request);
  co_return created;
}

asio::awaitable<SpaceResult> change_access(const sender_client::ApiClient& client, admin_action::SetAccess& access) {
  if (access.expected_revision < 1) co_return std::unexpected(ErrorKind::Invalid);
  if (access.access_code && !protocol::access_code_fits(access.access_code->expose())) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  const protocol::SpaceAccessRequest body{access.expected_revision, protocol::SpaceAccess{access.access_code}};
  auto request = change_request(sender_client::endpoints::kEventSpaceAccess, {access.event_space_id},
                                protocol::space_access_request_to_value(body));
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto changed = co_await post_space(client, *request);
  co_return changed;
}

std::int64_t expected_revision(const AdminAction& action) {
  return std::visit([](const auto& a) { return a.expected_revision; }, action);
}

asio::awaitable<SpaceResult> change_space(const sender_client::ApiClient& client, AdminAction& action,
                                          const std::optional<EventSpace>& loaded) {
  if (auto* save = std::get_if<admin_action::SaveEvent>(&action)) {
    auto saved = co_await save_space(client, *save, loaded);
    co_return saved;
  }
  if (auto* access = std::get_if<admin_action::SetAccess>(&action)) {
    auto changed = co_await change_access(client, *access);
    co_return changed;
  }
  const auto& change = std::get<admin_action::SetState>(action);
  const core::Uuid space_id = change.event_space_id;
  auto switched = co_await sender_client::set_event_space_state(client, space_id, change.expected_revision, change.active);
  co_return switched;
}

// The selected space was switched off: nothing of it keeps running or stays loaded.
asio::awaitable<void> drop_selected_event(RuntimeState& state) {
  co_await stop_all_activity(state);
  reset_event_bound_state(state);
  state.snapshot.selected_event_space_id.reset();
  state.snapshot.broadcast.reset();
  state.snapshot.config_in_use.reset();
}

// After a change the selected event follows the server: a switched-off selection is
// dropped; running audio keeps running and only takes the saved routes again; an idle
// selection of the changed space is loaded anew; with nothing selected, a space that is
// (now) active becomes the selection.
asio::awaitable<StepResult> follow_change(RuntimeState& state, const EventSpace& changed, bool audio_active) {
  const core::Uuid id = changed.id;
  const bool active = changed.status == protocol::SpaceStatus::Active;
  const std::optional<core::Uuid> selected = state.snapshot.selected_event_space_id;
  if (selected && *selected == id && !active) {
    co_await drop_selected_event(state);
    co_return StepResult{};
  }
  if (audio_active) co_return apply_saved_audio_routes(state, id);
  if (selected ? *selected == id : active) {
    auto reselected = co_await select_event_space(state, id);
    co_return reselected;
  }
  co_return StepResult{};
}

asio::awaitable<StepResult> run_admin(RuntimeState& state, command::Admin& command) {
  if (!scope_matches(state, command.scope)) co_return std::unexpected(ErrorKind::AccountChanged);
  if (auto jobs = check_no_background_jobs(state); !jobs) co_return std::unexpected(jobs.error());

  const ExpectedAnswer expected = expected_answer(command.action);
  const std::optional<core::Uuid> target = expected.space_id;
  const bool audio_active = audio_activity_running(state);
  if (audio_active) {
    auto* save = std::get_if<admin_action::SaveEvent>(&command.action);
    const auto& selected = state.snapshot.selected_event_space_id;
    if (!save || !save->event_space_id || !selected || *selected != *save->event_space_id) {
      co_return std::unexpected(ErrorKind::ProfileSwitchBlocked);
    }
    if (group_is_not_signal_check(stream_group_status(state.stream_group))) co_return std::unexpected(ErrorKind::BroadcastActive);
  }

  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  std::optional<EventSpace> loaded;
  if (target) {
    const core::Uuid space_id = *target;
    auto fresh = co_await sender_client::get_event_space(*client, space_id);
    if (!fresh) co_return std::unexpected(fresh.error());
    // Another space's or organisation's record says nothing about this one's revision
    // and must not be listed under its id.
    if (!is_own_record(state, *fresh, space_id)) co_return std::unexpected(ErrorKind::Server);
    if (fresh->revision != expected_revision(command.action)) {
      list_space(state.snapshot, *fresh, false);
      co_return std::unexpected(ErrorKind::Conflict);
    }
    if (audio_active) {
      // Running capture must keep the inputs it was started with.
      const auto& save = std::get<admin_action::SaveEvent>(command.action);
      if (save.config.sources != fresh->config.sources) co_return std::unexpected(ErrorKind::ProfileSwitchBlocked);
    }
    if (fresh->current_broadcast_id) {
      const core::Uuid broadcast_id = *fresh->current_broadcast_id;
      auto broadcast = co_await sender_client::get_broadcast(*client, space_id, broadcast_id);
      if (!broadcast) co_return std::unexpected(broadcast.error());
      if (broadcast_running(broadcast->status)) co_return std::unexpected(ErrorKind::BroadcastActive);
    }
    loaded = std::move(*fresh);
  }

  auto answer = co_await change_space(*client, command.action, loaded);
  if (!answer) co_return std::unexpected(answer.error());
  if (!answer_fits(state, expected, *answer)) co_return std::unexpected(ErrorKind::Server);

  const EventSpace changed = std::move(*answer);
  list_space(state.snapshot, changed, true);
  state.snapshot.admin_success = AdminSuccess{command.request_id, changed.id};

  auto followed = co_await follow_change(state, changed, audio_active);
  co_return followed;
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Admin& command) {
  auto result = co_await run_admin(state, command);
  co_return result;
}

}  // namespace quarn::app
