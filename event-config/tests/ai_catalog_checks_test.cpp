/*
 * Tests the checks on the model catalogue, on a pipeline selection against that catalogue, and on
 * the voice catalogue. Most cases are table rows: a row edits a fresh copy of one valid catalogue,
 * and the loop compares the returned message with the expected one, where nullopt means accepted.
 * Several rows plant two errors at once to pin the order of the checks, since only the first
 * message is returned. The message texts are spelled out here, so changing one in the library
 * breaks these tests.
 */
#include "quarn/event_config/ai_catalog_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::event_config {
namespace {

constexpr std::string_view kLabel = "Label must contain 1–200 characters without control characters";
constexpr std::string_view kIdentifier = "Invalid model adapter identifier";
constexpr std::string_view kUnavailable = "Configured model is unavailable";
constexpr std::string_view kListener = "Model does not support listener language";

// Derives label, adapter and model name from the id, so an invalid id such as "Vosk" also makes
// the adapter "adapter-Vosk" invalid. The languages are empty by default, which means no
// restriction.
AdapterModel model(std::string id, std::vector<std::string> languages = {}, bool available = true) {
  return AdapterModel{id, "Modell " + id, "adapter-" + id, id + "-v1", std::move(languages), available};
}

// Ids run m0, m1 and so on, valid and distinct, so only the number of models can be at fault.
std::vector<AdapterModel> models(std::size_t count) {
  std::vector<AdapterModel> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(model("m" + std::to_string(i)));
  return out;
}

// The languages differ on purpose of the rows below: "de" is missing from translation, "fr" is
// missing from stt, and translation spells "EN" in capitals to exercise matching without regard to
// case. The catalogue must stay valid, because the rows expect their own edit to be the only cause
// of a failure.
AiCatalog catalog() {
  AiCatalog c;
  c.stt = {model("whisper", {"de", "en"})};
  c.translation = {model("deepl", {"EN", "fr"})};
  c.tts = {model("piper", {"en", "fr", "de"})};
  c.default_pipeline = PipelineSelection{"whisper", "deepl", "piper"};
  return c;
}

TEST(ValidateAiCatalog, Rules) {
  struct Case {
    std::string name;
    std::function<void(AiCatalog&)> change;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](AiCatalog&) {}, std::nullopt},
      {"empty lists no default", [](AiCatalog& c) { c = AiCatalog{}; }, std::nullopt},
      {"32 models", [](AiCatalog& c) { c.stt = models(32); c.default_pipeline.reset(); }, std::nullopt},
      {"33 stt models", [](AiCatalog& c) { c.stt = models(33); }, "Too many model adapters"},
      {"33 tts models", [](AiCatalog& c) { c.tts = models(33); }, "Too many model adapters"},
      {"id upper case", [](AiCatalog& c) { c.stt[0].id = "Whisper"; }, kIdentifier},
      {"id leading underscore", [](AiCatalog& c) { c.stt[0].id = "_w"; }, kIdentifier},
      {"id leading hyphen", [](AiCatalog& c) { c.stt[0].id = "-w"; }, kIdentifier},
      {"id empty", [](AiCatalog& c) { c.stt[0].id = ""; }, kIdentifier},
      {"id 65 bytes", [](AiCatalog& c) { c.stt[0].id = std::string(65, 'a'); }, kIdentifier},
      {"adapter invalid", [](AiCatalog& c) { c.translation[0].adapter = "Deep L"; }, kIdentifier},
      {"label invalid", [](AiCatalog& c) { c.tts[0].label = " "; }, kLabel},
      {"model name invalid", [](AiCatalog& c) { c.tts[0].model = "a\nb"; }, kLabel},
      {"model name with capitals and dots", [](AiCatalog& c) { c.tts[0].model = "Piper 1.2"; }, std::nullopt},
      {"id twice in stt",
       [](AiCatalog& c) { c.stt.push_back(model("whisper")); }, "Invalid model catalogue"},
      {"same id in two lists", [](AiCatalog& c) { c.translation.push_back(model("whisper")); }, std::nullopt},
      {"33 languages",
       [](AiCatalog& c) { c.stt[0].languages = std::vector<std::string>(33, "de"); }, "Invalid model catalogue"},
      {"bad language", [](AiCatalog& c) { c.stt[0].languages = {"de", "d1"}; }, "Invalid language tag"},
      {"default names unavailable model", [](AiCatalog& c) { c.tts[0].available = false; }, kUnavailable},
      {"default names unknown model", [](AiCatalog& c) { c.default_pipeline->stt = "vosk"; }, kUnavailable},
      {"default with bad identifier", [](AiCatalog& c) { c.default_pipeline->translation = "DeepL"; }, kIdentifier},
      // Each list is checked completely before the next one.
      {"error in last stt model before translation count",
       [](AiCatalog& c) {
         // The bad id sits in the last stt entry while translation is too long, so counting all
         // lists up front would give "Too many model adapters" instead.
         c.stt.push_back(model("Vosk"));
         c.translation = models(33);
       },
       kIdentifier},
      {"translation error before tts count",
       [](AiCatalog& c) {
         // A one-letter tag is too short, and this late check of the translation list must still
         // come before the size of the tts list.
         c.translation[0].languages = {"x"};
         c.tts = models(33);
       },
       "Invalid language tag"},
      {"identifier before label",
       [](AiCatalog& c) {
         // Both fields are emptied on the same model; the adapter error must win over the label
         // error.
         c.stt[0].label = "";
         c.stt[0].adapter = "";
       },
       kIdentifier},
      {"duplicate before languages",
       [](AiCatalog& c) {
         // The copy repeats the id and carries 40 malformed one-letter tags, so the catalogue
         // message has to win over "Invalid language tag".
         c.stt.push_back(model("whisper", std::vector<std::string>(40, "x")));
       },
       "Invalid model catalogue"},
      {"lists before default",
       [](AiCatalog& c) {
         // The unknown default alone would give kUnavailable, but the bad label in the last list
         // is reported first.
         c.default_pipeline->stt = "vosk";
         c.tts[0].label = "";
       },
       kLabel},
  };
  for (const Case& c : cases) {
    // Each row edits its own copy, so no change leaks into the next row.
    AiCatalog value = catalog();
    c.change(value);
    EXPECT_EQ(validate_ai_catalog(value), c.expected) << c.name;
  }
}

