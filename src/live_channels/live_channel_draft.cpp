/*
 * Holds the rules behind the new-channel dialog: proposing a draft, testing it against the
 * snapshot, building the request and following an action to its outcome. A draft is bound to one
 * session, event space and broadcast, and requests are built only while all three still match.
 * begin_live_channel_action marks the draft pending under a fresh action id, and
 * take_live_channel_outcome later accepts only the result with that id. operation_id, in contrast,
 * stays the same for the life of the draft.
 */
#include "quarn/app/live_channels/live_channel_draft.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;
using event_config::ListenerChannel;
using event_config::TranslationRoute;

const Uuid& route_source(const event_config::ChannelRoute& route) {
  // The explicit return type matters: without it the lambda would return a copy, and the function
  // a reference to a dead temporary.
  return std::visit([](const auto& r) -> const Uuid& { return r.source_id; }, route);
}

// The source a new channel is proposed for: the original source when it is one of the
// sources, else the first source.
const event_config::InputSource* proposed_source(const event_config::EventConfig& config) {
  if (config.sources.empty()) return nullptr;
  if (config.original_source_id) {
    const auto found = std::ranges::find(config.sources, *config.original_source_id, &event_config::InputSource::id);
    if (found != config.sources.end()) return &*found;
  }
  return &config.sources.front();
}

// Counts channels of every route kind, so a proposal also avoids the language of a channel that is
// no translation. live_channel_translation_exists is narrower and looks at translations only.
bool language_taken(const event_config::EventConfig& config, const Uuid& source, std::string_view language) {
  return std::ranges::any_of(config.channels, [&](const ListenerChannel& c) {
    return route_source(c.route) == source && event_config::same_language_tag(c.language, language);
  });
}

}  // namespace

// Returns the code itself when the table lacks it. The view then points at the caller's text,
// which must live as long as the result is used.
std::string_view language_name(std::string_view code) {
  for (const LanguageEntry& entry : kLanguageTable) {
    if (entry.code == code) return entry.name;
  }
  return code;
}

bool live_channel_event_on_air(const protocol::Event& event) {
  return protocol::broadcast_on_air(event) && !event.ended_at;
}

// Gives no draft without a session, a selected space, a broadcast on air, a source, or a free
// language for that source.
std::optional<LiveChannelDraft> new_live_channel_draft(const RuntimeSnapshot& snapshot) {
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope || !snapshot.selected_event_space_id || !snapshot.broadcast) return std::nullopt;
  const protocol::Event& event = *snapshot.broadcast;
  if (!live_channel_event_on_air(event)) return std::nullopt;
  const event_config::InputSource* source = proposed_source(event.config);
  if (source == nullptr) return std::nullopt;
  // Takes the first free language in table order: with the first two rows taken, the third is
  // proposed.
  const auto free = std::ranges::find_if(
      kLanguageTable, [&](const LanguageEntry& entry) { return !language_taken(event.config, source->id, entry.code); });
  if (free == kLanguageTable.end()) return std::nullopt;

  LiveChannelDraft draft;
  draft.scope = *scope;
  draft.space_id = *snapshot.selected_event_space_id;
  draft.event_id = event.id;
  TranslationRoute route;
  route.source_id = source->id;
  route.voice = "default";
  // The label starts as the table name of the language; the dialog recognises an automatic name by
  // this equality and lets it follow a language change.
  draft.channel = ListenerChannel{Uuid::new_v4(), std::string(free->name), std::string(free->code), route};
  // Only a starting value for the selection; it enters the request only when custom_pipeline is
  // set.
  if (snapshot.ai_catalog && snapshot.ai_catalog->default_pipeline) draft.pipeline = *snapshot.ai_catalog->default_pipeline;
  draft.operation_id = Uuid::new_v4();
  // Taken last, after all compared fields are filled. Taken earlier, an untouched draft would
  // already count as changed.
  draft.saved_snapshot = live_channel_draft_snapshot(draft);
  return draft;
}

// Text used for comparison, in the form [channel,flag,pipeline]. State such as pending, message or
// the free-code mode is left out, so it does not make the content look edited.
std::string live_channel_draft_snapshot(const LiveChannelDraft& draft) {
  std::string text = "[";
  event_config::write_listener_channel(text, draft.channel);
  text += draft.custom_pipeline ? ",true," : ",false,";
  event_config::write_pipeline_selection(text, draft.pipeline);
  text += ']';
  return text;
}

// Wider than the text comparison: a running action or an open discard question also counts.
bool live_channel_draft_dirty(const LiveChannelDraft& draft) {
  return draft.pending != LiveChannelPending::none || draft.discard_open ||
         live_channel_draft_snapshot(draft) != draft.saved_snapshot;
}

bool live_channel_scope_matches(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  return session_scope_matches(draft.scope, snapshot) && snapshot.selected_event_space_id == draft.space_id &&
         snapshot.broadcast && snapshot.broadcast->id == draft.event_id &&
         live_channel_event_on_air(*snapshot.broadcast);
}

