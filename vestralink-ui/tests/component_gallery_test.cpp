// The component gallery: its sample state, the order of its sections, and what its
// interactions change (only the gallery's own state and its status line), driven through
// the headless harness on a display tall enough to show the whole page.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/glossary/glossary_limit_editor.hpp"
#include "quarn/ui/showcase/component_gallery.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;
using test_support::UiHarnessOptions;

// The tests that draw build a fresh sample state, draw the whole page from a lambda holding that
// state by reference, and then check either the state or the widget records of the harness.
// Widgets are looked up by visible name and role, so a few frames are drawn before the first
// lookup and again after a change that alters the layout. State may also be set directly between
// frames, and the next frame shows it. The display is 16000 high so that widgets far down the page
// can be clicked without scrolling.
UiHarnessOptions tall_display() {
  UiHarnessOptions options;
  options.display_size = ImVec2(1280.0F, 16000.0F);
  return options;
}

TEST(ComponentGallery, SampleStateStartsFromTheSameValuesEveryRun) {
  const ComponentGallery g = sample_gallery_state();
  EXPECT_EQ(g.event_name, "Gottesdienst");
  // size() counts bytes, not letters: an umlaut in the sample text counts as two.
  EXPECT_EQ(g.notice_text.size(), 86u);
  EXPECT_NE(g.notice_text.find('\n'), std::string::npos);
  EXPECT_EQ(g.navigation_selection, "events");
  EXPECT_EQ(g.content_width, 680.0F);
  EXPECT_EQ(g.playback_position, 42.0);
  EXPECT_EQ(g.gain_factor, 1.0F);
  EXPECT_EQ(g.preroll_seconds, 3);
  EXPECT_TRUE(g.status_line.empty());
  // One expectation covers three flags, so it fails as soon as one of them starts out true.
  EXPECT_FALSE(g.confirm_open || g.one_time_code_open || g.playback_playing);
  EXPECT_FALSE(g.chart_selection.has_value());
  // The editors start closed over their samples.
  EXPECT_EQ(g.glossary_editor.name, "Gemeindebegriffe");
  EXPECT_EQ(g.glossary_editor.source_language, "de");
  // The whole list is compared, so a second entry or a second translation fails here too. The
  // import test relies on this single entry when it expects two afterwards.
  EXPECT_EQ(g.glossary_editor.entries,
            (std::vector<protocol::Entry>{{"Gemeinde", {{"ru", "Община"}}}}));
  EXPECT_FALSE(g.glossary_editor.term_draft || g.glossary_editor.import || g.glossary_editor.pending_removal);
  EXPECT_FALSE(g.limit_editor.has_value());
  // ASSERT ends the test on a wrong size, so the index below never reaches into an empty list.
  ASSERT_EQ(g.sample_config.sources.size(), 1u);
  EXPECT_EQ(g.sample_config.sources[0].label, "Eingang 1");
  ASSERT_EQ(g.sample_config.channels.size(), 1u);
  EXPECT_EQ(g.sample_config.channels[0].label, "Deutsch · Original");
  EXPECT_EQ(g.information_editor.tab, 0);
  EXPECT_FALSE(g.media_editor.tab);
}

// Compares the top edges of the headings: each must start strictly lower than the one listed
// before it.
TEST(ComponentGallery, SectionsComeInTheirFixedOrder) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  ui.frames(2, draw);
  // The strings must match the drawn names byte for byte. The last one is written in two parts
  // because a "c" right after \xBC would be read as another digit of the hex escape.
  const std::vector<std::string> headings = {
      "mirelo-Stil \xC2\xB7 mirelo::Preview",
      "ArchiveList, ArchiveEntry, RecordingFacts und RecordedText",
      "GlossaryLimitEditor und GlossaryLimitActions",
      "GlossaryEditor und glossary_term_fields",
      "TeamView und OneTimeCode",
      "InformationEditor, LocalizedTextEditor und disclosure",
      "MediaEditor \xC2\xB7 Video und Netzwerk",
      "number_step \xC2\xB7 Verst\xC3\xA4rkung",
      "NavigationList und AccountMenu",
      "BarChart \xC2\xB7 einzelne Messreihe",
      "LatencyChart und LatencyBar \xC2\xB7 Verz\xC3\xB6gerung je Sprache",
      "StatusBar, StatusItem, StatusPill und StatusTone",
      "hint \xC2\xB7 Hinweis mit optionaler Aktion",
      "NativeAppMenu \xC2\xB7 AppKit / Win32",
      "Buttons",
      "Eingaben und Auswahl",
      "Reiter",
      "Wiedergabe",
      "Untertitel",
      "Kennzahlen und Tabellen",
      "R\xC3\xBC" "ckfrage"};
  // This counts the list above, not the page. A new section needs its heading added at its place
  // and this number raised.
  ASSERT_EQ(headings.size(), 21u);
  // Starting at -1 lets the first heading pass even at y = 0.
  float previous = -1.0F;
  for (const std::string& heading : headings) {
    SCOPED_TRACE(heading);
    const WidgetInfo& record = ui.get(heading, WidgetRole::Label);
    EXPECT_GT(record.min.y, previous);
    previous = record.min.y;
  }
  // The first account is the signed-in one; the fourth is blocked.
  EXPECT_NE(ui.find("Dein Konto"), nullptr) << ui.describe_records();
}

