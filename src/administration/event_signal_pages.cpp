/*
 * Draws the editor sections for an event's audio sources and listener channels, with helpers for
 * routes, speech models and voices. Each section walks the configuration in the draft, draws one
 * card per item and lets the widgets edit it in place. Runtime snapshots supply the voices and
 * glossaries to choose from. A removal is only noted while the cards are drawn and carried out
 * after the loop, because the cards hold references into the vectors. Channels refer to sources by
 * id, so a missing source has to be handled wherever one is looked up.
 */
#include "quarn/app/administration/event_signal_pages.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/administration/event_editor_lists.hpp"
#include "quarn/app/glossaries/glossary_desk_page.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/information/information_editor.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app::administration {

namespace {

namespace palette = ui::mirelo::palette;
using event_config::ChannelRoute;
using event_config::InputKind;
using event_config::InputSource;
using event_config::ListenerChannel;
using event_config::OutputFormat;
using ui::mirelo::pt;

constexpr float kTitleDrop = 9.0F;
constexpr std::string_view kSourceRemovalHint = "Zuerst Kanal-, Original-, Video- und Ingest-Zuordnungen entfernen.";

// Works for each kind of route and returns a reference into the variant, so writing to it changes
// the route. Assigning another alternative to the route ends that reference.
Uuid& route_source(ChannelRoute& route) {
  return std::visit([](auto& r) -> Uuid& { return r.source_id; }, route);
}

// The pointer leads into the vector and holds only until sources are added or erased; null means
// no source has this id.
const InputSource* source_with(const std::vector<InputSource>& sources, const Uuid& id) {
  const auto it = std::ranges::find_if(sources, [&](const InputSource& s) { return s.id == id; });
  return it == sources.end() ? nullptr : &*it;
}

// Brings the row into view once, when an opener asked for it.
void scroll_into_view(std::optional<Uuid>& target, const Uuid& id) {
  // An empty target differs from any id, so without a request nothing scrolls. Resetting it after
  // the match leaves the user free to scroll in later frames.
  if (target != id) return;
  ImGui::SetScrollHereY(0.0F);
  target.reset();
}

// A click stores the row's index in removal and erases nothing; the section does that after its
// loop. The hint explains on hover why the button is disabled.
void row_header(std::string_view title, bool show_remove, bool removable, std::string_view hint,
                std::optional<std::size_t>& removal, std::size_t index) {
  // The title sits on the middle of the button's line.
  const float top = ImGui::GetCursorPosY();
  if (show_remove) ImGui::SetCursorPosY(top + pt(kTitleDrop));
  ui::label_owned(std::string(title), 14.0F, palette::kText);
  if (!show_remove) return;
  ImGui::SameLine();
  // SameLine continues at the lowered height of the title, so the button is put back to the row's
  // top.
  ImGui::SetCursorPosY(top);
  if (ui::frameless_button("Entfernen", removable)) removal = index;
  if (!removable) ui::disabled_hover_text(hint);
}

void name_language_fields(std::string& label, std::string& language) {
  ui::muted_label("Name");
  ui::text_input(label, "Name", INFINITY, 200);
  ui::muted_label("Sprache");
  ui::text_input(language, "Sprache", 60.0F, 16);
}

void input_channel_fields(std::uint16_t& channel, float& gain) {
  ui::muted_label("Gerätekanal (0 = erster)");
  // The number field edits a wider copy. The clamp before the cast keeps a value outside 16 bits
  // from wrapping into another channel number.
  std::int32_t index = channel;
  if (ui::number_field("Gerätekanal (0 = erster)", index, 0, 31, 0.25, "", 120.0F).changed) {
    channel = static_cast<std::uint16_t>(std::clamp(index, 0, 65535));
  }
  ui::muted_label("Verstärkung");
  double factor = gain;
  if (ui::number_field("Verstärkung", factor, 0.0, 2.0, 0.01, "", 120.0F).changed) gain = static_cast<float>(factor);
}

// A source with an ingest template cannot become a local device: the entry is disabled, and the
// pick is checked against has_template once more before it is applied. Switching to a network
// input has no such condition.
void source_kind_options(InputSource& source, bool has_template) {
  const bool local = source.input_kind == InputKind::Device;
  ImGui::BeginDisabled(has_template);
  const bool pick_local = ui::choice_entry("Lokales Audiogerät", local, 0);
  ImGui::EndDisabled();
  if (has_template) ui::disabled_hover_text("Zuerst die Transportvorlage unter Netzwerkeingänge entfernen.");
  if (pick_local && !has_template) set_source_kind(source, InputKind::Device);
  if (ui::choice_entry("Netzwerkeingang", !local, 1)) set_source_kind(source, InputKind::Network);
}

// Draws one source in the form that fits its kind. The kind picker runs first and may change
// input_kind, so the branch below already shows the fields of the new kind in the same frame.
void source_card(EventEditorDraft& draft, InputSource& source, std::size_t index, bool removable,
                 std::optional<std::size_t>& removal, bool has_template) {
  scroll_into_view(draft.scroll_target, source.id);
  ImGui::Dummy(ImVec2(0.0F, pt(14.0F)));
  row_header(fmt::format("Quelle {}", index + 1), true, removable, kSourceRemovalHint, removal, index);
  name_language_fields(source.label, source.language);
  const std::string_view kind =
      source.input_kind == InputKind::Network ? "Netzwerkeingang" : "Lokales Audiogerät";
  ui::select_field("source-kind", "Quellenart", kind, 220.0F, 36.0F, 14.0F,
                   [&] { source_kind_options(source, has_template); });
  if (source.input_kind == InputKind::Network) {
    // The picker works on a copy, so the old format is still in the source for the comparison. A
    // real change goes through set_network_output_format, which also receives the ingest
    // templates.
    OutputFormat format = source.output_format;
    ui::select_field("network-layout", "Ausgabeformat", format == OutputFormat::Stereo ? "Stereo" : "Mono", 150.0F,
                     36.0F, 14.0F, [&] { output_format_items(format); });
    if (format != source.output_format) set_network_output_format(source, draft.config.ingest_templates, format);
    ui::label_str("Geräte und Hardwarekanäle werden in der Quarn zugeordnet. Die Transportvorlage steht unter "
                  "Netzwerkeingänge.",
                  11.0F, palette::kMuted);
  } else {
    // Read once before the picker, so applying a layout inside the loop does not shift which entry
    // counts as selected.
    const ChannelLayout current = channel_layout_of(source);
    ui::select_field("source-channels", "Gerätekanäle", channel_layout_text(current), 220.0F, 36.0F, 14.0F,
                     [&] {
                       for (std::size_t i = 0; i < kChannelLayouts.size(); ++i) {
                         const ChannelLayout layout = kChannelLayouts[i];
                         if (ui::choice_entry(channel_layout_text(layout), layout == current, static_cast<int>(i))) {
                           apply_channel_layout(source, layout);
                         }
                       }
                     });
    // Counted after the layout picker and limited to the shorter vector, since both are indexed
    // together: two channels with one gain give one row.
    const std::size_t rows = std::min(source.input_channels.size(), source.gains.size());
    for (std::size_t i = 0; i < rows; ++i) {
      // The fields in each row carry the same labels, so the row index keeps their ImGui ids
      // apart.
      ImGui::PushID(static_cast<int>(i));
      input_channel_fields(source.input_channels[i], source.gains[i]);
      ImGui::PopID();
    }
  }
  ImGui::Dummy(ImVec2(0.0F, pt(4.0F)));
  ui::separator_line();
}

// Bundles what a channel card needs for one call. The references point into the caller's vector
// and locals, so a row must not be kept after drawing.
struct ChannelRow {
  ListenerChannel& channel;
  std::size_t index = 0;
  bool removable = true;
  std::optional<std::size_t>& removal;
  const SourceLanguages& languages;
};

// The source id is a reference into the route, so a pick takes effect at once. A route whose
// source no longer exists shows a placeholder until another one is picked.
void channel_source_select(EventEditorDraft& draft, ChannelRoute& route) {
  Uuid& source_id = route_source(route);
  const InputSource* current = source_with(draft.config.sources, source_id);
  const std::string shown = current ? current->label : std::string("Quelle fehlt");
  ui::select_field("channel-source", "Quelle des Sprachkanals", shown, INFINITY, 36.0F, 14.0F, [&] {
    for (std::size_t i = 0; i < draft.config.sources.size(); ++i) {
      const InputSource& source = draft.config.sources[i];
      if (ui::choice_entry(source.label, source.id == source_id, static_cast<int>(i)) && source.id != source_id) {
        source_id = source.id;
      }
    }
  });
}

// Offers a list when the voices for the channel's speech model are known, and a free text field
// when they are not. A known model without a voice in the channel's language still gets the list,
// only with no entries.
void voice_fields(event_config::TranslationRoute& route, const ListenerChannel& channel,
                  const RuntimeSnapshot& snapshot) {
  const std::optional<std::vector<event_config::VoiceChoice>> voices =
      channel_voices(channel_speech_model(route, snapshot), channel.language, snapshot);
  if (voices) {
    // A voice id that is not in the list is shown as it is, so a stored choice stays visible.
    std::string shown = route.voice;
    for (const event_config::VoiceChoice& voice : *voices) {
      if (voice.id == route.voice) shown = voice.label;
    }
    ui::select_field("voice", "Stimme", shown, INFINITY, 36.0F, 14.0F, [&] {
      for (std::size_t i = 0; i < voices->size(); ++i) {
        const event_config::VoiceChoice& voice = (*voices)[i];
        if (ui::choice_entry(voice.label, voice.id == route.voice, static_cast<int>(i))) route.voice = voice.id;
      }
    });
  }
  ui::label_str("Anbieter und Modelle lassen sich nach dem Speichern im Kanal unter KI-Pipeline auswählen.", 11.0F,
                palette::kMuted);
  if (!voices) {
    ui::muted_label("Stimmenkennung");
    ui::text_input(route.voice, "Stimmenkennung", INFINITY, 200);
  }
}

void glossary_select(event_config::TranslationRoute& route, const SourceLanguages& languages,
                     const RuntimeSnapshot& snapshot) {
  // A static empty list gives the reference below something lasting to bind to while no glossaries
  // are loaded.
  static const std::vector<protocol::GlossarySummary> kNone;
  const std::vector<protocol::GlossarySummary>& glossaries =
      snapshot.glossary_desk.glossaries ? *snapshot.glossary_desk.glossaries : kNone;
  const std::string shown = glossary_shown_text(glossaries, route.glossary_id);
  const auto language = languages.find(route.source_id);
  // The view points into the languages map, which outlives this call. A source without an entry
  // leaves the picker without a source language.
  const std::optional<std::string_view> source_language =
      language == languages.end() ? std::nullopt : std::optional<std::string_view>(language->second);
  ui::select_field("channel-glossary", "Glossar", shown, INFINITY, 36.0F, 14.0F,
                   [&] { route_glossary_picker(route.glossary_id, glossaries, source_language); });
  ui::label_str("Das Glossar muss zur Quellsprache passen. Begriffe verwaltest du im Vestralink-Menü.", 11.0F,
                palette::kMuted);
}

// Draws one channel. The order matters: the checkbox may replace the route's alternative, and the
// translation fields are drawn from whatever the route holds afterwards.
void channel_editor(EventEditorDraft& draft, ChannelRow row, const RuntimeSnapshot& snapshot) {
  ListenerChannel& channel = row.channel;
  scroll_into_view(draft.scroll_target, channel.id);
  ImGui::Dummy(ImVec2(0.0F, pt(14.0F)));
  // While a channel is being added, the card has no remove button.
  row_header(fmt::format("Sprachkanal {}", row.index + 1), !draft.adding_channel, row.removable,
             "Dieser Kanal ist noch einem Video zugeordnet.", row.removal, row.index);
  name_language_fields(channel.label, channel.language);
  channel_source_select(draft, channel.route);
  bool translation = std::holds_alternative<event_config::TranslationRoute>(channel.route);
  if (ui::checkbox_field(translation, "KI-Übersetzung und Sprachausgabe").changed) {
    set_route_translation(channel.route, translation);
  }
  // Taken after the switch above, because replacing the route would leave an earlier pointer
  // dangling. A direct route gives null and skips these fields.
  if (auto* route = std::get_if<event_config::TranslationRoute>(&channel.route)) {
    voice_fields(*route, channel, snapshot);
    glossary_select(*route, row.languages, snapshot);
  }
  ImGui::Dummy(ImVec2(0.0F, pt(4.0F)));
  ui::separator_line();
}

}  // namespace