// The selection is checked for identifiers first, then translation and tts are matched with the
// listener language. Without a listener language the language rules are skipped, but availability
// still counts for every stage.
TEST(CheckPipelineSelection, Rules) {
  struct Case {
    std::string name;
    std::function<void(AiCatalog&)> change;
    PipelineSelection selection;
    std::optional<std::string_view> listener;
    std::optional<std::string_view> expected;
  };
  const PipelineSelection standard{"whisper", "deepl", "piper"};
  const auto none = [](AiCatalog&) {};
  const std::vector<Case> cases = {
      {"valid without listener", none, standard, std::nullopt, std::nullopt},
      {"valid listener en", none, standard, "en", std::nullopt},
      {"DE in catalogue accepts de",
       [](AiCatalog& c) { c.translation[0].languages = {"DE"}; }, standard, "de", std::nullopt},
      {"listener EN matches en", none, standard, "EN", std::nullopt},
      {"bad identifier", none, {"whisper", "deepl", "Piper"}, std::nullopt, kIdentifier},
      {"unknown stt", none, {"vosk", "deepl", "piper"}, std::nullopt, kUnavailable},
      {"unavailable translation", [](AiCatalog& c) { c.translation[0].available = false; }, standard, std::nullopt,
       kUnavailable},
      {"tts unavailable without listener", [](AiCatalog& c) { c.tts[0].available = false; }, standard, std::nullopt,
       kUnavailable},
      {"available duplicate after unavailable one",
       [](AiCatalog& c) {
         // The lookup must not stop at the first "piper", which is unavailable, but go on to the
         // usable second one. The repeated id is not itself an error in this check.
         c.tts[0].available = false;
         c.tts.push_back(model("piper"));
       },
       standard, "en", std::nullopt},
      {"translation lacks listener language", none, standard, "de", kListener},
      {"tts lacks listener language", [](AiCatalog& c) { c.translation[0].languages = {}; }, standard, "ru",
       kListener},
      {"translation language before tts availability",
       [](AiCatalog& c) { c.tts[0].available = false; }, standard, "de", kListener},
      {"empty languages support all",
       [](AiCatalog& c) {
         // An empty language list accepts any listener language, so "uk" passes although no model
         // names it.
         c.translation[0].languages = {};
         c.tts[0].languages = {};
       },
       standard, "uk", std::nullopt},
      {"stt languages not checked", none, standard, "fr", std::nullopt},
  };
  for (const Case& c : cases) {
    AiCatalog value = catalog();
    c.change(value);
    EXPECT_EQ(check_pipeline_selection(value, c.selection, c.listener), c.expected) << c.name;
  }
}