bool live_channel_translation_exists(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  if (!snapshot.broadcast) return false;
  const Uuid& source = route_source(draft.channel.route);
  return std::ranges::any_of(snapshot.broadcast->config.channels, [&](const ListenerChannel& c) {
    return std::holds_alternative<TranslationRoute>(c.route) && route_source(c.route) == source &&
           event_config::same_language_tag(c.language, draft.channel.language);
  });
}

// Checks from the outside in: scope, route kind, pipeline against the catalog, source, and last
// the request as a whole. The draft is not changed, so this can run every frame.
std::expected<protocol::ChannelAddRequest, ErrorKind> live_channel_from_draft(const LiveChannelDraft& draft,
                                                                             const RuntimeSnapshot& snapshot) {
  if (!live_channel_scope_matches(draft, snapshot)) return std::unexpected(ErrorKind::Conflict);
  // The scope test needs a loaded event, so this only guards the reads below.
  if (!snapshot.broadcast) return std::unexpected(ErrorKind::NotFound);
  const protocol::Event& event = *snapshot.broadcast;

  const auto* drafted = std::get_if<TranslationRoute>(&draft.channel.route);
  if (drafted == nullptr) return std::unexpected(ErrorKind::Invalid);
  TranslationRoute route = *drafted;
  // Without a custom choice the route carries no pipeline, even though the draft still holds one.
  route.pipeline = draft.custom_pipeline ? std::optional(draft.pipeline) : std::nullopt;

  // Points to the selection the channel would run with: the draft's own or the catalog default. It
  // stays null when there is neither, and the language checks are skipped.
  const event_config::PipelineSelection* tested = nullptr;
  if (draft.custom_pipeline) {
    if (!snapshot.ai_catalog) return std::unexpected(ErrorKind::ServerUpdateRequired);
    tested = &draft.pipeline;
  } else if (snapshot.ai_catalog && snapshot.ai_catalog->default_pipeline) {
    tested = &*snapshot.ai_catalog->default_pipeline;
  }

  const auto source = std::ranges::find(event.config.sources, route.source_id, &event_config::InputSource::id);
  if (source == event.config.sources.end()) return std::unexpected(ErrorKind::Invalid);
  // A set pointer implies a loaded catalog, as both branches above require one; that makes the
  // dereference below valid. Either check yielding a problem makes the draft invalid.
  if (tested != nullptr &&
      (event_config::check_pipeline_selection(*snapshot.ai_catalog, *tested, draft.channel.language) ||
       event_config::check_pipeline_source_language(*snapshot.ai_catalog, *tested, source->language))) {
    return std::unexpected(ErrorKind::Invalid);
  }

  // Carries the revision of the event the draft was just checked against.
  protocol::ChannelAddRequest request{event.revision, draft.operation_id,
                                      ListenerChannel{draft.channel.id, draft.channel.label, draft.channel.language,
                                                      std::move(route)}};
  if (auto fits = sender_client::check_live_channel_request(event, request); !fits) {
    return std::unexpected(fits.error());
  }
  return request;
}

// Changes the draft as well as building the command, so the caller has to send what it gets:
// pending is cleared only when an outcome for this action id arrives.
command::LiveTranslation begin_live_channel_action(LiveChannelDraft& draft,
                                                   std::optional<protocol::ChannelAddRequest> request) {
  // A new id for each action keeps the result of an earlier one from being taken for this one.
  draft.action_id = Uuid::new_v4();
  draft.pending = request ? LiveChannelPending::add : LiveChannelPending::check;
  draft.message.reset();
  command::LiveTranslation command;
  command.scope = draft.scope;
  command.event_space_id = draft.space_id;
  command.broadcast_id = draft.event_id;
  command.request_id = draft.action_id;
  command.operation_id = draft.operation_id;
  // Without a request the expected revision and channel stay unset, and the command is a mere
  // support check.
  if (request) {
    command.expected_revision = request->expected_revision;
    command.operation_id = request->operation_id;
    command.channel = std::move(request->channel);
  }
  return command;
}

LiveChannelSupport live_channel_support(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  const auto& state = snapshot.live_translation;
  // An answer for another session, space or broadcast counts as no answer, which leaves both flags
  // false.
  const bool done = state && state->checked && state->scope == draft.scope &&
                    state->event_space_id == draft.space_id && state->broadcast_id == draft.event_id;
  return LiveChannelSupport{done, done && state->live_translation_supported};
}

bool take_live_channel_outcome(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  const ResultMarker& result = snapshot.live_translation_result;
  // Results stay in the snapshot across frames, so the id decides whether this one belongs to the
  // draft.
  if (draft.pending == LiveChannelPending::none || result.outcome == ResultMarker::kNoOutcome ||
      result.request_id != draft.action_id) {
    return false;
  }
  // Clearing pending here means the same result is not taken again in the next frame.
  const LiveChannelPending finished = std::exchange(draft.pending, LiveChannelPending::none);
  // Only a successful add closes the dialog; a successful check leaves it open, with the support
  // state read from the snapshot.
  if (result.outcome == ResultMarker::kSucceeded) return finished == LiveChannelPending::add;
  // The draft keeps its fields and operation id after a failure, so the user can try again.
  draft.message = snapshot.error_text ? *snapshot.error_text : std::string(kLiveChannelNotConfirmed);
  return false;
}

}  // namespace quarn::app