// Writes the pick into format and returns true only if it differs from the value before.
bool output_format_items(OutputFormat& format) {
  bool changed = false;
  constexpr std::pair<OutputFormat, std::string_view> kRows[] = {{OutputFormat::Mono, "Mono"},
                                                                 {OutputFormat::Stereo, "Stereo"}};
  for (int i = 0; i < 2; ++i) {
    if (ui::choice_entry(kRows[i].second, kRows[i].first == format, i, false) && kRows[i].first != format) {
      format = kRows[i].first;
      changed = true;
    }
  }
  return changed;
}

void set_route_translation(ChannelRoute& route, bool translation) {
  // Copied by value, because the assignments below destroy the alternative that the reference
  // points into.
  const Uuid source = route_source(route);
  if (translation) {
    // Starts from the default voice with both optional settings empty, so turning translation off
    // and on again loses the earlier voice and glossary.
    route = event_config::TranslationRoute{source, "default", std::nullopt, std::nullopt};
  } else {
    route = event_config::DirectRoute{source};
  }
}

// The route's own pipeline wins over the catalog's default pipeline. With neither there is no
// model, and the voice field falls back to free text.
std::optional<std::string> channel_speech_model(const event_config::TranslationRoute& route,
                                                const RuntimeSnapshot& snapshot) {
  if (route.pipeline) return route.pipeline->tts;
  if (snapshot.ai_catalog && snapshot.ai_catalog->default_pipeline) return snapshot.ai_catalog->default_pipeline->tts;
  return std::nullopt;
}

