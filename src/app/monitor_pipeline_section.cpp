/*
 * Lets the user pick a translation channel's AI pipeline, either the server's default or one model
 * per stage, and save it. The section starts from the saved route; the first change creates
 * app.pipeline_draft, which from then on supplies the shown values. Saving sends command::Pipeline
 * and marks the draft sent. settle_pipeline_draft then follows the snapshots: it moves the draft
 * to running, drops it once the route holds the sent pipeline, or hands it back for editing. The
 * pickers and the toggle work on plain references and know nothing of the draft.
 */
#include "quarn/app/app/monitor_pipeline_section.hpp"
#include "quarn/app/app/monitor_row_pieces.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/channel_figures.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// The result points into config and lives only as long as it does. Null stands for both a missing
// configuration and an unknown source id.
const event_config::InputSource* source_of(const event_config::EventConfig* config,
                                           const event_config::TranslationRoute& route) {
  if (config == nullptr) return nullptr;
  const auto found = std::ranges::find_if(
      config->sources, [&](const event_config::InputSource& source) { return source.id == route.source_id; });
  return found == config->sources.end() ? nullptr : &*found;
}

// Looked up by id rather than index, since a draft can outlast the configuration it was started
// in. The result points into the snapshot.
const event_config::ListenerChannel* channel_in(const RuntimeSnapshot& snapshot, const Uuid& channel_id) {
  if (!snapshot.config_in_use) return nullptr;
  const auto& channels = snapshot.config_in_use->channels;
  const auto found =
      std::ranges::find_if(channels, [&](const event_config::ListenerChannel& c) { return c.id == channel_id; });
  return found == channels.end() ? nullptr : &*found;
}

// An empty language list means the model is not restricted to particular languages.
bool supports(const event_config::AdapterModel& model, std::string_view language) {
  return model.languages.empty() ||
         std::ranges::any_of(model.languages, [&](const std::string& tag) { return same_language(tag, language); });
}

// One stage's combo box; true when the id changed.
bool stage_row(std::size_t stage, std::string_view title, std::string& selected,
               const std::vector<event_config::AdapterModel>& models, std::string_view language,
               const Uuid& channel_id) {
  monitor_note(title);
  // An id that is empty or not in the catalogue shows the prompt text. The stored id itself stays
  // as it is until the user picks another model.
  const auto chosen =
      std::ranges::find_if(models, [&](const event_config::AdapterModel& model) { return model.id == selected; });
  const std::string shown = chosen == models.end() ? std::string("Modell wählen") : chosen->label;
  // select_field takes its width in points, so the remaining pixels are converted back. Where a
  // point is 2 pixels, 424 pixels minus 24 leave 400, which is 200 points. The lower bound keeps a
  // very narrow panel from giving a negative width.
  const float width = std::max(ImGui::GetContentRegionAvail().x - pt(12.0F), 0.0F) / pt(1.0F);
  bool changed = false;
  ui::select_field(fmt::format("pipeline-stage-{}-{}", channel_id.to_string(), stage), title, shown, width, 36.0F,
                   14.0F, [&] {
                     for (std::size_t i = 0; i < models.size(); ++i) {
                       const event_config::AdapterModel& model = models[i];
                       // Models that are unavailable or lack the language stay visible but
                       // disabled, so the user sees that they exist.
                       const bool enabled = model.available && supports(model, language);
                       const bool is_selected = model.id == selected;
                       const std::string text = fmt::format("{} · {}", model.label, model.adapter);
                       // All entries share the label "##stage-model"; the index on the id stack is
                       // what tells them apart.
                       ImGui::PushID(static_cast<int>(i));
                       if (!enabled) ImGui::BeginDisabled();
                       // Catalogue texts come from the server: drawn, never used as ids.
                       const bool clicked = ImGui::Selectable("##stage-model", is_selected);
                       // The label is drawn over the Selectable by hand, starting at its corner.
                       // The rectangle belongs to the last item, so it has to be read before
                       // another widget is added.
                       const ImVec2 min = ImGui::GetItemRectMin();
                       ImGui::GetWindowDrawList()->AddText(min, ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                                           text.data() + text.size());
                       ui::record_last_item(ui::WidgetRole::Selectable, text, is_selected);
                       if (!enabled) ImGui::EndDisabled();
                       ImGui::PopID();
                       // Picking the entry that is already chosen does not count as a change, so
                       // it starts no draft.
                       if (clicked && enabled && !is_selected) {
                         selected = model.id;
                         changed = true;
                       }
                     }
                   });
  monitor_space(5.0F);
  return changed;
}

}  // namespace

