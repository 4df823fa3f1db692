/*
 * Checks the rules behind the event editor's lists and selection fields with plain data and no
 * user interface. Most tests build an EventConfig or a single InputSource from the helpers id()
 * and source(), apply one edit, and compare the returned flag and the changed fields with
 * literals. Table-driven tests build fresh data for each case, so one case cannot influence the
 * next. Expected texts are the German strings shown to the operator, so rewording one means
 * changing it here too.
 */
#include "quarn/app/administration/event_editor_lists.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app::administration {
namespace {

using event_config::EventConfig;
using event_config::ImportProfile;
using event_config::InputKind;
using event_config::InputSource;
using event_config::OutputFormat;

// Builds a fixed UUID from one letter, so equal letters give equal ids and different letters
// different ones. Bytes 6 and 8 carry the version 4 and variant bits: 'a' (0x61) becomes
// 61000000-0000-4000-8000-000000000000.
Uuid id(char c) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = static_cast<std::uint8_t>(c);
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  return Uuid(bytes);
}

InputSource source(char c, InputKind kind = InputKind::Network, std::string language = "de") {
  InputSource s;
  s.id = id(c);
  s.label = std::string("Quelle ") + c;
  s.language = std::move(language);
  s.input_kind = kind;
  return s;
}

TEST(EventEditorLists, PrerollEntriesAndClosedText) {
  const auto entries = preroll_entries();
  ASSERT_EQ(entries.size(), 11U);
  EXPECT_EQ(entries[0], (PrerollEntry{0, "Kein Vorlauf"}));
  EXPECT_EQ(entries[1], (PrerollEntry{1, "1 Sekunde"}));
  EXPECT_EQ(entries[2], (PrerollEntry{2, "2 Sekunden"}));
  EXPECT_EQ(entries[10], (PrerollEntry{10, "10 Sekunden"}));
  // Ties position to value: entry i stands for i seconds, so an index into the list can serve as
  // the number of seconds.
  for (std::uint8_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].seconds, i);
  EXPECT_EQ(preroll_closed_text(0), "Kein Vorlauf");
  EXPECT_EQ(preroll_closed_text(1), "1 Sekunden");  // the closed field uses the plural throughout
  EXPECT_EQ(preroll_closed_text(7), "7 Sekunden");
}

// A source counts as used through a direct or translation route, a video's original audio, an
// ingest template or the config's original source. Each case starts from sources a and b, applies
// one edit and asks about a. The route to b shows that a channel alone does not block removal; its
// source id has to match.
TEST(EventEditorLists, SourceStaysWhileAnythingUsesIt) {
  using Edit = std::function<void(EventConfig&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool removable;
  };
  const Case cases[] = {
      {"unused", [](EventConfig&) {}, true},
      {"direct route", [](EventConfig& c) { c.channels.push_back({id('c'), "Deutsch", "de", event_config::DirectRoute{id('a')}}); }, false},
      {"translation route",
       [](EventConfig& c) { c.channels.push_back({id('c'), "English", "en", event_config::TranslationRoute{id('a'), "default", {}, {}}}); },
       false},
      {"route of another source",
       [](EventConfig& c) { c.channels.push_back({id('c'), "Deutsch", "de", event_config::DirectRoute{id('b')}}); }, true},
      {"video original audio",
       [](EventConfig& c) {
         event_config::VideoSource v;
         v.id = id('v');
         v.original_audio_source_id = id('a');
         c.video_sources.push_back(v);
       },
       false},
      {"ingest template",
       [](EventConfig& c) { c.ingest_templates.push_back(event_config::default_ingest_template(id('a'), 2, ImportProfile::IcecastListen)); },
       false},
      {"original source", [](EventConfig& c) { c.original_source_id = id('a'); }, false},
  };
  for (const Case& c : cases) {
    EventConfig config;
    config.sources = {source('a'), source('b')};
    c.edit(config);
    EXPECT_EQ(source_removable(config, id('a')), c.removable) << c.name;
  }
  // Switching the channel to the other source frees the first one.
  EventConfig config;
  config.sources = {source('a'), source('b')};
  config.channels.push_back({id('c'), "English", "en", event_config::TranslationRoute{id('a'), "default", {}, {}}});
  EXPECT_FALSE(source_removable(config, id('a')));
  // std::get throws if the route holds another alternative; the channel above was built with a
  // TranslationRoute. Only the source id changes, so the hold passes from a to b.
  std::get<event_config::TranslationRoute>(config.channels[0].route).source_id = id('b');
  EXPECT_TRUE(source_removable(config, id('a')));
  EXPECT_FALSE(source_removable(config, id('b')));
}