TEST(CheckPipelineSourceLanguage, Rules) {
  const PipelineSelection standard{"whisper", "deepl", "piper"};
  const AiCatalog value = catalog();
  EXPECT_EQ(check_pipeline_source_language(value, standard, "de"), std::nullopt);
  EXPECT_EQ(check_pipeline_source_language(value, standard, "EN"), std::nullopt);
  // Translation and tts both offer "fr", so the failure can only come from whisper, which lists
  // "de" and "en".
  EXPECT_EQ(check_pipeline_source_language(value, standard, "fr"),
            std::optional<std::string_view>("Model does not support source language"));
  // The selection is checked first, without a listener language.
  EXPECT_EQ(check_pipeline_source_language(value, {"whisper", "deepl", "vosk"}, "fr"),
            std::optional<std::string_view>(kUnavailable));
  AiCatalog all = value;
  // With the stt list emptied the same "fr" is accepted, as an empty list sets no limit on source
  // languages either.
  all.stt[0].languages = {};
  EXPECT_EQ(check_pipeline_source_language(all, standard, "fr"), std::nullopt);
}

// The voice catalogue maps a model identifier to its voices. A voice counts as a duplicate only
// within one model and with the same id and the same spelling of the language.
TEST(ValidateVoiceCatalog, Rules) {
  using Voices = std::map<std::string, std::vector<VoiceChoice>>;
  struct Case {
    std::string name;
    Voices voices;
    std::optional<std::string_view> expected;
  };
  const auto many_models = [](std::size_t count) {
    Voices v;
    // Each key is a valid identifier with an empty voice list, which is itself allowed, so only
    // the number of keys matters.
    for (std::size_t i = 0; i < count; ++i) v["m" + std::to_string(i)] = {};
    return v;
  };
  const auto many_voices = [](std::size_t count) {
    std::vector<VoiceChoice> out;
    // The ids are distinct, so 513 voices can fail on the count alone and not as duplicates.
    for (std::size_t i = 0; i < count; ++i) out.push_back({"v" + std::to_string(i), "Stimme", "de"});
    return out;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"same id two languages", {{"piper", {{"Anna.1", "Anna", "de"}, {"Anna.1", "Anna", "en"}}}}, std::nullopt},
      {"same voice two models", {{"piper", {{"anna", "Anna", "de"}}}, {"xtts", {{"anna", "Anna", "de"}}}},
       std::nullopt},
      {"same id and language", {{"piper", {{"anna", "Anna", "de"}, {"anna", "Anna 2", "de"}}}}, "Duplicate voice"},
      {"case differs", {{"piper", {{"anna", "Anna", "de"}, {"anna", "Anna", "DE"}}}}, std::nullopt},
      {"32 models", many_models(32), std::nullopt},
      {"33 models", many_models(33), "Too many voice models"},
      {"bad key", {{"Piper", {}}}, kIdentifier},
      {"512 voices", {{"piper", many_voices(512)}}, std::nullopt},
      {"513 voices", {{"piper", many_voices(513)}}, "Too many voices"},
      {"voice id label rule", {{"piper", {{"", "Anna", "de"}}}}, kLabel},
      {"voice label", {{"piper", {{"anna", "\t", "de"}}}}, kLabel},
      {"voice language", {{"piper", {{"anna", "Anna", "deu1"}}}}, "Invalid language tag"},
      // Keys in ascending order: "a-model" is checked before "b-model".
      {"key order", {{"b-model", {{"", "x", "de"}}}, {"a-model", {{"x", "x", "1"}}}}, "Invalid language tag"},
      {"model count before keys", [&] {
         Voices v = many_models(33);
         // Capitals sort before lower-case letters, so "Bad" is the first key visited. The count
         // of 34 must still be reported ahead of its identifier error.
         v["Bad"] = {};
         return v;
       }(),
       "Too many voice models"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_voice_catalog(c.voices), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quarn::event_config
