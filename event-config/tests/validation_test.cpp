/*
 * Checks the validation of a whole event configuration and the small rules it rests on for labels,
 * language tags and model identifiers. The configuration tests start from a valid base, break it
 * with one small function per case and compare the single message that comes back. Since
 * validation stops at the first failing rule, a case must leave everything checked earlier intact,
 * or it would see a different message. The last test uses this on purpose: it breaks two rules at
 * once and so fixes their order.
 */
#include "quarn/event_config/validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_test_support.hpp"
#include "quarn/event_config/config_edits.hpp"

namespace quarn::event_config {
namespace {

using testing::base_config;
using testing::device_source;
using testing::direct_channel;
using testing::id;
using testing::network_source;
using testing::repeat;
using testing::translation_channel;

// Sources, channels, notice templates and voices share this message, so the text alone does not
// tell which of them was refused.
constexpr std::string_view kLabel = "Label must contain 1–200 characters without control characters";

// One row for run_cases. The change works directly on the configuration it is given, and an empty
// expected value means that the result must still be valid.
struct ConfigCase {
  std::string name;
  std::function<void(EventConfig&)> change;
  std::optional<std::string_view> expected;
};

// Builds a new base configuration for each row, so no change leaks into the next one and rows can
// be added or reordered freely. The base holds one source with id 1 and one channel with id 11,
// and the indexes and id ranges used in the rows rely on that.
void run_cases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    EventConfig config = base_config();
    c.change(config);
    EXPECT_EQ(validate_event_config(config), c.expected) << c.name;
  }
}

TEST(LabelRule, CountsBytesTrimsWhiteSpaceAndRefusesControls) {
  struct Case {
    std::string label;
    bool passes;
  };
  // The limit of 200 is in bytes. A euro sign takes three, so 66 of them plus "ab" give 198 + 2 =
  // 200 and pass, while 67 give 201 and fail. White space is ignored only when deciding whether a
  // label is empty. Tab, line feed, NUL, DEL and the C1 range are refused anywhere, but a no-break
  // space between letters passes. Bytes that are not complete UTF-8 fail even when a valid
  // character comes before them.
  const std::vector<Case> cases = {
      {"Kanzel", true},
      {repeat("a", 200), true},
      {repeat("a", 201), false},
      {repeat("ä", 100), true},   // 200 bytes
      {repeat("ä", 101), false},  // 202 bytes although 101 characters
      {repeat("€", 66) + "ab", true},
      {repeat("€", 67), false},
      {"", false},
      {"   ", false},
      {"\u3000\u3000", false},  // U+3000 ideographic space
      {"\u00a0", false},  // U+00A0 no-break space
      {"\u2028", false},  // U+2028 line separator
      {" Mitte ", true},  // trimming is only for the emptiness test
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\u0085b", false},  // C1 control (also white space)
      {"a\u009fb", false},  // U+009F application program command
      {"a\u00a0b", true},  // U+00A0 no-break space
      {"a\xc3", false},       // cut inside a sequence
      {"\xff", false},        // not UTF-8
      {"\xc3\xa4\xe2\x82", false},
  };
  for (const Case& c : cases) {
    const auto result = check_label(c.label);
    if (c.passes) {
      EXPECT_EQ(result, std::nullopt) << c.label;
    } else {
      EXPECT_EQ(result, std::optional<std::string_view>(kLabel)) << c.label;
    }
  }
}

// Only length and alphabet are checked, not the structure of a tag, so "--" passes. The tag
// "a-b-c-d-e-f-g-hi" has exactly 16 characters and sits on the upper limit. Digits, underscores,
// spaces and accented letters are refused, and letter case is free.
TEST(LanguageTagRule, AcceptsTwoToSixteenAsciiLettersAndHyphens) {
  struct Case {
    std::string tag;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"de", true},         {"pt-BR", true},     {"DE", true},           {repeat("a", 16), true},
      {"a-b-c-d-e-f-g-hi", true}, {"--", true},  {"d", false},           {"", false},
      {repeat("a", 17), false},   {"pt_BR", false}, {"de1", false},      {"de ", false},
      {"dé", false},        {"zh-Hans-CN", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_language_tag(c.tag), c.passes) << c.tag;
  }
}

