#pragma once

// Records for the tests of the commands around a broadcast, its channels and the
// glossaries: a small valid configuration, a broadcast of the signed-in account's
// organisation, an AI catalogue and glossaries, and their JSON as the server sends it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/protocol/glossary.hpp"
#include "signed_in_client.hpp"
#include "test_ids.hpp"

namespace quarn::app::testkit {

using core::Timestamp;
using core::Uuid;

inline const Uuid kSpaceId = uuid("22222222-2222-4222-8222-222222222222");
inline const Uuid kEventId = uuid("33333333-3333-4333-8333-333333333333");
inline const Uuid kOrganization = uuid("11111111-2222-4333-8444-555555555555");  // Ana's
inline const Uuid kAnaUserId = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
inline const Uuid kOtherOrganization = uuid("99999999-2222-4333-8444-555555555555");
inline const Uuid kSourceId = uuid("a0000000-0000-4000-8000-000000000001");
inline const Uuid kDirectChannelId = uuid("a0000000-0000-4000-8000-000000000011");
inline const Uuid kTranslatedChannelId = uuid("a0000000-0000-4000-8000-000000000012");
inline const Uuid kNewChannelId = uuid("a0000000-0000-4000-8000-000000000013");
inline const Uuid kGlossaryId = uuid("b0000000-0000-4000-8000-000000000001");
// The API paths of the space and of its broadcast, below /api/v1/.
inline const std::string kSpacePath = "event-spaces/" + kSpaceId.to_string();
inline const std::string kBroadcastPath = kSpacePath + "/broadcasts/" + kEventId.to_string();

inline std::string json_text(const auto& record) { return core::json::write_text(record); }

// One German device source, heard directly (channel 11) and translated into English
// (channel 12, voice "anna", no pipeline of its own).
inline event_config::EventConfig base_config() {
  event_config::InputSource source;
  source.id = kSourceId;
  source.label = "Kanzel";
  source.language = "de";
  source.input_channels = {0};
  source.gains = {1.0F};
  event_config::EventConfig config;
  config.sources = {source};
  config.channels.push_back({kDirectChannelId, "Deutsch", "de", event_config::DirectRoute{kSourceId}});
  event_config::TranslationRoute route;
  route.source_id = kSourceId;
  route.voice = "anna";
  config.channels.push_back({kTranslatedChannelId, "Englisch", "en", route});
  config.original_source_id = kSourceId;
  return config;
}

inline event_config::ListenerChannel new_channel(
    std::optional<Uuid> glossary = std::nullopt,
    std::optional<event_config::PipelineSelection> pipeline = std::nullopt) {
  event_config::TranslationRoute route;
  route.source_id = kSourceId;
  route.voice = "anna";
  route.glossary_id = glossary;
  route.pipeline = std::move(pipeline);
  return {kNewChannelId, "Ukrainisch", "uk", route};
}

// Live since 08:30 on the day of the signed-in client's clock (09:00).
inline protocol::Event live_event() {
  protocol::Event event;
  event.id = kEventId;
  event.organization_id = kOrganization;
  event.title = "Gottesdienst";
  event.scheduled_at = Timestamp{sender_client::testkit::kNow - 1800, 0};
  event.status = protocol::EventStatus::Live;
  event.revision = 7;
  event.config = base_config();
  event.access_mode = "public";
  event.started_at = Timestamp{sender_client::testkit::kNow - 1800, 0};
  return event;
}

inline protocol::EventSpace space_record(const event_config::EventConfig& config) {
  protocol::EventSpace space;
  space.id = kSpaceId;
  space.organization_id = kOrganization;
  space.title = "Sonntag";
  space.status = protocol::SpaceStatus::Active;
  space.revision = 3;
  space.config = config;
  return space;
}

// The state works on the space and has this broadcast loaded.
inline void load_broadcast(RuntimeState& state, const protocol::Event& event) {
  state.snapshot.selected_event_space_id = kSpaceId;
  state.snapshot.broadcast = event;
  state.snapshot.config_in_use = event.config;
}

inline SessionScope scope_of(const RuntimeState& state) {
  return SessionScope{state.snapshot.server_key, state.snapshot.account->id};
}

inline event_config::AdapterModel model(std::string id, std::vector<std::string> languages) {
  return {id, "Modell " + id, "cloud", id, std::move(languages), true};
}

// Recognition of German and English, translation into English and Ukrainian, speech
// only in English.
inline event_config::AiCatalog catalog() {
  event_config::AiCatalog c;
  c.stt = {model("asr", {"de", "en"})};
  c.translation = {model("mt", {"en", "uk"})};
  c.tts = {model("voice", {"en"}), model("voice-uk", {"uk"})};
  c.default_pipeline = event_config::PipelineSelection{"asr", "mt", "voice"};
  return c;
}

inline protocol::Glossary glossary(Uuid id, std::string source_language, std::int64_t version) {
  protocol::Glossary g;
  g.summary.id = id;
  g.summary.name = "Liturgie";
  g.summary.source_language = std::move(source_language);
  g.summary.version = version;
  g.summary.entry_count = 1;
  g.summary.usage = {{std::nullopt, 12, 4000}, {std::string("en"), 40, 4000}};
  g.summary.context_limit = 4000;
  g.entries = {{"Abendmahl", {{"en", "Communion"}}}};
  return g;
}

}  // namespace quarn::app::testkit