// An empty optional means the voices are unknown: no model, no catalog or no entry for the model.
// An empty vector means the model is known but has no voice for this language.
std::optional<std::vector<event_config::VoiceChoice>> channel_voices(const std::optional<std::string>& model,
                                                                     const std::string& language,
                                                                     const RuntimeSnapshot& snapshot) {
  if (!model || !snapshot.voice_catalog) return std::nullopt;
  const auto found = snapshot.voice_catalog->voices.find(*model);
  if (found == snapshot.voice_catalog->voices.end()) return std::nullopt;
  std::vector<event_config::VoiceChoice> out;
  for (const event_config::VoiceChoice& voice : found->second) {
    // The tags must be identical: "de" does not match a voice tagged "de-DE".
    if (voice.language == language) out.push_back(voice);
  }
  return out;
}

// Draws the choice of the original input first, then the source cards. Erasing and adding come
// last, since both can invalidate the pointer to the original and the references held by the
// cards.
void sources_section(EventEditorDraft& draft) {
  event_config::EventConfig& config = draft.config;
  const InputSource* original = config.original_source_id ? source_with(config.sources, *config.original_source_id)
                                                          : nullptr;
  const std::string shown = original ? original->label : std::string("Kein Originaleingang");
  ui::select_field("original-source", "Originaleingang", shown, 320.0F, 36.0F, 14.0F, [&] {
    // This entry also appears selected when the stored id matches no source; clicking it then
    // clears that leftover id.
    if (ui::choice_entry("Kein Originaleingang", original == nullptr, 0) && config.original_source_id) {
      config.original_source_id.reset();
    }
    for (std::size_t i = 0; i < config.sources.size(); ++i) {
      const InputSource& source = config.sources[i];
      // Position 0 belongs to the "none" entry, so the first source gets position 1.
      if (ui::choice_entry(source.label, config.original_source_id == source.id, static_cast<int>(i) + 1)) {
        config.original_source_id = source.id;
      }
    }
  });
  std::optional<std::size_t> removal;
  for (std::size_t i = 0; i < config.sources.size(); ++i) {
    InputSource& source = config.sources[i];
    // The index still counts skipped sources, so the third one is titled "Quelle 3" even when it
    // is shown alone.
    if (draft.only_item && *draft.only_item != source.id) continue;
    const bool has_template = std::ranges::any_of(
        config.ingest_templates, [&](const event_config::IngestTemplate& t) { return t.source_id == source.id; });
    // Ids come from the source and not from its position, so ImGui state such as a focused field
    // stays with its source when an earlier one is removed.
    const std::string key = source.id.to_string();
    ImGui::PushID(key.c_str());
    source_card(draft, source, i, source_removable(config, source.id), removal, has_template);
    ImGui::PopID();
  }
  if (removal && *removal < config.sources.size()) {
    config.sources.erase(config.sources.begin() + static_cast<std::ptrdiff_t>(*removal));
  }
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  if (ui::action_button("Quelle hinzufügen", ui::ButtonTone::Dark, config.sources.size() < kMaxSources).clicked) {
    add_network_source(config);
  }
}

