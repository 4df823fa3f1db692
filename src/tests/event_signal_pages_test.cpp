// The signal-path and language-channel pages of the event editor in the headless
// harness, and the route rules behind the channel editor.

#include "quarn/app/administration/event_signal_pages.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"

namespace quarn::app::administration {
namespace {

using event_config::InputKind;
using event_config::OutputFormat;
using test_support::UiHarness;
using ui::WidgetRole;

// Tests the route functions by direct calls and the pages by drawing them, clicking widgets found
// by label and role, and reading the result back from the draft. The fixture owns both the draft
// and the snapshot that a drawn page refers to, so a test changes them between frames and the next
// frame works with the change. What a widget shows is known only once it has been drawn, which is
// why a frame runs after a change and before the next lookup. Sources built here get a fresh id
// each, so equal labels do not make them the same source.
event_config::InputSource network_source(std::string label) {
  event_config::InputSource source;
  source.id = Uuid::new_v4();
  source.label = std::move(label);
  source.language = "de";
  source.input_kind = InputKind::Network;
  return source;
}

// Holds everything a drawn page refers to. The function from page() keeps a pointer to the
// fixture, so the fixture must stay in place for as long as that function is used.
struct SignalPagesFixture {
  UiHarness ui{test_support::UiHarnessOptions{.window = false}};
  EventEditorDraft draft = empty_event_draft(SessionScope{});
  RuntimeSnapshot snapshot;
  // Read inside the drawing function on each frame, so it picks the section even for a Draw made
  // before the flag was set.
  bool channels = false;

  UiHarness::Draw page() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 1000));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      if (channels) {
        channels_section(draft, snapshot);
      } else {
        sources_section(draft);
      }
      ImGui::End();
    };
  }
};

TEST(EventSignalPages, TranslationSwitchResetsVoiceAndGlossary) {
  const Uuid source = Uuid::new_v4();
  // All four fields are filled, so each one that is lost or reset by the switch shows up in the
  // checks below.
  event_config::ChannelRoute route =
      event_config::TranslationRoute{source, "ru-voice", Uuid::new_v4(), event_config::PipelineSelection{"a", "b", "c"}};
  // Switching off replaces the variant's alternative; the source id is carried over into the
  // direct route.
  set_route_translation(route, false);
  ASSERT_TRUE(std::holds_alternative<event_config::DirectRoute>(route));
  EXPECT_EQ(std::get<event_config::DirectRoute>(route).source_id, source);
  // Switching on again does not bring the earlier values back: the voice is the word "default",
  // and the glossary and pipeline are empty.
  set_route_translation(route, true);
  const auto& translation = std::get<event_config::TranslationRoute>(route);
  EXPECT_EQ(translation.source_id, source);
  EXPECT_EQ(translation.voice, "default");
  EXPECT_FALSE(translation.glossary_id);
  EXPECT_FALSE(translation.pipeline);
}

TEST(EventSignalPages, VoicesAreThoseOfTheModelInTheChannelLanguage) {
  RuntimeSnapshot s;
  auto catalog = std::make_shared<event_config::VoiceCatalog>();
  // For "de" only v1 and v3 qualify, in catalog order: v2 has another language, and v4 is left out
  // because "DE" is not the same tag as "de".
  catalog->voices["tts-a"] = {{"v1", "Anna", "de"}, {"v2", "Boris", "ru"}, {"v3", "Clara", "de"}, {"v4", "Dora", "DE"}};
  s.voice_catalog = catalog;
  auto ai = std::make_shared<event_config::AiCatalog>();
  ai->default_pipeline = event_config::PipelineSelection{"stt", "mt", "tts-a"};
  s.ai_catalog = ai;
  // The last field, the channel's own pipeline, is empty, so the speech model comes from the third
  // part of the catalog's default pipeline.
  event_config::TranslationRoute route{Uuid::new_v4(), "default", std::nullopt, std::nullopt};
  const auto model = channel_speech_model(route, s);
  EXPECT_EQ(model, "tts-a") << "the server's default without a pipeline of the channel";
  const auto voices = channel_voices(model, "de", s);
  ASSERT_TRUE(voices);
  ASSERT_EQ(voices->size(), 2U);
  EXPECT_EQ((*voices)[0].id, "v1");
  EXPECT_EQ((*voices)[1].id, "v3");
  // A pipeline of the channel wins over the default. Its speech model has no entry in the voice
  // catalog, and the answer is then an empty optional, not an empty list.
  route.pipeline = event_config::PipelineSelection{"stt", "mt", "tts-unknown"};
  EXPECT_FALSE(channel_voices(channel_speech_model(route, s), "de", s)) << "no list: the voice id is typed";
}

