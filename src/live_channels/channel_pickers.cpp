/*
 * Provides the choices of the live channel dialog and writes them into the draft. The item
 * functions draw the rows of an open picker and report a real change, the voice functions work out
 * which voices fit the draft, and channel_ai_section puts these together for provider, models and
 * voice. The draft is the only thing changed here; the snapshot just supplies the catalogues. A
 * voice belongs to a translation route, so the voice controls appear for that kind of channel
 * alone.
 */
#include "quarn/app/live_channels/channel_pickers.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <variant>

#include "live_channels/dialog_widgets.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

using event_config::TranslationRoute;

constexpr std::size_t kVoiceIdChars = 200;
constexpr std::string_view kStandardVoice = "Standardstimme";
constexpr std::string_view kOtherVoiceEntry = "Andere Stimme …";
constexpr std::string_view kOtherVoiceShown = "Andere Stimme";

// Requires a translation route: std::get throws std::bad_variant_access for any other alternative.
// Callers check the route first.
std::string& voice_of(LiveChannelDraft& draft) { return std::get<TranslationRoute>(draft.channel.route).voice; }

// Ties a stage's caption and picker id to its model list in the catalogue and its field in the
// pipeline. Pointers to members let one loop serve each stage; list and field must name the same
// stage, or a picker would store a model id in the wrong place.
struct StageRow {
  std::string_view label;
  std::string_view id;
  std::vector<event_config::AdapterModel> event_config::AiCatalog::*models;
  std::string event_config::PipelineSelection::*field;
};
constexpr std::array<StageRow, 3> kStageRows{{
    {"Transkription", "live-stt", &event_config::AiCatalog::stt, &event_config::PipelineSelection::stt},
    {"Übersetzung", "live-translate", &event_config::AiCatalog::translation,
     &event_config::PipelineSelection::translation},
    {"Sprachausgabe", "live-tts", &event_config::AiCatalog::tts, &event_config::PipelineSelection::tts},
}};

}  // namespace

bool stage_model_items(const std::vector<event_config::AdapterModel>& models, std::string& current) {
  bool changed = false;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const event_config::AdapterModel& model = models[i];
    // Skipped models still use up their index, so the row number is the position in `models`, not
    // the position on screen. With the second of three models unavailable, the rows are 0 and 2.
    if (!model.available) continue;
    const bool selected = model.id == current;
    // Clicking the row that is already selected is no change, so the result is true only when
    // `current` got a different id.
    if (ui::text_row(i, model.label, selected) && !selected) {
      current = model.id;
      changed = true;
    }
  }
  return changed;
}

bool live_source_items(const std::vector<event_config::InputSource>& sources, Uuid& current) {
  bool changed = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const bool selected = sources[i].id == current;
    if (ui::text_row(i, sources[i].label, selected) && !selected) {
      current = sources[i].id;
      changed = true;
    }
  }
  return changed;
}

// Looks through unavailable models too, so a chosen model that is no longer offered still shows
// its label. The result may point into `models` and must not outlive it.
std::string_view stage_model_text(const std::vector<event_config::AdapterModel>& models, std::string_view id) {
  const auto found = std::ranges::find(models, id, &event_config::AdapterModel::id);
  return found == models.end() ? kChooseModel : std::string_view(found->label);
}

// Voices depend on the speech model, so this decides whose list applies: the draft's own choice
// when it has a custom pipeline, otherwise the server default. Without a catalogue or a default
// there is no answer, and voice_entries then offers no catalogue voices.
std::optional<std::string> voice_model_in_effect(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  if (draft.custom_pipeline) return draft.pipeline.tts;
  if (snapshot.ai_catalog && snapshot.ai_catalog->default_pipeline) return snapshot.ai_catalog->default_pipeline->tts;
  return std::nullopt;
}