// The config has no channel entries at all: the answer comes from the listener_channels of the
// videos, where d is listed and e is not.
TEST(EventEditorLists, ChannelStaysWhileAVideoListsIt) {
  EventConfig config;
  event_config::VideoSource v;
  v.id = id('v');
  v.listener_channels = {id('d')};
  config.video_sources.push_back(v);
  EXPECT_FALSE(channel_removable(config, id('d')));
  EXPECT_TRUE(channel_removable(config, id('e')));
}

// Three outcomes: a loaded glossary shows its name and version, an assigned id missing from the
// list shows the "not loaded yet" text, and no id shows "Kein Glossar". The wanted glossary is the
// second in the list, so taking the first entry would fail.
TEST(EventEditorLists, ShownGlossaryOfARoute) {
  auto glossary = [](char c, std::int64_t version) {
    protocol::GlossarySummary g;
    g.id = id(c);
    g.name = std::string("Glossar ") + c;
    g.source_language = "de";
    g.version = version;
    return g;
  };
  const std::vector<protocol::GlossarySummary> glossaries = {glossary('1', 3), glossary('3', 9)};
  EXPECT_EQ(glossary_shown_text(glossaries, id('3')), "Glossar 3 · v9");
  EXPECT_EQ(glossary_shown_text(glossaries, id('9')), "Zugeordnetes Glossar · noch nicht geladen");
  EXPECT_EQ(glossary_shown_text(glossaries, std::nullopt), "Kein Glossar");
}

TEST(EventEditorLists, ChannelLayoutsOfALocalSource) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> channels;
    std::vector<float> gains;
    OutputFormat format;
    ChannelLayout layout;
    std::vector<std::uint16_t> want_channels;
    std::vector<float> want_gains;
    OutputFormat want_format;
    bool changed;
  };
  // Going from one channel to two adds the next channel number with gain 1.0 and keeps the first
  // gain: 4 becomes {4, 5}, while 31 wraps round to {31, 0}. Going back to one keeps the first
  // channel and its gain, so {6, 7} with {0.25, 2.0} leaves {6} with {0.25}. Two existing channels
  // stay as chosen, even when they are not neighbours, as in {2, 9}.
  const Case cases[] = {
      {"mono 31 to stereo wraps", {31}, {0.5F}, OutputFormat::Mono, ChannelLayout::Stereo, {31, 0}, {0.5F, 1.0F},
       OutputFormat::Stereo, true},
      {"mono 4 to mixed", {4}, {1.0F}, OutputFormat::Mono, ChannelLayout::MixedMono, {4, 5}, {1.0F, 1.0F},
       OutputFormat::Mono, true},
      {"two to mono keeps the first", {6, 7}, {0.25F, 2.0F}, OutputFormat::Stereo, ChannelLayout::Mono, {6}, {0.25F},
       OutputFormat::Mono, true},
      {"stereo to mixed changes only the format", {2, 9}, {0.5F, 0.75F}, OutputFormat::Stereo,
       ChannelLayout::MixedMono, {2, 9}, {0.5F, 0.75F}, OutputFormat::Mono, true},
      {"same layout", {3}, {1.0F}, OutputFormat::Mono, ChannelLayout::Mono, {3}, {1.0F}, OutputFormat::Mono, false},
      {"empty list starts at 0", {}, {}, OutputFormat::Mono, ChannelLayout::Stereo, {0, 1}, {1.0F, 1.0F},
       OutputFormat::Stereo, true},
  };
  for (const Case& c : cases) {
    InputSource s = source('a', InputKind::Device);
    s.input_channels = c.channels;
    s.gains = c.gains;
    s.output_format = c.format;
    // The result reports whether anything changed; asking for the layout already in place returns
    // false and leaves the fields alone.
    EXPECT_EQ(apply_channel_layout(s, c.layout), c.changed) << c.name;
    EXPECT_EQ(s.input_channels, c.want_channels) << c.name;
    EXPECT_EQ(s.gains, c.want_gains) << c.name;
    EXPECT_EQ(s.output_format, c.want_format) << c.name;
    // Reads the layout back from the stored fields. Mono and MixedMono share OutputFormat::Mono,
    // so the format alone cannot tell them apart; the number of channels has to.
    EXPECT_EQ(channel_layout_of(s), c.layout) << c.name;
  }
  EXPECT_EQ(channel_layout_text(ChannelLayout::MixedMono), "Zwei Kanäle gemischt (Mono)");
}