TEST(EventSignalPages, SourcesPageRemovesUnusedSourcesAndStopsAddingAt32) {
  SignalPagesFixture f;
  f.draft.config.sources = {network_source("Kanzel"), network_source("Orgel")};
  // Ties the first source to the original sound, which is what disables its remove button.
  f.draft.config.original_source_id = f.draft.config.sources[0].id;
  f.ui.frames(2, f.page());
  // Both rows carry the same button label, so the buttons are told apart by their position in the
  // result: index 0 is the first source, index 1 the second.
  const auto buttons = f.ui.find_all("Entfernen", WidgetRole::Button);
  ASSERT_EQ(buttons.size(), 2U);
  EXPECT_FALSE(buttons[0]->enabled) << "the original source stays";
  EXPECT_TRUE(buttons[1]->enabled);
  // A click by name could not tell the two buttons apart, so this aims at the middle of the second
  // one's rectangle.
  f.ui.click(ImVec2((buttons[1]->min.x + buttons[1]->max.x) / 2, (buttons[1]->min.y + buttons[1]->max.y) / 2),
             f.page());
  ASSERT_EQ(f.draft.config.sources.size(), 1U);
  EXPECT_EQ(f.draft.config.sources[0].label, "Kanzel");

  f.ui.frames(1, f.page());
  f.ui.click("Quelle hinzufügen", f.page(), WidgetRole::Button);
  ASSERT_EQ(f.draft.config.sources.size(), 2U);
  // The two sources set at the start were put in without templates, so the single template can
  // only come from the source just added.
  EXPECT_EQ(f.draft.config.ingest_templates.size(), 1U) << "an added source comes with its Icecast template";
  while (f.draft.config.sources.size() < kMaxSources) f.draft.config.sources.push_back(network_source("X"));
  // The list was filled behind the page's back; the button's enabled state changes only when the
  // page is drawn again.
  f.ui.frames(1, f.page());
  EXPECT_FALSE(f.ui.get("Quelle hinzufügen", WidgetRole::Button).enabled);
}

TEST(EventSignalPages, OnlyItemShowsOneRowAndHidesAddingChannels) {
  SignalPagesFixture f;
  f.channels = true;
  f.draft.config.sources = {network_source("Kanzel")};
  add_new_channel(f.draft.config);
  add_new_channel(f.draft.config);
  f.ui.frames(2, f.page());
  // The translation checkbox appears once in each channel row, so counting it counts the rows.
  EXPECT_EQ(f.ui.find_all("KI-Übersetzung und Sprachausgabe", WidgetRole::Checkbox).size(), 2U);
  EXPECT_TRUE(f.ui.get("Sprachkanal hinzufügen", WidgetRole::Button).enabled);
  // Limits the page to the second channel: the row count falls from 2 to 1, and the add button is
  // not drawn at all, rather than drawn disabled.
  f.draft.only_item = f.draft.config.channels[1].id;
  f.ui.frames(1, f.page());
  EXPECT_EQ(f.ui.find_all("KI-Übersetzung und Sprachausgabe", WidgetRole::Checkbox).size(), 1U);
  EXPECT_EQ(f.ui.find("Sprachkanal hinzufügen", WidgetRole::Button), nullptr);
  // The limit has to go first, or the add button would be missing and its disabled state could not
  // be read.
  f.draft.only_item.reset();
  f.draft.config.sources.clear();
  f.ui.frames(1, f.page());
  EXPECT_FALSE(f.ui.get("Sprachkanal hinzufügen", WidgetRole::Button).enabled) << "no source to route from";
}