// Without a pipeline of its own the route takes the stage ids from the catalogue's default, so the
// disabled pickers still show what the default contains. If the catalogue has none either, the ids
// stay empty.
PipelineValues saved_pipeline_values(const event_config::TranslationRoute& route,
                                     const event_config::AiCatalog& catalog) {
  PipelineValues values;
  values.use_server_default = !route.pipeline.has_value();
  const std::optional<event_config::PipelineSelection>& models = route.pipeline ? route.pipeline : catalog.default_pipeline;
  if (models) {
    values.stt = models->stt;
    values.translation = models->translation;
    values.tts = models->tts;
  }
  return values;
}

bool pipeline_editable(const RuntimeSnapshot& snapshot) {
  return !snapshot.busy && !audio_in_use(snapshot) && !broadcast_live(snapshot);
}

// Going back to the server default is allowed without any check. Otherwise the selection must pass
// the catalogue check against the channel's language and the check against the source's language;
// a missing source refuses the save.
bool pipeline_save_allowed(const PipelineValues& values, const event_config::AiCatalog& catalog,
                           const event_config::ListenerChannel& channel, const event_config::EventConfig* config) {
  if (values.use_server_default) return true;
  const auto* route = std::get_if<event_config::TranslationRoute>(&channel.route);
  if (route == nullptr) return false;
  const event_config::PipelineSelection selection{values.stt, values.translation, values.tts};
  // The check returns something only when it objects, so a set result means no.
  if (event_config::check_pipeline_selection(catalog, selection, channel.language)) return false;
  // The runtime checks the recognition model against the source's language as well; a
  // selection it would refuse is not offered for saving.
  const event_config::InputSource* source = source_of(config, *route);
  if (source == nullptr) return false;
  return !event_config::check_pipeline_source_language(catalog, selection, source->language);
}

// Needs to be called with later snapshots for as long as a save is pending. Success is read from
// the route itself and tested first, whatever the busy flag says; a draft that is not being saved
// is left alone.
void settle_pipeline_draft(std::optional<PipelineDraft>& draft, const RuntimeSnapshot& snapshot) {
  if (!draft || draft->save == PipelineSave::none) return;
  const event_config::ListenerChannel* channel = channel_in(snapshot, draft->channel_id);
  const auto* route = channel != nullptr ? std::get_if<event_config::TranslationRoute>(&channel->route) : nullptr;
  if (route != nullptr) {
    // The server default is expressed as no selection, the same form the route uses, so one
    // comparison covers both cases.
    const std::optional<event_config::PipelineSelection> sent =
        draft->values.use_server_default
            ? std::nullopt
            : std::optional(event_config::PipelineSelection{draft->values.stt, draft->values.translation,
                                                            draft->values.tts});
    if (route->pipeline == sent) {
      draft.reset();
      return;
    }
  }
  // Two steps, because an idle snapshot seen before the command has started must not pass for its
  // end. The draft stays sent until a busy snapshot appears, and only the next idle one ends the
  // wait.
  if (draft->save == PipelineSave::sent && snapshot.busy) {
    draft->save = PipelineSave::running;
  } else if (draft->save == PipelineSave::running && !snapshot.busy) {
    // Finished without the new pipeline: the error text tells why; the choice stays.
    draft->save = PipelineSave::none;
  }
}

bool pipeline_stage_picker(bool enabled, std::string& stt, std::string& translation, std::string& tts,
                           const event_config::AiCatalog& catalog, const event_config::ListenerChannel& channel,
                           const RuntimeSnapshot& snapshot) {
  const auto* route = std::get_if<event_config::TranslationRoute>(&channel.route);
  const event_config::InputSource* source =
      route != nullptr && snapshot.config_in_use ? source_of(&*snapshot.config_in_use, *route) : nullptr;
  const std::string_view source_language = source != nullptr ? std::string_view(source->language) : "";
  if (!enabled) ImGui::BeginDisabled();
  // Recognition hears the source's language, while translation and speech are matched to the
  // channel's own language.
  bool changed = stage_row(0, "Transkription (STT)", stt, catalog.stt, source_language, channel.id);
  // stage_row stands left of the ||, so the row is drawn even when an earlier one has already
  // changed. The other way round it would be skipped for that frame.
  changed = stage_row(1, "Textübersetzung", translation, catalog.translation, channel.language, channel.id) || changed;
  changed = stage_row(2, "Sprachausgabe (TTS)", tts, catalog.tts, channel.language, channel.id) || changed;
  if (!enabled) ImGui::EndDisabled();
  return changed;
}