// Reads the source languages once for the channel cards, draws the cards, then applies a removal
// and offers adding.
void channels_section(EventEditorDraft& draft, const RuntimeSnapshot& snapshot) {
  event_config::EventConfig& config = draft.config;
  const SourceLanguages languages = source_languages_by_id(config.sources);
  std::optional<std::size_t> removal;
  for (std::size_t i = 0; i < config.channels.size(); ++i) {
    ListenerChannel& channel = config.channels[i];
    if (draft.only_item && *draft.only_item != channel.id) continue;
    const std::string key = channel.id.to_string();
    ImGui::PushID(key.c_str());
    channel_editor(draft, ChannelRow{channel, i, channel_removable(config, channel.id), removal, languages}, snapshot);
    ImGui::PopID();
  }
  // Done before the count below, so removing one of the maximum number of channels enables the add
  // button in the same frame.
  if (removal && *removal < config.channels.size()) {
    config.channels.erase(config.channels.begin() + static_cast<std::ptrdiff_t>(*removal));
  }
  if (draft.only_item) return;
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  // A channel's route has to name a source, so without one there is nothing to add.
  const bool addable = config.channels.size() < kMaxChannels && !config.sources.empty();
  if (ui::action_button("Sprachkanal hinzufügen", ui::ButtonTone::Dark, addable).clicked) add_new_channel(config);
}

}  // namespace quarn::app::administration
