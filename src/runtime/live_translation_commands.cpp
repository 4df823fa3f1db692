// Translated listener channels added to a broadcast that is on air, and the data the
// new-channel dialog needs (whether the server can do it, the AI and voice
// catalogues). The channel is checked against a fresh copy of the broadcast, the
// catalogue and its glossary before it is posted, and the server's answer must be
// exactly that copy with the channel appended.

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/sender_client/ai_catalog_api.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/glossary_api.hpp"
#include "quarn/event_config/config_lookups.hpp"
#include "quarn/event_config/text_rules.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Event;
using protocol::EventStatus;

namespace {

bool on_air(const Event& event) {
  return (event.status == EventStatus::Live || event.status == EventStatus::Interrupted) && !event.end_requested_at &&
         !event.ended_at;
}

// The answer to an add is the fetched broadcast one revision on, with the channel
// appended and nothing else changed.
bool is_expected_answer(const Event& fetched, const Event& returned, const event_config::EventConfig& expected) {
  return returned.id == fetched.id && returned.organization_id == fetched.organization_id &&
         fetched.revision < std::numeric_limits<std::int64_t>::max() && returned.revision == fetched.revision + 1 &&
         same_config(returned.config, expected) &&
         (returned.status == EventStatus::Live || returned.status == EventStatus::Interrupted) &&
         !returned.end_requested_at && !returned.ended_at && returned.title == fetched.title &&
         returned.scheduled_at == fetched.scheduled_at && returned.ai_mode == fetched.ai_mode &&
         returned.ai_mode_generation == fetched.ai_mode_generation;
}

// The server took the add, but its answer is not what was asked for: the copy held
// here is stale either way, so the broadcast is read again and kept when it is still
// this organisation's broadcast. The command fails all the same.
asio::awaitable<void> reload_after_mismatch(RuntimeState& state, const sender_client::ApiClient& client,
                                            const core::Uuid& space_id, const core::Uuid& event_id) {
  auto reloaded = co_await sender_client::get_broadcast(client, space_id, event_id);
  if (!reloaded || !state.snapshot.account) co_return;
  // A record of another broadcast never comes back: get_broadcast refuses it.
  if (reloaded->organization_id != state.snapshot.account->organization_id) co_return;
  store_broadcast(state, std::move(*reloaded), true);
}

asio::awaitable<StepResult> open_channel_dialog(RuntimeState& state, const command::LiveTranslation& command,
                                                const sender_client::ApiClient& client, Event& fetched) {
  LiveTranslationDialog dialog;
  dialog.scope = command.scope;
  dialog.event_space_id = command.event_space_id;
  dialog.broadcast_id = command.broadcast_id;
  state.snapshot.live_translation = dialog;

  auto supported = co_await sender_client::live_translation_supported(client);
  if (!supported) co_return std::unexpected(supported.error());
  auto catalog = co_await sender_client::get_ai_catalog(client);
  if (!catalog) co_return std::unexpected(catalog.error());
  state.snapshot.ai_catalog =
      *catalog ? std::make_shared<const event_config::AiCatalog>(std::move(**catalog)) : nullptr;
  auto voices = co_await sender_client::get_ai_voices(client);
  if (!voices) co_return std::unexpected(voices.error());
  state.snapshot.voice_catalog =
      *voices ? std::make_shared<const event_config::VoiceCatalog>(std::move(**voices)) : nullptr;

  // Only a look: the background jobs go on.
  store_broadcast(state, std::move(fetched), false);
  state.snapshot.live_translation->live_translation_supported = *supported;
  state.snapshot.live_translation->catalog_loaded = true;
  state.snapshot.live_translation->checked = true;
  co_return StepResult{};
}

asio::awaitable<StepResult> add_channel(RuntimeState& state, const command::LiveTranslation& command,
                                        const sender_client::ApiClient& client, Event& fetched) {
  protocol::ChannelAddRequest request{command.expected_revision, command.operation_id, *command.channel};
  if (auto fits = sender_client::check_live_channel_request(fetched, request); !fits) co_return fits;
  const auto& route = std::get<event_config::TranslationRoute>(request.channel.route);
  const auto* source = event_config::find_source(fetched.config, route.source_id);
  if (!source) co_return std::unexpected(ErrorKind::Invalid);

  auto catalog = co_await sender_client::get_ai_catalog(client);
  if (!catalog) co_return std::unexpected(catalog.error());
  if (route.pipeline) {
    if (!*catalog) co_return std::unexpected(ErrorKind::ServerUpdateRequired);
    const std::string_view listener_language = request.channel.language;
    if (event_config::check_pipeline_selection(**catalog, *route.pipeline, listener_language) ||
        event_config::check_pipeline_source_language(**catalog, *route.pipeline, source->language)) {
      co_return std::unexpected(ErrorKind::Invalid);
    }
  }
  if (route.glossary_id) {
    const core::Uuid glossary_id = *route.glossary_id;
    auto glossary = co_await sender_client::get_glossary(client, glossary_id);
    if (!glossary) co_return std::unexpected(glossary.error());
    if (glossary->summary.id != glossary_id) co_return std::unexpected(ErrorKind::Invalid);
    if (!event_config::same_language_tag(glossary->summary.source_language, source->language)) {
      co_return std::unexpected(ErrorKind::Invalid);
    }
  }
  // The same checks once more, right before the request goes out.
  if (auto fits = sender_client::check_live_channel_request(fetched, request); !fits) co_return fits;
  if (command.event_space_id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);

  auto supported = co_await sender_client::live_translation_supported(client);
  if (!supported) co_return std::unexpected(supported.error());
  if (!*supported) co_return std::unexpected(ErrorKind::ServerUpdateRequired);

  event_config::EventConfig expected = fetched.config;
  expected.channels.push_back(request.channel);

  auto post = sender_client::endpoint_request(sender_client::endpoints::kAddTranslation,
                                              {command.event_space_id, fetched.id});
  if (!post) co_return std::unexpected(ErrorKind::Invalid);
  post->body = protocol::channel_add_request_to_value(request);
  auto answer = co_await client.send_authorized(*post);
  if (!answer) co_return std::unexpected(answer.error());
  if (auto refused = sender_client::error_for_status(answer->http.status())) co_return std::unexpected(*refused);

  // From here on the server has taken the channel.
  const core::Uuid space_id = command.event_space_id;
  const core::Uuid event_id = fetched.id;
  auto returned = co_await sender_client::read_json_response<Event>(*answer);
  if (!returned || !is_expected_answer(fetched, *returned, expected)) {
    co_await reload_after_mismatch(state, client, space_id, event_id);
    co_return std::unexpected(ErrorKind::Server);
  }
  store_broadcast(state, std::move(*returned), true);
  co_return StepResult{};
}

asio::awaitable<StepResult> run_live_translation(RuntimeState& state, command::LiveTranslation& command) {
  auto target = check_broadcast_target(state, command.scope, command.event_space_id, command.broadcast_id);
  if (!target) co_return target;
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  auto fetched = co_await sender_client::get_broadcast(*client, command.event_space_id, command.broadcast_id);
  if (!fetched) co_return std::unexpected(fetched.error());
  if (!state.snapshot.account) co_return std::unexpected(ErrorKind::Unauthorized);
  if (fetched->organization_id != state.snapshot.account->organization_id || !on_air(*fetched)) {
    co_return std::unexpected(ErrorKind::BroadcastStopped);
  }

  if (!command.channel) {
    auto opened = co_await open_channel_dialog(state, command, *client, *fetched);
    co_return opened;
  }
  auto added = co_await add_channel(state, command, *client, *fetched);
  co_return added;
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::LiveTranslation& command) {
  auto result = co_await run_live_translation(state, command);
  state.snapshot.live_translation_result =
      result ? ResultMarker::succeeded(command.request_id) : ResultMarker::failed(command.request_id);
  co_return result;
}

}  // namespace quarn::app
