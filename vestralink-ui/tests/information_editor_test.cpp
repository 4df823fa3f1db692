// The listener information editor: its rules as tables, the removal question and the
// template section in the headless harness.

#include "quarn/ui/information/information_editor.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <string>

#include "quarn/event_config/notice_checks.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::ui {
namespace {

using event_config::ContactDetails;
using event_config::EventConfig;
using event_config::LocalizedText;
using event_config::NoticeTemplate;
using test_support::UiHarness;

// The default text passes the text check, so a case that varies the label can fail only for its
// label.
NoticeTemplate notice(std::string label, std::string text = "Hinweis") {
  return NoticeTemplate{std::move(label), LocalizedText{std::move(text), {}}};
}

// The labels carry the original index, from "Vorlage 0" up, which shows after a removal which
// entry is left.
EventConfig with_templates(std::size_t n) {
  EventConfig config;
  for (std::size_t i = 0; i < n; ++i) config.notice_templates.push_back(notice("Vorlage " + std::to_string(i)));
  return config;
}

// The check's messages are compared in full, so rewording one of them means changing it here as
// well.
constexpr std::string_view kLabelProblem =
    "Hinweisvorlagen: Bitte eine kurze Bezeichnung ohne Zeilenumbrüche oder Steuerzeichen eingeben.";
constexpr std::string_view kTextProblem =
    "Hinweistexte benötigen 1 bis 200 Zeichen je Sprachfassung (DE, EN, RU, UK).";

TEST(InformationEditor, TemplateCheckTakesLabelsFirstThenTheListenerInformation) {
  std::string umlauts;
  // These are only 101 characters but more than 200 bytes. They are refused while 200 ASCII
  // letters pass, so the label limit counts bytes.
  for (int i = 0; i < 101; ++i) umlauts += "ä";  // 202 bytes
  struct Case {
    std::string name;
    NoticeTemplate entry;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"blanks only", notice("   "), kLabelProblem},
      {"line break", notice("Pause\nJetzt"), kLabelProblem},
      {"tab", notice("Pause\tJetzt"), kLabelProblem},
      {"101 umlauts", notice(umlauts), kLabelProblem},
      {"200 ASCII letters", notice(std::string(200, 'a')), std::nullopt},
      {"empty text", notice("Pause", ""), kTextProblem},
  };
  for (const Case& c : cases) {
    EventConfig config;
    config.notice_templates = {c.entry};
    const std::optional<std::string> problem = notice_template_problem(config);
    // The view points into `problem`, which lives until the end of this loop pass. No problem maps
    // to nullopt, so success and failure go through the same comparison.
    EXPECT_EQ(problem ? std::optional<std::string_view>(*problem) : std::nullopt, c.problem) << c.name;
  }
  // A contact problem shows under the templates too.
  EventConfig config = with_templates(1);
  // This is a contact that is present but has nothing in it, which is not the same as having no
  // contact. The check refuses the first and accepts the second, as the cases above show.
  config.listener_contact = ContactDetails{};
  EXPECT_EQ(notice_template_problem(config), std::string("Leere Kontaktangaben bitte entfernen."));
}

TEST(InformationEditor, StashesBringSwitchedOffPartsBack) {
  InformationEditor editor;
  std::optional<ContactDetails> contact = ContactDetails{LocalizedText{"Hilfe", {}}, "+49 1", "a@b.de", "https://x.de"};
  const ContactDetails before = *contact;
  // Switching off empties the optional in the configuration. The details survive only in the
  // editor, so the same editor has to be passed in to get them back.
  set_contact_shown(editor, contact, false);
  EXPECT_FALSE(contact);
  set_contact_shown(editor, contact, true);
  EXPECT_EQ(contact, before);
  // The help text is hidden separately from the contact as a whole: the contact stays present and
  // only its text goes.
  set_help_text_shown(editor, *contact, false);
  EXPECT_FALSE(contact->text);
  set_help_text_shown(editor, *contact, true);
  EXPECT_EQ(contact->text, before.text);
  // Without a stash, switching on gives an empty block, which the contact check refuses.
  InformationEditor fresh;
  std::optional<ContactDetails> none;
  set_contact_shown(fresh, none, true);
  // The comparison holds only if the optional has a value and that value equals a default-made
  // contact; a still absent contact would fail it.
  EXPECT_EQ(none, ContactDetails{});
}

TEST(InformationEditor, LanguageVersionsComeBackAndANewOneStartsEmpty) {
  LocalizedTextEditor versions;
  LocalizedText text{"Hallo", {{"en", "Hello"}}};
  set_text_version(versions, text, "en", false);
  EXPECT_FALSE(text.translations.contains("en"));
  set_text_version(versions, text, "en", true);
  EXPECT_EQ(text.translations.at("en"), "Hello");
  set_text_version(versions, text, "ru", true);
  // Russian was never switched off, so there is nothing to bring back. The entry exists with an
  // empty string, unlike a language that is absent from the map.
  EXPECT_EQ(text.translations.at("ru"), "");
  EventConfig config;
  config.notice_templates = {NoticeTemplate{"Pause", text}};
  // The German and English texts are within 1 to 200 characters, so the refusal comes from the new
  // Russian version: an added language must be filled in before the check passes.
  EXPECT_EQ(notice_template_problem(config), std::string(kTextProblem));
}