// The checkbox comes first, so the pickers follow a click within the same frame. Toggling leaves
// the stage ids alone: switching the default off starts from the models shown until then.
bool pipeline_default_toggle(bool& use_server_default, const std::function<void(bool enabled)>& stage_pickers) {
  const bool changed = ui::checkbox_field(use_server_default, "Standardpipeline des Servers verwenden").changed;
  stage_pickers(!use_server_default);
  return changed;
}

void monitor_pipeline_section(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                              const event_config::ListenerChannel& channel) {
  const auto* route = std::get_if<event_config::TranslationRoute>(&channel.route);
  if (route == nullptr) return;
  monitor_note("Transkription, Übersetzung und Sprachausgabe können unterschiedliche Anbieter und Modelle verwenden.");
  monitor_space(10.0F);
  if (!snapshot.ai_catalog) {
    monitor_note("Dieser Server stellt noch keinen Modellkatalog bereit. Es gilt seine konfigurierte Pipeline.");
    return;
  }
  const event_config::AiCatalog& catalog = *snapshot.ai_catalog;
  std::optional<PipelineDraft>& draft = app.pipeline_draft;
  // The app holds a single draft. One that belongs to another channel is ignored here, but a
  // change made on this channel replaces it.
  const bool own_draft = draft && draft->channel_id == channel.id;
  const PipelineValues base = own_draft ? draft->values : saved_pipeline_values(*route, catalog);
  // The widgets write into this copy; comparing it with base afterwards shows whether anything
  // changed in this frame.
  PipelineValues working = base;
  const bool saving = own_draft && draft->save != PipelineSave::none;
  // Locked while a save is pending, so the draft remains exactly what was sent and
  // settle_pipeline_draft can compare it with the route.
  const bool editable = pipeline_editable(snapshot) && !saving;

  ImGui::PushID("monitor-pipeline");
  ImGui::PushID(channel.id.to_string().c_str());
  if (!editable) ImGui::BeginDisabled();
  pipeline_default_toggle(working.use_server_default, [&](bool enabled) {
    pipeline_stage_picker(enabled, working.stt, working.translation, working.tts, catalog, channel, snapshot);
  });
  if (!editable) ImGui::EndDisabled();
  monitor_space(10.0F);
  monitor_note("Änderungen gelten für die nächste Übertragung. Zugangsdaten werden ausschließlich am "
       "Server verwaltet.");

  // Compared with the values this frame began with, not with the saved route. Setting a model back
  // by hand therefore leaves a draft that equals the saved state.
  if (working != base) draft = PipelineDraft{channel.id, working, PipelineSave::none};

  // Tested again instead of using own_draft, because the line above may only just have created the
  // draft.
  if (draft && draft->channel_id == channel.id) {
    const PipelineValues& values = draft->values;
    monitor_note(fmt::format("Entwurf: {} → {} → {}", values.stt, values.translation, values.tts));
    const bool allowed = pipeline_editable(snapshot) && draft->save == PipelineSave::none &&
                         pipeline_save_allowed(values, catalog, channel,
                                               snapshot.config_in_use ? &*snapshot.config_in_use : nullptr);
    if (ui::action_button("Pipeline speichern", ui::ButtonTone::Primary, allowed).clicked && allowed) {
      // Left empty for the server default, which is how the command asks to remove the channel's
      // own pipeline.
      std::optional<event_config::PipelineSelection> selection;
      if (!values.use_server_default) selection = event_config::PipelineSelection{values.stt, values.translation, values.tts};
      send_command(app, command::Pipeline{std::move(selection), channel.id});
      // The hand-over marks the runtime's snapshot busy; a refused one (or the preview,
      // which answers on the spot and never changes the pipeline) leaves nothing to wait for.
      const bool accepted = !app.preview && app.runtime.handle.snapshot.busy;
      // send_command receives the whole app, so the draft is checked once more before it is
      // marked.
      if (accepted && app.pipeline_draft) app.pipeline_draft->save = PipelineSave::sent;
    }
  }
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace quarn::app