// The first character must be a lower-case letter or a digit. Underscore and hyphen are allowed
// only after it, and a dot is not allowed at all. The length runs from 1 to 64.
TEST(ModelIdentifierRule, LowerCaseAsciiDigitsUnderscoreHyphen) {
  struct Case {
    std::string identifier;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"whisper", true},   {"whisper-large_v3", true}, {"0model", true},  {repeat("a", 64), true},
      {repeat("a", 65), false}, {"", false},          {"_model", false}, {"-model", false},
      {"Whisper", false},  {"model.v1", false},        {"model v1", false}, {"modèle", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_model_identifier(c.identifier), c.passes) << c.identifier;
  }
}

// Each failing call spoils a different member, so leaving one of them out of the check would make
// a line fail. The message is the same for all three.
TEST(PipelineIdentifiers, ChecksAllThreeMembers) {
  const std::optional<std::string_view> invalid("Invalid model adapter identifier");
  EXPECT_EQ(check_pipeline_identifiers({"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(check_pipeline_identifiers({"A", "b", "c"}), invalid);
  EXPECT_EQ(check_pipeline_identifiers({"a", "", "c"}), invalid);
  EXPECT_EQ(check_pipeline_identifiers({"a", "b", "piper-Voice"}), invalid);
}

// A configuration without any content is valid: neither a source, a channel nor an original source
// is required.
TEST(ValidateEventConfig, EmptyBaseAndDefaultConfigurationsPass) {
  EXPECT_EQ(validate_event_config(EventConfig{}), std::nullopt);
  EXPECT_EQ(validate_event_config(base_config()), std::nullopt);
  EXPECT_EQ(validate_event_config(default_event_config()), std::nullopt);
}

TEST(ValidateEventConfig, PrerollAndListSizes) {
  // The cases for 32 and 33 entries count the one source or channel that the base already has.
  run_cases({
      {"preroll 0", [](EventConfig& c) { c.translation_preroll_seconds = 0; }, std::nullopt},
      {"preroll 10", [](EventConfig& c) { c.translation_preroll_seconds = 10; }, std::nullopt},
      {"preroll 11", [](EventConfig& c) { c.translation_preroll_seconds = 11; },
       "Translation pre-roll must be between 0 and 10 seconds"},
      {"preroll 255", [](EventConfig& c) { c.translation_preroll_seconds = 255; },
       "Translation pre-roll must be between 0 and 10 seconds"},
      {"32 sources",
       [](EventConfig& c) {
         // Ids 2 to 32 add 31 sources to the one in the base, which makes exactly 32. Starting at
         // 2 avoids id 1, which is taken and would count as a duplicate.
         for (std::uint8_t i = 2; i <= 32; ++i) c.sources.push_back(device_source(i));
       },
       std::nullopt},
      {"33 sources",
       [](EventConfig& c) {
         for (std::uint8_t i = 2; i <= 33; ++i) c.sources.push_back(device_source(i));
       },
       "At most 32 sources and channels are supported"},
      {"33 channels",
       [](EventConfig& c) {
         // Ids 12 to 43 are 32 channels, and the base channel with id 11 makes 33. They all point
         // to source 1, which exists, so only the number is at fault.
         for (std::uint8_t i = 12; i <= 43; ++i) c.channels.push_back(direct_channel(i, 1));
       },
       "At most 32 sources and channels are supported"},
      {"3 video sources", [](EventConfig& c) { c.video_sources.resize(3); }, "Too many network sources"},
      {"35 templates", [](EventConfig& c) { c.ingest_templates.resize(35); }, "Too many network sources"},
  });
}

// The notice and contact rules have their own tests. These rows only show that
// validate_event_config calls them and hands their messages on unchanged.
TEST(ValidateEventConfig, ListenerInformationIsPassedThrough) {
  run_cases({
      {"21 templates", [](EventConfig& c) { c.notice_templates.resize(21); },
       "Maximal 20 Hinweisvorlagen je Veranstaltung."},
      {"template label",
       [](EventConfig& c) { c.notice_templates.push_back({"", {"Willkommen", {}}}); }, kLabel},
      {"empty contact", [](EventConfig& c) { c.listener_contact = ContactDetails{}; },
       "Leere Kontaktangaben bitte entfernen."},
      {"valid contact",
       [](EventConfig& c) { c.listener_contact = ContactDetails{std::nullopt, "+49 30 1234567", {}, {}}; },
       std::nullopt},
  });
}

TEST(ValidateEventConfig, Sources) {
  // Covers several faults: a number of inputs other than one or two, a gain count that differs
  // from the input count, an input above 31, and a gain that is not a finite number from 0 to 2.
  constexpr std::string_view kAssignment = "Invalid source channel assignment or gain";
  // Makes a change that sets inputs, gains and format of the first source together, so a row
  // states the complete assignment and does not depend on the values in the base.
  const auto device = [](std::vector<std::uint16_t> channels, std::vector<float> gains,
                         OutputFormat format = OutputFormat::Mono) {
    // Captures by copy because the returned function runs later, inside run_cases, when the
    // parameters of this call no longer exist.
    return [=](EventConfig& c) {
      c.sources[0].input_channels = channels;
      c.sources[0].gains = gains;
      c.sources[0].output_format = format;
    };
  };
  // Gains are tried right at the edges: 2.0 passes and the next larger float fails, while -0.0
  // passes because it compares equal to 0. NaN needs its own row, since every ordered comparison
  // with it is false and a plain test for too small or too large would let it through. Two inputs
  // may be mixed to mono, but stereo from a device needs two.
  run_cases({
      {"nil id only source",
       [](EventConfig& c) {
         // A nil id is refused with the duplicate message even when the source is the only one.
         // Channels and original source are removed so that nothing refers to the old id and the
         // id itself is the only fault.
         c.sources[0].id = core::Uuid{};
         c.channels.clear();
         c.original_source_id.reset();
       },
       "Duplicate source ID"},
      {"repeated id", [](EventConfig& c) { c.sources.push_back(device_source(1)); }, "Duplicate source ID"},
      {"label 101 ä", [](EventConfig& c) { c.sources[0].label = repeat("ä", 101); }, kLabel},
      {"label 100 ä", [](EventConfig& c) { c.sources[0].label = repeat("ä", 100); }, std::nullopt},
      {"label tab", [](EventConfig& c) { c.sources[0].label = "a\tb"; }, kLabel},
      {"language digit", [](EventConfig& c) { c.sources[0].language = "de1"; }, "Invalid language tag"},
      {"language single", [](EventConfig& c) { c.sources[0].language = "d"; }, "Invalid language tag"},
      {"network with channels",
       [](EventConfig& c) {
         // Clearing the gains leaves the input channels as the only offence. The next case does
         // the opposite and keeps just the gain, so each list has to be empty for a network
         // source.
         c.sources[0].input_kind = InputKind::Network;
         c.sources[0].gains.clear();
       },
       "Network sources cannot assign physical inputs"},
      {"network with one gain",
       [](EventConfig& c) {
         c.sources[0].input_kind = InputKind::Network;
         c.sources[0].input_channels.clear();
       },
       "Network sources cannot assign physical inputs"},
      {"network stereo empty",
       [](EventConfig& c) { c.sources[0] = network_source(1, OutputFormat::Stereo); }, std::nullopt},
      {"network mono empty", [](EventConfig& c) { c.sources[0] = network_source(1); }, std::nullopt},
      {"no channels", device({}, {}), kAssignment},
      {"three channels", device({0, 1, 2}, {1, 1, 1}), kAssignment},
      {"gain count differs", device({0, 1}, {1}), kAssignment},
      {"channel 31", device({31}, {1}), std::nullopt},
      {"channel 32", device({32}, {1}), kAssignment},
      {"gain 2.0", device({0}, {2.0F}), std::nullopt},
      {"gain 0", device({0}, {0.0F}), std::nullopt},
      {"gain -0", device({0}, {-0.0F}), std::nullopt},
      {"gain just above 2", device({0}, {std::nextafter(2.0F, 3.0F)}), kAssignment},
      {"gain -0.5", device({0}, {-0.5F}), kAssignment},
      {"gain NaN", device({0}, {std::numeric_limits<float>::quiet_NaN()}), kAssignment},
      {"gain inf", device({0}, {std::numeric_limits<float>::infinity()}), kAssignment},
      {"second gain bad", device({0, 1}, {1, 2.5F}), kAssignment},
      {"channels 3 3", device({3, 3}, {1, 1}), "Duplicate physical channel"},
      {"one channel stereo", device({0}, {1}, OutputFormat::Stereo), "Stereo requires two physical inputs"},
      {"two channels mono", device({0, 1}, {1, 1}), std::nullopt},
      {"two channels stereo", device({0, 1}, {1, 0.5F}, OutputFormat::Stereo), std::nullopt},
  });
}

TEST(ValidateEventConfig, ListenerChannels) {
  run_cases({
      {"nil channel id", [](EventConfig& c) { c.channels[0].id = core::Uuid{}; }, std::nullopt},
      {"two nil channel ids",
       [](EventConfig& c) {
         // Unlike a source, a single channel may have the nil id, as the case before shows. Two of
         // them still clash, because nil is compared like any other id.
         c.channels[0].id = core::Uuid{};
         c.channels.push_back(direct_channel(12, 1));
         c.channels[1].id = core::Uuid{};
       },
       "Duplicate listener channel ID"},
      {"repeated channel id", [](EventConfig& c) { c.channels.push_back(direct_channel(11, 1)); },
       "Duplicate listener channel ID"},
      {"label only spaces", [](EventConfig& c) { c.channels[0].label = "  "; }, kLabel},
      {"language underscore", [](EventConfig& c) { c.channels[0].language = "pt_BR"; }, "Invalid language tag"},
      {"direct unknown source", [](EventConfig& c) { c.channels[0] = direct_channel(11, 9); },
       "Unknown input source"},
      {"translation unknown source", [](EventConfig& c) { c.channels[0] = translation_channel(11, 9, "en"); },
       "Unknown input source"},
      {"translation valid", [](EventConfig& c) { c.channels.push_back(translation_channel(12, 1, "en")); },
       std::nullopt},
      {"empty voice",
       [](EventConfig& c) {
         c.channels.push_back(translation_channel(12, 1, "en"));
         // The base has one channel, so the appended one is at index 1. std::get throws if the
         // route there is of another kind, so the order of these two lines matters. The voice
         // follows the label rule and returns its message.
         std::get<TranslationRoute>(c.channels[1].route).voice = "";
       },
       kLabel},
      {"pipeline upper case",
       [](EventConfig& c) {
         c.channels.push_back(translation_channel(12, 1, "en"));
         // Changes one member of a pipeline that is already set. The whole pipeline may also be
         // absent, as the next case shows, but once present its identifiers are checked.
         std::get<TranslationRoute>(c.channels[1].route).pipeline->tts = "Piper";
       },
       "Invalid model adapter identifier"},
      {"no pipeline",
       [](EventConfig& c) {
         c.channels.push_back(translation_channel(12, 1, "en"));
         std::get<TranslationRoute>(c.channels[1].route).pipeline.reset();
       },
       std::nullopt},
      {"two translations to de",
       [](EventConfig& c) {
         // What must be unique is the pair of source and target language among translations. Here
         // the pair of source 1 and "de" occurs twice. Direct channels do not take part in this
         // comparison.
         c.channels.push_back(translation_channel(12, 1, "de"));
         c.channels.push_back(translation_channel(13, 1, "de"));
       },
       "Duplicate source/language pipeline"},
      {"de and DE",
       [](EventConfig& c) {
         // Tags are compared byte by byte, so "de" and "DE" count as two languages and both
         // channels are accepted.
         c.channels.push_back(translation_channel(12, 1, "de"));
         c.channels.push_back(translation_channel(13, 1, "DE"));
       },
       std::nullopt},
      {"direct and translation same pair",
       [](EventConfig& c) { c.channels.push_back(translation_channel(12, 1, "de")); }, std::nullopt},
      {"same language from two sources",
       [](EventConfig& c) {
         // Source 2 has to exist, otherwise channel 13 would be refused for an unknown source
         // before the language pairs could matter.
         c.sources.push_back(device_source(2));
         c.channels.push_back(translation_channel(12, 1, "en"));
         c.channels.push_back(translation_channel(13, 2, "en"));
       },
       std::nullopt},
      {"unknown original", [](EventConfig& c) { c.original_source_id = id(9); }, "Unknown program audio source"},
      {"no original", [](EventConfig& c) { c.original_source_id.reset(); }, std::nullopt},
  });
}

// When several rules fail, the one earliest in the rule order is reported.
TEST(ValidateEventConfig, FirstFailingRuleWins) {
  // The rows follow the order itself: pre-roll, listener information, source and channel counts,
  // network counts, sources, channels, original source and then video sources. Within a source it
  // is id, label, language, assignment, and then repeated inputs. Moving a check in the validation
  // changes the message that callers get, and a row here fails.
  run_cases({
      {"preroll before listener information",
       [](EventConfig& c) {
         c.translation_preroll_seconds = 11;
         c.notice_templates.resize(21);
       },
       "Translation pre-roll must be between 0 and 10 seconds"},
      {"listener information before list sizes",
       [](EventConfig& c) {
         c.listener_contact = ContactDetails{};
         c.video_sources.resize(3);
       },
       "Leere Kontaktangaben bitte entfernen."},
      {"source count before an invalid first source",
       [](EventConfig& c) {
         c.sources[0].label = "";
         for (std::uint8_t i = 2; i <= 33; ++i) c.sources.push_back(device_source(i));
       },
       "At most 32 sources and channels are supported"},
      {"source and channel counts before network count",
       [](EventConfig& c) {
         c.video_sources.resize(3);
         // Ids 12 to 44 add 33 channels to the one in the base, so 34 exceed the limit together
         // with the video sources.
         for (std::uint8_t i = 12; i <= 44; ++i) c.channels.push_back(direct_channel(i, 1));
       },
       "At most 32 sources and channels are supported"},
      {"network count before sources",
       [](EventConfig& c) {
         // The nil id would give the duplicate message, but the list sizes are compared before any
         // single source is examined.
         c.sources[0].id = core::Uuid{};
         c.ingest_templates.resize(35);
       },
       "Too many network sources"},
      {"id before label",
       [](EventConfig& c) {
         c.sources.push_back(device_source(1));
         c.sources[1].label = "";
       },
       "Duplicate source ID"},
      {"label before language",
       [](EventConfig& c) {
         c.sources[0].label = "";
         c.sources[0].language = "x";
       },
       kLabel},
      {"language before assignment",
       [](EventConfig& c) {
         c.sources[0].language = "x";
         // Input 40 is above the limit of 31 and would fail the assignment rule if the language
         // were valid.
         c.sources[0].input_channels = {40};
       },
       "Invalid language tag"},
      {"assignment before duplicate channel",
       [](EventConfig& c) {
         c.sources[0].input_channels = {3, 3};
         // The gain of 5 breaks the range, while the repeated input 3 above breaks uniqueness. The
         // range has to be reported, so uniqueness is tested only after the assignment has passed.
         c.sources[0].gains = {1, 5};
       },
       "Invalid source channel assignment or gain"},
      {"earlier source first",
       [](EventConfig& c) {
         // Within one source the label is checked before the language, yet here the language
         // message is expected. Source 1 is checked completely before source 2 and its empty label
         // are reached.
         c.sources[0].language = "x";
         c.sources.push_back(device_source(2));
         c.sources[1].label = "";
       },
       "Invalid language tag"},
      {"sources before channels",
       [](EventConfig& c) {
         // The base source has a single input, so switching it to stereo is enough to make it
         // invalid.
         c.sources[0].output_format = OutputFormat::Stereo;
         c.channels[0].label = "";
       },
       "Stereo requires two physical inputs"},
      {"channel label before unknown source",
       [](EventConfig& c) {
         // Source 9 does not exist, and the label is emptied after the replacement because the
         // assignment overwrites the whole channel.
         c.channels[0] = direct_channel(11, 9);
         c.channels[0].label = "";
       },
       kLabel},
      {"unknown source before voice",
       [](EventConfig& c) {
         c.channels[0] = translation_channel(11, 9, "en");
         std::get<TranslationRoute>(c.channels[0].route).voice = "";
       },
       "Unknown input source"},
      {"channels before original source",
       [](EventConfig& c) {
         // The language "1" is too short and not a letter, so the channel fails before the unknown
         // original source is looked up.
         c.channels[0].language = "1";
         c.original_source_id = id(9);
       },
       "Invalid language tag"},
      {"original source before video sources",
       [](EventConfig& c) {
         c.original_source_id = id(9);
         // This entry has a nil id and an empty label, but the unknown original source is reported
         // first.
         c.video_sources.push_back(VideoSource{core::Uuid{}, "", {}, {}, {}});
       },
       "Unknown program audio source"},
  });
}

}  // namespace
}  // namespace quarn::event_config