TEST(InformationEditor, AddingStopsAtTwentyAndRemovingMovesHiddenVersionsUp) {
  InformationEditor editor;
  // Nineteen leaves room for exactly one more. The first call brings the list to 20 and selects
  // index 19; the second returns false and leaves the size alone.
  EventConfig config = with_templates(19);
  EXPECT_TRUE(add_notice_template(editor, config));
  EXPECT_EQ(editor.selected, 19U);
  EXPECT_EQ(config.notice_templates.back().label, kNewTemplateLabel);
  EXPECT_FALSE(add_notice_template(editor, config));
  EXPECT_EQ(config.notice_templates.size(), 20U);

  EventConfig three = with_templates(3);
  // Hidden versions are keyed by the template's index, not stored in the template. Each gets a
  // text naming its first owner, so a wrong shift shows up.
  for (std::size_t i = 0; i < 3; ++i) editor.template_versions[i].hidden["en"] = "T" + std::to_string(i);
  const std::uint64_t revision = editor.revision;
  // Removing index 1 drops T1 and moves T2 from key 2 to key 1. Key 2 has to disappear, or a
  // template added there later would inherit another one's hidden text.
  remove_notice_template(editor, three, 1);
  ASSERT_EQ(three.notice_templates.size(), 2U);
  EXPECT_EQ(three.notice_templates[1].label, "Vorlage 2");
  EXPECT_EQ(editor.template_versions.at(0).hidden.at("en"), "T0");
  EXPECT_EQ(editor.template_versions.at(1).hidden.at("en"), "T2");
  EXPECT_FALSE(editor.template_versions.contains(2));
  EXPECT_EQ(editor.revision, revision + 1);
  remove_notice_template(editor, three, 1);
  EXPECT_EQ(editor.selected, 0U) << "the last one removed selects the new last";
  remove_notice_template(editor, three, 0);
  // With the list empty, `selected` still reads 0 although no entry has that index, so code that
  // uses it must check for an empty list first.
  EXPECT_EQ(editor.selected, 0U);
  EXPECT_TRUE(three.notice_templates.empty());
}

TEST(InformationEditor, OptionalContactPartsAreAbsentWhenEmptyAndKeptAsTyped) {
  std::optional<std::string> phone = "+49 1";
  // An empty field means absent, so the optional is reset instead of holding an empty string.
  // Other input is stored with its blanks, and refusing it is left to the contact check.
  write_back_optional(phone, "");
  EXPECT_FALSE(phone);
  write_back_optional(phone, " +49 2 ");
  EXPECT_EQ(phone, " +49 2 ");
  ContactDetails contact;
  contact.phone = phone;
  EXPECT_TRUE(event_config::validate_contact_details(contact).has_value()) << "the blanks are refused by the check";
}

// Draws the template picker and the removal question over one shared editor and configuration,
// which the tests change between frames. The harness opens no window of its own because `draw`
// begins one.
struct RemovalFixture {
  UiHarness ui{test_support::UiHarnessOptions{.window = false}};
  InformationEditor editor;
  EventConfig config = with_templates(3);

  UiHarness::Draw draw() {
    // The closure holds a pointer to the fixture, so the fixture must stay in place and outlive
    // each closure made here.
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 900));
      ImGui::Begin("information", nullptr, ImGuiWindowFlags_NoDecoration);
      notice_template_picker("Hinweisvorlagen", config, editor);
      ImGui::End();
      // Drawn after the picker and outside its window, so a removal requested by the picker in
      // this frame is already pending when the question is reached.
      confirm_remove_information_template(editor, config, true);
    };
  }
};

TEST(InformationEditor, RemovalAsksFirstAndIsDroppedWhenTheTemplateChanged) {
  {
    RemovalFixture f;
    f.editor.selected = 2;
    f.ui.frames(2, f.draw());
    f.ui.click("Vorlage entfernen …", f.draw(), WidgetRole::Button);
    ASSERT_TRUE(f.editor.pending_removal);
    f.ui.frames(2, f.draw());
    EXPECT_EQ(f.config.notice_templates.size(), 3U) << "nothing goes before the answer";
    f.ui.click("Entfernen", f.draw(), WidgetRole::Button);
    f.ui.frames(1, f.draw());
    EXPECT_EQ(f.config.notice_templates.size(), 2U) << f.ui.describe_records();
    // The selected entry 2 was the last of three. With it gone the selection falls back to the new
    // last one, index 1.
    EXPECT_EQ(f.editor.selected, 1U);
  }
  {
    RemovalFixture f;
    f.ui.frames(2, f.draw());
    f.ui.click("Vorlage entfernen …", f.draw(), WidgetRole::Button);
    ASSERT_TRUE(f.editor.pending_removal);
    // The rename happens while the question is pending. Index 0 is still valid, but it no longer
    // holds the template the question was asked about, so the request must lapse instead of
    // removing it.
    f.config.notice_templates[0].label = "Umbenannt";
    f.ui.frames(2, f.draw());
    EXPECT_FALSE(f.editor.pending_removal);
    EXPECT_EQ(f.ui.find("Entfernen", WidgetRole::Button), nullptr) << "no question for a changed template";
    EXPECT_EQ(f.config.notice_templates.size(), 3U);
  }
}

TEST(InformationEditor, WithoutTemplatesTheSectionOffersOnlyTheAddButton) {
  RemovalFixture f;
  f.config.notice_templates.clear();
  f.ui.frames(2, f.draw());
  EXPECT_EQ(f.ui.find("Hinweisvorlage bearbeiten", WidgetRole::ComboBox), nullptr);
  EXPECT_EQ(f.ui.find("Vorlage entfernen …", WidgetRole::Button), nullptr) << f.ui.describe_records();
  f.ui.click("+ Vorlage", f.draw(), WidgetRole::Button);
  EXPECT_EQ(f.config.notice_templates.size(), 1U);
}

}  // namespace
}  // namespace quarn::ui
