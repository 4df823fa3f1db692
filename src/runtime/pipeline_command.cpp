// The AI pipeline of one translated listener channel of the selected event space: set
// (checked against the server's AI catalogue) or cleared, and written back to the
// space. Never while a broadcast of the space is on air, here or on the server.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/sender_client/ai_catalog_api.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventStatus;

namespace {

// Works for whichever route kind the channel holds; each alternative of the variant must have a
// `source_id`, or this does not compile.
core::Uuid route_source(const event_config::ChannelRoute& route) {
  return std::visit([](const auto& r) { return r.source_id; }, route);
}

// The space the server returned is the one that was changed, of this organisation,
// and carries the title and configuration that were sent.
bool is_changed_space(const protocol::EventSpace& returned, const core::Uuid& space_id,
                      const core::Uuid& organization_id, const protocol::SpaceUpdateRequest& sent) {
  // The revision and the next scheduled time are not compared, so a reply that differs from the
  // request only there still passes.
  return returned.id == space_id && returned.organization_id == organization_id && returned.title == sent.title &&
         same_config(returned.config, sent.config);
}

// A listing of this organisation's spaces, each once.
bool is_own_listing(const std::vector<protocol::EventSpace>& spaces, const core::Uuid& organization_id) {
  // Sorting puts equal ids side by side, so one pass finds a repeat: B, A, B becomes A, B, B, and
  // the pair of Bs makes the listing invalid. An empty listing passes.
  std::vector<core::Uuid> ids;
  ids.reserve(spaces.size());
  for (const auto& space : spaces) {
    // One nil id or one space of another organisation rejects the whole listing, not just that
    // entry.
    if (space.id.is_nil() || space.organization_id != organization_id) return false;
    ids.push_back(space.id);
  }
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

// Reads the space afresh, edits a local copy of its configuration, sends it back, and touches the
// snapshot only once the reply has been checked. An error before the update request leaves both
// the space and the snapshot as they were.
asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Pipeline& command) {
  if (auto idle = check_runtime_idle(state); !idle) co_return std::unexpected(idle.error());
  if (broadcast_on_air(state.snapshot)) {
    co_return std::unexpected(ErrorKind::BroadcastActive);
  }
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());
  if (!state.snapshot.selected_event_space_id) co_return std::unexpected(ErrorKind::NotFound);
  // Copied by value, so the requests and checks after each suspension keep to the same space.
  const core::Uuid space_id = *state.snapshot.selected_event_space_id;

  auto space = co_await sender_client::get_event_space(*client, space_id);
  if (!space) co_return std::unexpected(space.error());
  if (space->id != space_id) co_return std::unexpected(ErrorKind::Server);
  // A current broadcast alone does not block the change; it is fetched, and only a running status
  // does.
  if (space->current_broadcast_id) {
    const core::Uuid broadcast_id = *space->current_broadcast_id;
    auto broadcast = co_await sender_client::get_broadcast(*client, space_id, broadcast_id);
    if (!broadcast) co_return std::unexpected(broadcast.error());
    if (protocol::broadcast_running(broadcast->status)) co_return std::unexpected(ErrorKind::BroadcastActive);
  }

  // A copy, because the title, revision and schedule of `space` are still needed for the update.
  // `channel` points into its channel list, which must not grow or shrink before the route is
  // written.
  event_config::EventConfig config = space->config;
  auto channel = std::find_if(config.channels.begin(), config.channels.end(),
                              [&](const event_config::ListenerChannel& c) { return c.id == command.channel_id; });
  if (channel == config.channels.end()) co_return std::unexpected(ErrorKind::NotFound);

  // Clearing skips the catalogue request and both language checks, so it works without a
  // catalogue.
  if (command.pipeline) {
    auto catalog = co_await sender_client::get_ai_catalog(*client);
    if (!catalog) co_return std::unexpected(catalog.error());
    // Two layers: the outer one is a failed request, the inner one an answer without a catalogue.
    if (!*catalog) co_return std::unexpected(ErrorKind::ServerUpdateRequired);
    const std::string_view listener_language = channel->language;
    // A result that tests true means the selection is refused, here and in the source check below.
    if (event_config::check_pipeline_selection(**catalog, *command.pipeline, listener_language)) {
      co_return std::unexpected(ErrorKind::Invalid);
    }
    const core::Uuid source_id = route_source(channel->route);
    const auto source = std::find_if(config.sources.begin(), config.sources.end(),
                                     [&](const event_config::InputSource& s) { return s.id == source_id; });
    if (source == config.sources.end()) co_return std::unexpected(ErrorKind::AudioRouting);
    if (event_config::check_pipeline_source_language(**catalog, *command.pipeline, source->language)) {
      co_return std::unexpected(ErrorKind::Invalid);
    }
  }
  // Null for every other kind of route. This also runs when clearing, so a channel without a
  // translation route is refused either way.
  auto* route = std::get_if<event_config::TranslationRoute>(&channel->route);
  if (route == nullptr) co_return std::unexpected(ErrorKind::AudioRouting);
  route->pipeline = command.pipeline;

  // Kept until the reply arrives, which is compared with it. `config` is moved from here, so
  // nothing below may read it.
  const protocol::SpaceUpdateRequest update{space->revision, space->title, space->next_scheduled_at, std::move(config)};
  auto updated = co_await sender_client::update_event_space(*client, space_id, update);
  if (!updated) co_return std::unexpected(updated.error());
  // The server has already accepted the update here, so an error from this point on does not mean
  // that the space is unchanged.
  if (!state.snapshot.account) co_return std::unexpected(ErrorKind::Unauthorized);
  const core::Uuid organization_id = state.snapshot.account->organization_id;
  if (!is_changed_space(*updated, space_id, organization_id, update)) co_return std::unexpected(ErrorKind::Server);
  state.snapshot.config_in_use = std::move(updated->config);

  // The change is made; a listing that fails leaves the old one in place.
  auto spaces = co_await sender_client::list_event_spaces(*client);
  if (!spaces) co_return std::unexpected(spaces.error());
  if (!is_own_listing(*spaces, organization_id)) co_return std::unexpected(ErrorKind::Server);
  // A new list replaces the old one rather than being edited in place, so whoever still holds the
  // old pointer keeps an unchanged list.
  state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(*spaces));
  co_return StepResult{};
}

}  // namespace quarn::app
