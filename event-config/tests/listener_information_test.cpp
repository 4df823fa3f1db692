/*
 * Checks how localized texts, notice templates, contact details, pipeline selections and AI
 * catalogs are read from and written to JSON. Tables of input and expected outcome go through
 * expect_cases, which reads the text as the given type and compares the error message by its
 * beginning. Separate assertions compare the exact output of the direct writers, which keep field
 * order, with that of the value conversions, whose keys come out sorted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/event_config/listener_information.hpp"
#include "quarn/event_config/pipeline_selection.hpp"

namespace json = quarn::core::json;
using namespace quarn::event_config;

namespace {

template <class T>
std::string outcome(std::string_view text) {
  // Any type that json::read supports can be tested this way; the parsed value is dropped and
  // success is reduced to the word ok.
  auto r = json::read<T>(text);
  return r ? "ok" : r.error().message;
}

bool matches(const std::string& got, const std::string& expected) {
  // Success has to match exactly, while a refusal may continue after the expected text, so rows
  // can leave out the tail of a message.
  return expected == "ok" ? got == "ok" : got.starts_with(expected);
}

struct Case {
  // JSON input handed to the reader.
  std::string text;
  // Either ok or the leading part of the error message.
  std::string expected;
};

template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string got = outcome<T>(c.text);
    // Printing input and actual message identifies the failing row, since the rows share this one
    // assertion.
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }
}

}  // namespace

TEST(LocalizedTextJson, TranslationsAreAnOrderedMap) {
  auto t = read_localized_text(R"({"primary":"Willkommen"})");
  // Stops the test on a failed read, because the lines below dereference the result.
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->translations.empty());
  std::string text;
  write_localized_text(text, *t);
  // Translations missing from the input are still written, as an empty object.
  EXPECT_EQ(text, R"({"primary":"Willkommen","translations":{}})");

  // Keys arrive as fr, de, en, en; the output below has de, en, fr, so order follows the key and
  // not the input.
  auto three = read_localized_text(R"({"primary":"p","translations":{"fr":"c","de":"a","en":"b","en":"z"}})");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->translations.at("en"), "z");  // the later value replaces the earlier
  // Writers append to the string they are given, so it must be emptied before reuse.
  text.clear();
  write_localized_text(text, *three);
  EXPECT_EQ(text, R"({"primary":"p","translations":{"de":"a","en":"z","fr":"c"}})");
  // Both routes agree here because primary sorts before translations, which is also the field
  // order.
  EXPECT_EQ(json::to_text(localized_text_to_value(*three)), text);

  // Omitting translations is allowed but null is not. In the array form one element is enough,
  // since the second has a default, while an empty array lacks the required primary.
  expect_cases<LocalizedText>({
      {R"({"primary":"p","translations":null})", "invalid type: null, expected a map"},
      {R"({"primary":"p","translations":{"en":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"primary":"p","translations":{"en":null}})", "invalid type: null, expected a string"},
      {R"({"translations":{}})", "missing field `primary`"},
      {R"(["p"])", "ok"},
      {R"(["p",{"en":"e"}])", "ok"},
      {R"([])", "invalid length 0, expected struct LocalizedText with 2 elements"},
  });
}

TEST(NoticeTemplateJson, Forms) {
  // Both fields are required, so unlike LocalizedText a one-element array is refused. The nested
  // text may itself use the array form.
  expect_cases<NoticeTemplate>({
      {R"({"label":"a","text":{"primary":"p"}})", "ok"},
      {R"({"label":"a"})", "missing field `text`"},
      {R"({"id":1,"label":"a","text":{"primary":"p"}})", "unknown field `id`, expected `label` or `text`"},
      {R"({"label":"a","text":"p"})", "invalid type: string \"p\", expected struct LocalizedText"},
      {R"(["a",["p"]])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct NoticeTemplate with 2 elements"},
  });
  NoticeTemplate n{"Pause", {"p", {{"en", "e"}}}};
  std::string text;
  write_notice_template(text, n);
  EXPECT_EQ(text, R"({"label":"Pause","text":{"primary":"p","translations":{"en":"e"}}})");
  // label sorts before text, so the sorted value form equals the direct output.
  EXPECT_EQ(json::to_text(notice_template_to_value(n)), text);
}

TEST(ContactDetailsJson, EveryPartWrittenAsNullWhenNone) {
  auto phone_only = read_contact_details(R"({"phone":"+49 1"})");
  ASSERT_TRUE(phone_only);
  std::string text;
  write_contact_details(text, *phone_only);
  EXPECT_EQ(text, R"({"text":null,"phone":"+49 1","email":null,"website":null})");
  // Sorting moves email to the front, so this expected text differs from the writer's field order
  // above.
  EXPECT_EQ(json::to_text(contact_details_to_value(*phone_only)),
            R"({"email":null,"phone":"+49 1","text":null,"website":null})");

  auto empty = read_contact_details("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ContactDetails{});
  // Two layers are involved: value() unwraps the successful read, and the optional inside it is
  // empty for null.
  EXPECT_EQ(read_optional_contact_details("null").value(), std::nullopt);

  // An object may omit any part, as {} showed, but the array form needs four entries, with null
  // for absent ones.
  expect_cases<ContactDetails>({
      {R"({"fax":"1"})", "unknown field `fax`, expected one of `text`, `phone`, `email`, `website`"},
      {R"({"phone":1})", "invalid type: integer `1`, expected a string"},
      {R"([null,"1",null,null])", "ok"},
      {R"([null,"1",null])", "invalid length 3, expected struct ContactDetails with 4 elements"},
  });
}

TEST(PipelineSelectionJson, Forms) {
  auto object = read_pipeline_selection(R"({"stt":"a","translation":"b","tts":"c"})");
  auto array = read_pipeline_selection(R"(["a","b","c"])");
  ASSERT_TRUE(object && array);
  // Array positions follow the order stt, translation, tts.
  EXPECT_EQ(*object, *array);
  std::string text;
  write_pipeline_selection(text, *object);
  EXPECT_EQ(text, R"({"stt":"a","translation":"b","tts":"c"})");
  EXPECT_EQ(json::to_text(pipeline_selection_to_value(*object)), text);
  EXPECT_EQ(read_optional_pipeline_selection("null").value(), std::nullopt);
  // A repeated field is refused even when both values are equal, in contrast to repeated keys in
  // the translations map, where the later one wins.
  expect_cases<PipelineSelection>({
      {R"({"stt":"a","translation":"b"})", "missing field `tts`"},
      {R"({"stt":"a","translation":"b","tts":"c","voice":"d"})",
       "unknown field `voice`, expected one of `stt`, `translation`, `tts`"},
      {R"(["a","b"])", "invalid length 2, expected struct PipelineSelection with 3 elements"},
      {R"({"stt":"a","stt":"a","translation":"b","tts":"c"})", "duplicate field `stt`"},
  });
}

TEST(AiCatalogJson, KeysRecognised) {
  // Shared by the catalog row and the AdapterModel row below, so both read the same model text.
  const std::string model =
      R"({"id":"m","label":"M","adapter":"a","model":"x","languages":["de"],"available":true})";
  // The default row names model m for translation and tts although those lists are empty, and
  // still reads: references are not resolved at this stage.
  expect_cases<AiCatalog>({
      {R"({"stt":[],"translation":[],"tts":[]})", "ok"},
      {R"({"stt":[)" + model + R"(],"translation":[],"tts":[],"default":{"stt":"m","translation":"m","tts":"m"}})",
       "ok"},
      {R"({"stt":[],"translation":[],"tts":[],"models":[]})",
       "unknown field `models`, expected one of `stt`, `translation`, `tts`, `default`"},
      {R"({"stt":[],"translation":[]})", "missing field `tts`"},
  });
  // The second row also lacks several fields, yet the unknown one is reported, as it is met before
  // the end of the object.
  expect_cases<AdapterModel>({
      {model, "ok"},
      {R"({"id":"m","name":"M"})",
       "unknown field `name`, expected one of `id`, `label`, `adapter`, `model`, `languages`, `available`"},
  });
  auto catalog = read_ai_catalog(R"({"stt":[],"translation":[],"tts":[],"default":null})");
  ASSERT_TRUE(catalog);
  // An explicit null leaves the default pipeline unset, just as the accepted row without the key
  // is allowed.
  EXPECT_FALSE(catalog->default_pipeline);
  auto voices = read_voice_catalog(R"({"voices":{"tts-b":[{"id":"v","label":"V","language":"de"}],"tts-a":[]}})");
  ASSERT_TRUE(voices) << voices.error().to_string();
  // The input lists tts-b first; the map orders its keys, so tts-a comes first.
  EXPECT_EQ(voices->voices.begin()->first, "tts-a");
  EXPECT_TRUE(matches(outcome<VoiceChoice>(R"({"id":"v","label":"V"})"), "missing field `language`"));
}