TEST(ComponentGallery, InteractionsOnlyChangeTheGalleryAndItsStatusLine) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  ui.frames(2, draw);

  ui.click("Auf Mono umstellen", draw);
  EXPECT_EQ(g.status_line, "Mono vorgeschlagen");
  // The status line may have been drawn before the click changed its text, so one more frame is
  // drawn before its label is looked up.
  ui.frame(draw);
  EXPECT_NE(ui.find("Mono vorgeschlagen", WidgetRole::Label), nullptr);

  // The kit gallery of the first section has widgets of the same names: the page's own
  // come last.
  const auto click_last = [&](std::string_view name, std::optional<WidgetRole> role) {
    // ASSERT inside the lambda leaves only the lambda. If the widget is missing, the test goes on
    // and the expectation after the call is checked without a click.
    const std::vector<const WidgetInfo*> found = ui.find_all(name, role);
    ASSERT_FALSE(found.empty()) << name;
    // The centre is computed before the click draws anything, so the record pointers are read
    // while they still belong to the last frame. A widget from x = 100 to x = 180 is clicked at
    // 140.
    ui.click(ImVec2((found.back()->min.x + found.back()->max.x) / 2, (found.back()->min.y + found.back()->max.y) / 2),
             draw);
  };
  click_last("Zugang", WidgetRole::Button);
  EXPECT_EQ(g.demo_tab, 1u);

  // No role is given, so the last widget of this name is taken whatever its kind. The two frames
  // afterwards let the opened list appear before one of its rows is clicked.
  click_last("Vorlauf der \xC3\x9C" "bersetzung", std::nullopt);
  ui.frames(2, draw);
  // The list shows eight rows at a time; the eighth is 7 seconds.
  ui.click("7 Sekunden", draw, WidgetRole::Selectable);
  // The sample starts at 3 seconds, so 7 can only come from the chosen row.
  EXPECT_EQ(g.preroll_seconds, 7);

  // The status line is replaced, not appended to.
  ui.click("+ Konto anlegen", draw, WidgetRole::Button);
  EXPECT_EQ(g.status_line, "Kontoanlage gew\xC3\xA4hlt \xC2\xB7 reine Bedienvorschau");
}

TEST(ComponentGallery, ArchivePlaybackAndCaptionsAreLocalOnly) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  ui.frames(2, draw);

  // The one sample entry opens nothing but the status line.
  ui.click("Ansehen", draw, WidgetRole::Button);
  EXPECT_EQ(g.status_line, "Historische Auswahl \xC2\xB7 keine Serveraktion");

  // The first bar starts at 42 s; its stop goes back to 0 and shows "Fortsetzen".
  EXPECT_EQ(g.playback_position, 42.0);
  ui.click("Fortsetzen", draw, WidgetRole::Button);
  EXPECT_TRUE(g.playback_playing);
  // Playing changes the button's label, so a frame is drawn to bring "Pause" onto the page before
  // it is clicked.
  ui.frame(draw);
  ui.click("Pause", draw, WidgetRole::Button);
  EXPECT_FALSE(g.playback_playing);
  // Both playback bars have a stop button of the same name. The click therefore goes to the
  // position of the first record instead of to the name.
  const std::vector<const WidgetInfo*> stops = ui.find_all("Stoppen", WidgetRole::Button);
  ASSERT_EQ(stops.size(), 2u);
  ui.click(ImVec2((stops[0]->min.x + stops[0]->max.x) / 2, (stops[0]->min.y + stops[0]->max.y) / 2), draw);
  EXPECT_EQ(g.playback_position, 0.0);
  EXPECT_FALSE(g.playback_playing);

  // Right to left: the Arabic, Hebrew and German lines in this order.
  g.caption_state = 6;
  // The caption state was set directly, not by a click. The extra frames let the new layout settle
  // before positions are compared.
  ui.frames(3, draw);
  const WidgetInfo& arabic = ui.get("ar", WidgetRole::Label);
  const WidgetInfo& hebrew = ui.get("he", WidgetRole::Label);
  const WidgetInfo& german = ui.get("de", WidgetRole::Label);
  // A smaller y is higher on the page. No frame is drawn between the three lookups, so the
  // positions come from the same frame.
  EXPECT_LT(arabic.min.y, hebrew.min.y);
  EXPECT_LT(hebrew.min.y, german.min.y);
  // Loading: only the message.
  g.caption_state = 2;
  ui.frames(2, draw);
  EXPECT_NE(ui.find("Untertitel werden geladen \xE2\x80\xA6", WidgetRole::Label), nullptr);
  // The same lookup found this label in the state before, so its absence shows that the caption
  // lines are really gone.
  EXPECT_EQ(ui.find("ar", WidgetRole::Label), nullptr);
  // Incomplete output warns once.
  g.caption_state = 3;
  ui.frames(2, draw);
  // Counting the records catches a warning repeated for each caption, which a plain find would let
  // through.
  EXPECT_EQ(ui.find_all("Ausgabe unvollst\xC3\xA4ndig \xC2\xB7 Der Text kann noch nicht ausgesprochene Teile "
                        "enthalten.").size(),
            1u);
}

