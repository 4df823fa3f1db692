#pragma once

// The "KI-Pipeline" section of a monitored translation channel: the server's default
// pipeline or one model per stage, kept as an unsaved draft in the window until saved.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::app {

struct ControlRoomApp;

// The section's values: the flag and the three model ids.
struct PipelineValues {
  bool use_server_default = false;
  std::string stt;
  std::string translation;
  std::string tts;
  friend bool operator==(const PipelineValues&, const PipelineValues&) = default;
};

// Where a saved draft stands: not sent, sent and not yet taken up by the runtime, or
// being carried out.
enum class PipelineSave : std::uint8_t { none, sent, running };

// The unsaved choice of one channel; at most one at a time. A sent draft stays until the
// snapshot shows its pipeline (then it goes) or the runtime finished without it (then
// it stays, to be saved again).
struct PipelineDraft {
  Uuid channel_id;
  PipelineValues values;
  PipelineSave save = PipelineSave::none;
};

// The saved values: the route's pipeline, else the catalogue's default, else empty ids;
// the flag is set when the route names no pipeline.
PipelineValues saved_pipeline_values(const event_config::TranslationRoute& route,
                                     const event_config::AiCatalog& catalog);

// The section can change the pipeline: the runtime idle, no audio in use, not on air.
bool pipeline_editable(const RuntimeSnapshot& snapshot);

// "Pipeline speichern" may send: the server's default, or a selection that passes the
// catalogue's check for the channel's language and for its source's language.
bool pipeline_save_allowed(const PipelineValues& values, const event_config::AiCatalog& catalog,
                           const event_config::ListenerChannel& channel, const event_config::EventConfig* config);

// Moves a sent draft on by the snapshot: gone once the channel shows its pipeline, back
// to unsent when the runtime finished without it.
void settle_pipeline_draft(std::optional<PipelineDraft>& draft, const RuntimeSnapshot& snapshot);

// The model picker of the three stages; true when a model id changed.
bool pipeline_stage_picker(bool enabled, std::string& stt, std::string& translation, std::string& tts,
                           const event_config::AiCatalog& catalog, const event_config::ListenerChannel& channel,
                           const RuntimeSnapshot& snapshot);

// "Standardpipeline des Servers verwenden" bound to the flag, then the stage pickers,
// which are told to draw themselves disabled while the server's default is used. True
// when the flag changed.
bool pipeline_default_toggle(bool& use_server_default, const std::function<void(bool enabled)>& stage_pickers);

void monitor_pipeline_section(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                              const event_config::ListenerChannel& channel);

}  // namespace quarn::app