// Starts from a stereo device so that every reset is visible. Switching to network clears channels
// and gains and sets mono; repeating the same kind returns false. Switching back gives channel 0
// with gain 1.0, not the earlier stereo pair.
TEST(EventEditorLists, SourceKindSwitchResetsTheChannels) {
  InputSource s = source('a', InputKind::Device);
  s.input_channels = {0, 1};
  s.gains = {1.0F, 1.0F};
  s.output_format = OutputFormat::Stereo;
  EXPECT_TRUE(set_source_kind(s, InputKind::Network));
  EXPECT_TRUE(s.input_channels.empty());
  EXPECT_TRUE(s.gains.empty());
  EXPECT_EQ(s.output_format, OutputFormat::Mono);
  EXPECT_FALSE(set_source_kind(s, InputKind::Network));
  EXPECT_TRUE(set_source_kind(s, InputKind::Device));
  EXPECT_EQ(s.input_channels, std::vector<std::uint16_t>{0});
  EXPECT_EQ(s.gains, std::vector<float>{1.0F});
  EXPECT_EQ(channel_layout_of(s), ChannelLayout::Mono);
}

// The format is kept in two places, the source and the channel count of its ingest template, and
// both have to move together. The matching template is second in the list, so it must be found by
// source id and not by position.
TEST(EventEditorLists, NetworkFormatFollowsIntoItsTemplate) {
  InputSource s = source('a');
  std::vector<event_config::IngestTemplate> templates = {
      event_config::default_ingest_template(id('b'), 2, ImportProfile::IcecastListen),
      event_config::default_ingest_template(id('a'), 1, ImportProfile::IcecastListen)};
  EXPECT_TRUE(set_network_output_format(s, templates, OutputFormat::Stereo));
  EXPECT_EQ(templates[1].settings.channels, 2);
  EXPECT_EQ(templates[0].settings.channels, 2) << "another source's template stays";
  EXPECT_TRUE(set_network_output_format(s, templates, OutputFormat::Mono));
  EXPECT_EQ(templates[1].settings.channels, 1);
  // Without a template the switch still succeeds, since the source itself holds the format. It was
  // set to mono just before, so stereo is a real change here.
  std::vector<event_config::IngestTemplate> none;
  EXPECT_TRUE(set_network_output_format(s, none, OutputFormat::Stereo));
  EXPECT_EQ(s.output_format, OutputFormat::Stereo);
}

TEST(EventEditorLists, FurtherNetworkInputsLeaveOutIcecastVideoAndLocalSources) {
  event_config::EventConfig config;
  config.sources = {source('a'), source('b'), source('c', InputKind::Device)};
  config.ingest_templates = {
      event_config::default_ingest_template(id('a'), 2, ImportProfile::IcecastListen),
      event_config::default_ingest_template(id('b'), 2, ImportProfile::SrtListenAudio),
      event_config::default_ingest_template(id('v'), 1, ImportProfile::SrtListenVp8),
      event_config::default_ingest_template(id('c'), 2, ImportProfile::RtmpListen),
      event_config::default_ingest_template(id('a'), 2, ImportProfile::RtpOpus),
      event_config::default_ingest_template(id('z'), 2, ImportProfile::RtpOpus),
  };
  // Only entries 1 and 4 remain: SRT audio for b and RTP for a. Entry 0 is Icecast, entry 2 is
  // video, entry 3 belongs to the local device c, and z in entry 5 is not a source of this config.
  const auto kept = event_config::filter_source_entries(config);
  ASSERT_EQ(kept.size(), 2U);
  // The result points into config.ingest_templates instead of holding copies, so the pointers are
  // good only until that vector changes. The clear() below ends their life, and kept is not read
  // after it.
  EXPECT_EQ(kept[0], &config.ingest_templates[1]);
  EXPECT_EQ(kept[1], &config.ingest_templates[4]);
  config.ingest_templates.clear();
  EXPECT_TRUE(event_config::filter_source_entries(config).empty());
}

TEST(EventEditorLists, DuplicateNameRule) {
  struct Case {
    std::string name;
    bool acceptable;
  };
  // The limit lies between 200 and 201 characters, and a name of blanks counts as empty, though
  // blanks around a real name are accepted. Control characters are refused: tab, 0x7f, and U+0085,
  // which is the byte pair c2 85 in UTF-8. The literals are split before "b" because a hex escape
  // would otherwise take the b as another digit.
  const Case cases[] = {
      {"Gottesdienst · Kopie", true}, {std::string(200, 'x'), true}, {std::string(201, 'x'), false},
      {"   ", false},                      {"", false},                   {"a\tb", false},
      {"a\x7f" "b", false},                {"a\xc2\x85" "b", false},      {"  Name  ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(duplicate_name_acceptable(c.name), c.acceptable) << c.name;
}

}  // namespace
}  // namespace quarn::app::administration