TEST(ComponentGallery, ConfirmationEndsEitherWayWithItsMessage) {
  struct Case {
    const char* button;
    const char* status;
  };
  const Case cases[] = {{"Weiter bearbeiten", "Vorschau \xC2\xB7 Eingaben bleiben erhalten."},
                        {"Verwerfen", "Vorschau \xC2\xB7 \xC3\x84nderungen verworfen."}};
  // Each ending gets its own harness and state, so neither an open question nor a status text
  // carries over from the round before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    UiHarness ui(tall_display());
    ComponentGallery g = sample_gallery_state();
    const auto draw = [&] { component_gallery_page(g); };
    ui.frames(2, draw);
    ui.click("\xC3\x84nderungen verwerfen \xE2\x80\xA6", draw);
    EXPECT_TRUE(g.confirm_open);
    // The click only sets the flag for certain; these frames draw the question so that its buttons
    // can be found.
    ui.frames(2, draw);
    ui.click(c.button, draw, WidgetRole::Button);
    EXPECT_FALSE(g.confirm_open);
    EXPECT_EQ(g.status_line, c.status);
  }
}

// Saving and reloading both take two clicks: the first opens a question, the second answers it.
// Only saving writes to the status line.
TEST(ComponentGallery, LimitEditorSaveShowsTheLimitAndReloadGoesBackTo6000) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  const auto settle = [&] { ui.frames(3, draw); };
  settle();
  ui.click("Kontextgrenze \xC3\xB6" "ffnen \xE2\x80\xA6", draw, WidgetRole::Button);
  settle();
  ASSERT_TRUE(g.limit_editor.has_value());
  EXPECT_EQ(g.limit_editor->text, "6000");
  // The text is put straight into the editor state, not typed. The frames after it let the page
  // draw with the new value before saving.
  g.limit_editor->text = "1200";
  settle();
  ui.click("Speichern", draw, WidgetRole::Button);
  // The confirmation's button has the same name as the editor's. Without these frames the next
  // click could land on the editor's button again.
  settle();
  ui.click("Speichern", draw, WidgetRole::Button);  // the confirmation's
  EXPECT_FALSE(g.limit_editor.has_value());
  EXPECT_EQ(g.status_line, "Kontextgrenze 1200 gew\xC3\xA4hlt \xC2\xB7 keine Serveraktion");

  ui.click("Kontextgrenze \xC3\xB6" "ffnen \xE2\x80\xA6", draw, WidgetRole::Button);
  settle();
  // 7000 differs from both the saved 1200 and the initial 6000, so finding 6000 afterwards proves
  // that the reload replaced the draft.
  g.limit_editor->text = "7000";
  settle();
  ui.click("Serverstand laden \xE2\x80\xA6", draw, WidgetRole::Button);
  settle();
  ui.click("Serverstand laden", draw, WidgetRole::Button);
  settle();
  ASSERT_TRUE(g.limit_editor.has_value());
  // The whole editor is compared with a new one, so a leftover draft or open question fails as
  // well as a wrong number.
  EXPECT_EQ(*g.limit_editor, new_glossary_limit_editor(6000));
  EXPECT_EQ(g.status_line, "Kontextgrenze 1200 gew\xC3\xA4hlt \xC2\xB7 keine Serveraktion");
}