TEST(EventSignalPages, NetworkFormatListStaysOpenAndSetsTheTemplateChannels) {
  SignalPagesFixture f;
  f.draft.config.sources.clear();
  f.draft.config.ingest_templates.clear();
  add_network_source(f.draft.config);
  // Format and template both start on the mono side, so the Stereo and the 2 checked later can
  // only come from the click.
  f.draft.config.sources[0].output_format = OutputFormat::Mono;
  f.draft.config.ingest_templates[0].settings.channels = 1;
  f.ui.frames(2, f.page());
  f.ui.click("Ausgabeformat", f.page(), WidgetRole::ComboBox);
  // The click opens the list; this frame draws its lines so that they can be found.
  f.ui.frames(1, f.page());
  ASSERT_TRUE(f.ui.get("Mono", WidgetRole::Selectable).checked.value_or(false));
  f.ui.click("Stereo", f.page(), WidgetRole::Selectable);
  f.ui.frames(1, f.page());
  EXPECT_EQ(f.draft.config.sources[0].output_format, OutputFormat::Stereo);
  EXPECT_EQ(f.draft.config.ingest_templates[0].settings.channels, 2);
  EXPECT_NE(f.ui.find("Mono", WidgetRole::Selectable), nullptr) << "the list does not close by itself";
}

TEST(EventSignalPages, GlossaryChoiceOffersOnlyGlossariesOfTheSourceLanguage) {
  SignalPagesFixture f;
  f.channels = true;
  event_config::InputSource english = network_source("Podium");
  english.language = "en";
  f.draft.config.sources = {network_source("Kanzel"), english};
  const Uuid german_source = f.draft.config.sources[0].id;
  add_new_channel(f.draft.config);
  // A reference into the channels vector, used by the lambdas below, so no channel may be added or
  // removed from here on.
  auto& route = f.draft.config.channels[0].route;
  set_route_translation(route, true);
  auto glossaries = std::make_shared<std::vector<protocol::GlossarySummary>>();
  // Two glossaries match "de" exactly, one is English, and one differs from "de" only in the case
  // of its tag.
  for (const auto& [name, language, version] : {std::tuple{"Liturgie", "de", 3}, std::tuple{"Hymns", "en", 1},
                                                std::tuple{"Predigt", "de", 9}, std::tuple{"Groß", "DE", 2}}) {
    glossaries->push_back(protocol::GlossarySummary{.id = Uuid::new_v4(), .name = name, .source_language = language,
                                                    .version = version});
  }
  f.snapshot.glossary_desk.glossaries = glossaries;

  // The offered lines for a route from this source, with the list open.
  const auto offered = [&](const Uuid& source) {
    std::get<event_config::TranslationRoute>(route).source_id = source;
    f.ui.frames(1, f.page());
    // Opens the list and leaves it open, so that the caller can click one of the lines it got
    // back.
    f.ui.click("Glossar", f.page(), WidgetRole::ComboBox);
    f.ui.frames(1, f.page());
    std::vector<std::string> lines;
    for (const ui::WidgetInfo& w : f.ui.records()) {
      if (w.role == WidgetRole::Selectable) lines.push_back(w.name);
    }
    return lines;
  };
  const auto offered_and_closed = [&](const Uuid& source) {
    std::vector<std::string> lines = offered(source);
    // Closes the list so that the next call's click on the combo opens it again.
    f.ui.press_key(ImGuiKey_Escape, f.page());
    return lines;
  };
  EXPECT_EQ(offered(german_source),
            (std::vector<std::string>{"Kein Glossar", "Liturgie · v3", "Predigt · v9"}))
      << "the language is compared byte for byte";
  f.ui.click("Predigt · v9", f.page(), WidgetRole::Selectable);
  // Index 2 is the third glossary in the table above, the one named Predigt with version 9.
  EXPECT_EQ(std::get<event_config::TranslationRoute>(route).glossary_id, (*glossaries)[2].id);
  f.ui.frames(1, f.page());
  EXPECT_EQ(f.ui.find("Liturgie · v3", WidgetRole::Selectable), nullptr) << "a choice closes the list";

  EXPECT_EQ(offered_and_closed(english.id), (std::vector<std::string>{"Kein Glossar", "Hymns · v1"}));
  // The list stays open after this call, which the click on the next line needs.
  EXPECT_EQ(offered(Uuid::new_v4()), std::vector<std::string>{"Kein Glossar"}) << "a missing source matches none";
  f.ui.click("Kein Glossar", f.page(), WidgetRole::Selectable);
  EXPECT_FALSE(std::get<event_config::TranslationRoute>(route).glossary_id);
}

}  // namespace
}  // namespace quarn::app::administration
