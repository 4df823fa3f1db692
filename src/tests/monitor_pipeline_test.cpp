/*
 * Checks how the pipeline block of a channel reads, edits and saves the three models of a
 * translation: recognition, translation and speech. Two plain tests cover the starting values and
 * the check before saving; the PipelineSection tests click through the block in the ImGui harness.
 * An edit creates a draft, and saving sends a Pipeline command and moves the draft from none to
 * sent and then running. Each frame settles the draft against the snapshot: it goes once the saved
 * pipeline equals it, and returns to none if the runtime finishes without that change.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <string>

#include "quarn/app/app/monitor_pipeline_section.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using event_config::AdapterModel;
using event_config::AiCatalog;
using event_config::PipelineSelection;
using testing::WindowFixture;

// `id` also ends up in the name, so the picker lists the model as "Modell tr-all · anbieter", the
// label the tests click. An empty language list means that the model takes any language.
AdapterModel model(std::string id, std::vector<std::string> languages, bool available = true) {
  return AdapterModel{id, "Modell " + id, "anbieter", id, std::move(languages), available};
}

// German speech, translated into Russian: one model per stage that fits and one that
// does not.
std::shared_ptr<const AiCatalog> catalog(bool with_default = true) {
  AiCatalog c;
  // "de" here and "RU" below both have to fit their channel, so the match must not depend on upper
  // or lower case. stt-off lists no language, which leaves its availability as the one reason to
  // refuse it.
  c.stt = {model("stt-de", {"de"}), model("stt-en", {"EN"}), model("stt-off", {}, false)};
  c.translation = {model("tr-all", {}), model("tr-fr", {"fr"})};
  c.tts = {model("tts-ru", {"RU"}), model("tts-fr", {"fr"})};
  if (with_default) c.default_pipeline = PipelineSelection{"stt-de", "tr-all", "tts-ru"};
  return std::make_shared<const AiCatalog>(std::move(c));
}

TEST(SavedPipelineValues, RoutePipelineElseTheDefaultElseEmpty) {
  event_config::TranslationRoute route{sample_id(1), "ru-test", {}, {}};
  EXPECT_EQ(saved_pipeline_values(route, *catalog()), (PipelineValues{true, "stt-de", "tr-all", "tts-ru"}));
  // The flag for the server's default stays set even when the catalog names none; the model names
  // are then empty.
  EXPECT_EQ(saved_pipeline_values(route, *catalog(false)), (PipelineValues{true, "", "", ""}));
  route.pipeline = PipelineSelection{"stt-en", "tr-fr", "tts-fr"};
  // The route's own pipeline comes back as saved, although none of its models fits: reading the
  // values checks nothing.
  EXPECT_EQ(saved_pipeline_values(route, *catalog()), (PipelineValues{false, "stt-en", "tr-fr", "tts-fr"}));
}

TEST(PipelineSaveAllowed, RunsTheSelectionAndTheSourceLanguageChecks) {
  const RuntimeSnapshot s = demo_snapshot();
  const auto& russian = s.config_in_use->channels[2];  // from the German source 1
  const auto c = catalog();
  struct Case {
    PipelineValues values;
    bool allowed;
    const char* why;
  };
  // Each refused case differs from the fitting one in a single stage, so no other stage can be the
  // cause of the refusal.
  const std::vector<Case> cases{
      {{true, "", "", ""}, true, "the server's default needs no check"},
      {{false, "stt-de", "tr-all", "tts-ru"}, true, "every stage fits"},
      {{false, "stt-de", "tr-fr", "tts-ru"}, false, "translation does not list Russian"},
      {{false, "stt-de", "tr-all", "tts-fr"}, false, "speech does not list Russian"},
      {{false, "stt-en", "tr-all", "tts-ru"}, false, "recognition does not hear the German source"},
      {{false, "stt-off", "tr-all", "tts-ru"}, false, "an unavailable model"},
      {{false, "nope", "tr-all", "tts-ru"}, false, "an unknown model"},
  };
  for (const Case& k : cases) {
    // `&*` turns the optional configuration into the plain pointer the check takes; null stands
    // for no configuration, as in the last check below.
    EXPECT_EQ(pipeline_save_allowed(k.values, *c, russian, &*s.config_in_use), k.allowed) << k.why;
  }
  // cases[1] is the selection that passed above, so the missing configuration alone makes the
  // difference.
  EXPECT_FALSE(pipeline_save_allowed(cases[1].values, *c, russian, nullptr)) << "no source to check against";
}

// The section of the Russian channel in a window of the harness; nothing on air.
struct PipelineSection : ::testing::Test {
  PipelineSection() {
    f.snapshot() = testing::idle_signed_in();
    f.snapshot().ai_catalog = catalog();
    draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(420.0F, 900.0F));
      ImGui::Begin("pipeline", nullptr, ImGuiWindowFlags_NoDecoration);
      const RuntimeSnapshot s = f.snapshot();
      // Settling comes before drawing, so the block shows the draft as the snapshot leaves it. A
      // save clicked in the block is settled in the next frame at the earliest, which is why a
      // test can still see it as sent.
      settle_pipeline_draft(f.app.pipeline_draft, s);
      monitor_pipeline_section(f.app, s, s.config_in_use->channels[2]);
      ImGui::End();
    };
    f.ui.frames(2, draw);
  }
  Uuid russian() { return f.snapshot().config_in_use->channels[2].id; }
  // Returns a reference into the snapshot, so writing to it acts as the runtime publishing a
  // changed event. std::get throws if the channel has no translation route.
  event_config::TranslationRoute& route() {
    return std::get<event_config::TranslationRoute>(f.snapshot().config_in_use->channels[2].route);
  }
  // `stage` runs from 0 to 2, and at() throws beyond that. The last frame draws the block with the
  // new choice, so a test can look at the result at once.
  void pick(std::size_t stage, std::string_view entry) {
    const std::array<std::string_view, 3> names{"Transkription (STT)", "Textübersetzung", "Sprachausgabe (TTS)"};
    f.ui.click(names.at(stage), draw, ui::WidgetRole::ComboBox);
    f.ui.frame(draw);
    ASSERT_NE(f.ui.find(entry, ui::WidgetRole::Selectable), nullptr) << f.ui.describe_records();
    f.ui.click(entry, draw, ui::WidgetRole::Selectable);
    f.ui.frame(draw);
  }
  WindowFixture f;
  test_support::UiHarness::Draw draw;
};

TEST_F(PipelineSection, UntickingTheDefaultMakesADraftAndSavingSendsTheSelection) {
  const auto& box = f.ui.get("Standardpipeline des Servers verwenden");
  EXPECT_EQ(box.checked, true);
  EXPECT_FALSE(f.ui.get("Sprachausgabe (TTS)", ui::WidgetRole::ComboBox).enabled) << "pickers follow the default";
  // Without a draft there is nothing to save, so the button is not drawn at all.
  EXPECT_EQ(f.ui.find("Pipeline speichern"), nullptr);

  f.ui.click("Standardpipeline des Servers verwenden", draw);
  f.ui.frame(draw);
  ASSERT_TRUE(f.app.pipeline_draft);
  // The draft takes over the models shown before and changes just the flag, so the user starts
  // from the server's choice and not from empty pickers.
  EXPECT_EQ(f.app.pipeline_draft->values, (PipelineValues{false, "stt-de", "tr-all", "tts-ru"}));
  EXPECT_NE(f.ui.find("Entwurf: stt-de → tr-all → tts-ru"), nullptr);

  // A model that does not speak Russian is listed but cannot be picked.
  f.ui.click("Sprachausgabe (TTS)", draw, ui::WidgetRole::ComboBox);
  f.ui.frame(draw);
  EXPECT_FALSE(f.ui.get("Modell tts-fr · anbieter", ui::WidgetRole::Selectable).enabled);
  // Closes the list; while it is open, a click outside it would go to closing it and not to the
  // save button.
  f.ui.press_key(ImGuiKey_Escape, draw);

  f.ui.click("Pipeline speichern", draw);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& pipeline = std::get<command::Pipeline>(sent[0]);
  EXPECT_EQ(pipeline.channel_id, russian());
  // The models equal the server's default, yet they are sent as a selection of the channel's own.
  EXPECT_EQ(pipeline.pipeline, (PipelineSelection{"stt-de", "tr-all", "tts-ru"}));
  ASSERT_TRUE(f.app.pipeline_draft) << "the draft stays while the runtime works";
  EXPECT_EQ(f.app.pipeline_draft->save, PipelineSave::sent);

  // The runtime works, then publishes the event with the new pipeline: the draft goes.
  f.ui.frame(draw);
  EXPECT_EQ(f.app.pipeline_draft->save, PipelineSave::running);
  EXPECT_FALSE(f.ui.get("Pipeline speichern").enabled);
  // The new pipeline is in place before busy ends. The other way round, a frame in between would
  // take the save for a refused one.
  route().pipeline = PipelineSelection{"stt-de", "tr-all", "tts-ru"};
  f.snapshot().busy = false;
  f.ui.frame(draw);
  EXPECT_FALSE(f.app.pipeline_draft);
}

TEST_F(PipelineSection, ARefusedSaveKeepsTheDraftToBeSavedAgain) {
  // A draft with a French translation model, which the picker itself would not offer.
  f.app.pipeline_draft = PipelineDraft{russian(), {false, "stt-de", "tr-fr", "tts-ru"}};
  f.ui.frame(draw);
  EXPECT_FALSE(f.ui.get("Pipeline speichern").enabled) << "French translation for a Russian channel";
  pick(1, "Modell tr-all · anbieter");
  f.ui.click("Pipeline speichern", draw);
  ASSERT_EQ(f.sent().size(), 1U);
  f.ui.frame(draw);  // busy
  // The end of the work without a changed route is what marks the save as refused.
  f.snapshot().busy = false;
  f.snapshot().error_text = "Die Eingaben sind ungültig.";
  f.ui.frame(draw);  // done, the pipeline did not change
  ASSERT_TRUE(f.app.pipeline_draft);
  // Back at none, the draft can be saved again, with the model picked above still in it.
  EXPECT_EQ(f.app.pipeline_draft->save, PipelineSave::none);
  EXPECT_EQ(f.app.pipeline_draft->values.translation, "tr-all");
  f.ui.frame(draw);
  EXPECT_TRUE(f.ui.get("Pipeline speichern").enabled);
}

TEST_F(PipelineSection, TickingTheDefaultAgainLeavesADraftThatSavesTheDefault) {
  f.ui.click("Standardpipeline des Servers verwenden", draw);
  f.ui.frame(draw);
  f.ui.click("Standardpipeline des Servers verwenden", draw);
  f.ui.frame(draw);
  ASSERT_TRUE(f.app.pipeline_draft) << "equal to the saved values, but still a draft";
  EXPECT_TRUE(f.app.pipeline_draft->values.use_server_default);
  f.ui.click("Pipeline speichern", draw);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  // The optional is empty, in contrast to the first test, which sends the same models by name.
  EXPECT_FALSE(std::get<command::Pipeline>(sent[0]).pipeline) << "no selection: the server's default";
  // Draft and saved values match from the start, so one frame is enough and busy need not end
  // first.
  f.ui.frame(draw);
  EXPECT_FALSE(f.app.pipeline_draft) << "the snapshot already shows the default";
}

TEST_F(PipelineSection, OnAirOrBusyTheBlockIsLockedAndAnotherChannelsDraftIsKept) {
  f.ui.click("Standardpipeline des Servers verwenden", draw);
  f.ui.frame(draw);
  // Just the broadcast is taken from the demo; the configuration and the draft stay, so being on
  // air is what locks the block.
  f.snapshot().broadcast = demo_snapshot().broadcast;  // on air
  f.ui.frame(draw);
  EXPECT_FALSE(f.ui.get("Standardpipeline des Servers verwenden").enabled);
  EXPECT_FALSE(f.ui.get("Pipeline speichern").enabled);

  // A new random id matches no channel here, so the draft belongs to none that is drawn.
  f.app.pipeline_draft->channel_id = Uuid::new_v4();  // a draft of another channel
  // Off air again, so the lock cannot explain what the block shows; the draft's channel has to.
  f.snapshot().broadcast.reset();
  f.ui.frame(draw);
  EXPECT_EQ(f.ui.find("Pipeline speichern"), nullptr);
  EXPECT_TRUE(f.app.pipeline_draft) << "only an edit here replaces it";
}

}  // namespace
}  // namespace quarn::app