TEST(ComponentGallery, GlossaryImportGetsTheSampleFileWithoutAFileDialog) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  const auto settle = [&] { ui.frames(3, draw); };
  settle();
  // The section shows the body with the source language fixed.
  EXPECT_FALSE(ui.get("Sprachkennung, z. B. de", WidgetRole::TextField).enabled);
  EXPECT_NE(ui.find("Gemeinde", WidgetRole::Label), nullptr);
  ui.click("Text importieren \xE2\x80\xA6", draw, WidgetRole::Button);
  settle();
  ui.click("Datei ausw\xC3\xA4hlen \xE2\x80\xA6", draw, WidgetRole::Button);
  ASSERT_TRUE(g.glossary_editor.import.has_value());
  // This reference points into the optional and is valid only while the import is open. Taking the
  // import into the draft empties it, so nothing below that click may use the reference.
  const ImportState& import = *g.glossary_editor.import;
  EXPECT_EQ(import.file_name, "Begriffe-Beispiel.tsv");
  EXPECT_EQ(import.text, "Friede\t\xD0\x9C\xD0\xB8\xD1\x80");
  // Bytes again: "Friede" is 6, the tab is 1 and the three Cyrillic letters are 2 each, which
  // makes 13.
  EXPECT_EQ(import.text.size(), 13u);
  EXPECT_FALSE(import.waiting_for_file);
  // The page answers the request within the same click, so neither the request nor the waiting
  // flag is left standing.
  EXPECT_FALSE(g.glossary_editor.file_pick_requested);
  EXPECT_EQ(g.status_line, "Dateibeispiel \xC2\xB7 keine Dateiauswahl und keine Serveraktion");
  settle();
  EXPECT_NE(ui.find("Datei: Begriffe-Beispiel.tsv"), nullptr);
  // The sample checks and goes into the draft.
  ui.click("Import pr\xC3\xBC" "fen", draw, WidgetRole::Button);
  settle();
  ui.click("In Entwurf \xC3\xBC" "bernehmen", draw, WidgetRole::Button);
  EXPECT_FALSE(g.glossary_editor.import.has_value());
  // The sample entry "Gemeinde" plus the imported "Friede".
  EXPECT_EQ(g.glossary_editor.entries.size(), 2u);
}

TEST(ComponentGallery, InformationAndMediaEditorsWorkOnTheSampleConfigUnderTheirTabs) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  const auto settle = [&] { ui.frames(3, draw); };
  settle();
  EXPECT_NE(ui.find("Kontaktangaben anzeigen"), nullptr) << ui.describe_records();

  ui.click("Hinweisvorlagen", draw, WidgetRole::Button);
  EXPECT_EQ(g.information_editor.tab, 1);
  settle();
  ui.click("+ Vorlage", draw, WidgetRole::Button);
  settle();
  // The removal below needs exactly this one template to act on.
  ASSERT_EQ(g.sample_config.notice_templates.size(), 1u);
  // The removal question is the page's dialog.
  ui.click("Vorlage entfernen \xE2\x80\xA6", draw, WidgetRole::Button);
  settle();
  ui.click("Entfernen", draw, WidgetRole::Button);
  settle();
  EXPECT_TRUE(g.sample_config.notice_templates.empty());

  ui.click("+ Videoquelle", draw, WidgetRole::Button);
  EXPECT_EQ(g.sample_config.video_sources.size(), 1u);
  ui.click("Netzwerkeing\xC3\xA4nge", draw, WidgetRole::Button);
  // This tab is a bool, unlike the numbered tab of the information editor: true is the network
  // side.
  EXPECT_TRUE(g.media_editor.tab);
  settle();
  EXPECT_EQ(ui.find("+ Videoquelle", WidgetRole::Button), nullptr);
  // Edits to the sample config show in the config itself and leave no message.
  EXPECT_TRUE(g.status_line.empty());
}

TEST(ComponentGallery, SetupCodeSampleOpensAndCloses) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  const auto draw = [&] { component_gallery_page(g); };
  ui.frames(2, draw);
  ui.click("Code-Beispiel anzeigen", draw);
  EXPECT_TRUE(g.one_time_code_open);
  ui.frames(2, draw);
  EXPECT_NE(ui.find("Synthetische Vorschau"), nullptr) << ui.describe_records();
  ui.click("Schlie\xC3\x9F" "en", draw, WidgetRole::Button);
  EXPECT_FALSE(g.one_time_code_open);
  EXPECT_TRUE(g.status_line.empty());
}

TEST(ComponentGallery, NarrowPageKeepsEveryWidgetInsideItsWidth) {
  UiHarness ui(tall_display());
  ComponentGallery g = sample_gallery_state();
  g.content_width = kGalleryNarrowWidth;
  const auto draw = [&] { component_gallery_page(g); };
  ui.frames(3, draw);
  // The left edge of a section heading serves as the left edge of the page's content.
  const float left = ui.get("TeamView und OneTimeCode", WidgetRole::Label).min.x;
  for (const WidgetInfo& record : ui.records()) {
    // Text wraps or is cut by its own rules; list rows are clipped by their own scroll area.
    if (record.role == WidgetRole::Label || record.role == WidgetRole::Selectable) continue;
    // Only the right edge is checked, with one unit of tolerance. If the content starts at 20 and
    // the converted width is 360, a widget may reach 381.
    EXPECT_LE(record.max.x, left + mirelo::pt(kGalleryNarrowWidth) + 1.0F) << record.name;
  }
}

}  // namespace
}  // namespace quarn::ui