// The list starts with the standard voice and ends with the free entry, so there is something to
// choose even when no catalogue has arrived or the model has no voices.
std::vector<VoiceEntry> voice_entries(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  const auto* route = std::get_if<TranslationRoute>(&draft.channel.route);
  const std::string_view voice = route != nullptr ? std::string_view(route->voice) : std::string_view();
  std::vector<VoiceEntry> entries;
  entries.push_back({VoiceEntryKind::standard, std::string(kStandardVoice), std::string(kDefaultVoice),
                     voice == kDefaultVoice});
  const std::optional<std::string> model = voice_model_in_effect(draft, snapshot);
  if (model && snapshot.voice_catalog) {
    const auto list = snapshot.voice_catalog->voices.find(*model);
    if (list != snapshot.voice_catalog->voices.end()) {
      for (const event_config::VoiceChoice& choice : list->second) {
        // Keeps only voices for the draft's current language; changing the language therefore
        // changes the list the next time it is built.
        if (!event_config::same_language_tag(choice.language, draft.channel.language)) continue;
        entries.push_back({VoiceEntryKind::catalogue, choice.label, choice.id, voice == choice.id});
      }
    }
  }
  // Carries no voice id, and its mark follows the draft's flag, because a typed id cannot be
  // recognised from the list.
  entries.push_back({VoiceEntryKind::other, std::string(kOtherVoiceEntry), {}, draft.other_voice});
  return entries;
}

std::string voice_field_text(const LiveChannelDraft& draft) {
  if (draft.other_voice) return std::string(kOtherVoiceShown);
  const auto* route = std::get_if<TranslationRoute>(&draft.channel.route);
  if (route == nullptr) return {};
  return route->voice == kDefaultVoice ? std::string(kStandardVoice) : route->voice;
}

void choose_voice(LiveChannelDraft& draft, const VoiceEntry& entry) {
  switch (entry.kind) {
    case VoiceEntryKind::standard:
      voice_of(draft) = std::string(kDefaultVoice);
      draft.other_voice = false;
      return;
    case VoiceEntryKind::catalogue:
      voice_of(draft) = entry.voice_id;
      draft.other_voice = false;
      return;
    // Leaves the stored voice untouched, so the input field that now appears starts with the
    // previous id.
    case VoiceEntryKind::other: draft.other_voice = true; return;
  }
}

void channel_ai_section(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot) {
  dialog_section::caption("KI-Verarbeitung");
  dialog_section::picker_field("live-model-policy", "Anbieterauswahl",
         draft.custom_pipeline ? "Anbieter auswählen" : "Serverstandard verwenden", [&] {
           // Only the flag changes here. The models picked in the draft's pipeline are kept and
           // reappear when the operator switches back.
           if (ui::text_row(0, "Serverstandard verwenden", !draft.custom_pipeline)) draft.custom_pipeline = false;
           if (ui::text_row(1, "Anbieter auswählen", draft.custom_pipeline)) draft.custom_pipeline = true;
         });

  // The model pickers need the catalogue for their labels and lists, so they are left out until
  // the snapshot has one.
  if (draft.custom_pipeline && snapshot.ai_catalog) {
    const event_config::AiCatalog& catalog = *snapshot.ai_catalog;
    for (const StageRow& row : kStageRows) {
      dialog_section::field_label(row.label);
      // A reference into the draft: the picker's rows write the chosen id straight into the
      // pipeline field of this stage.
      std::string& chosen = draft.pipeline.*row.field;
      const auto& models = catalog.*row.models;
      dialog_section::picker_field(row.id, row.label, stage_model_text(models, chosen), [&] { stage_model_items(models, chosen); });
    }
  }

  // Also guards voice_of further down, which needs a translation route.
  if (!std::holds_alternative<TranslationRoute>(draft.channel.route)) return;
  ImGui::Dummy(ImVec2(0.0F, ui::mirelo::pt(8.0F)));
  dialog_section::field_label("Stimme");
  dialog_section::picker_field("live-voice", "Stimme", voice_field_text(draft), [&] {
    // A list with its own strings, built before the loop, so choose_voice can change the draft
    // without disturbing the entries still to be drawn.
    const std::vector<VoiceEntry> entries = voice_entries(draft, snapshot);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (ui::text_row(i, entries[i].label, entries[i].selected)) choose_voice(draft, entries[i]);
    }
  });
  if (draft.other_voice) {
    dialog_section::field_label("Stimmenkennung");
    ui::text_input(voice_of(draft), "Stimmenkennung", FLT_MAX, kVoiceIdChars);
  }
}

}  // namespace quarn::app
