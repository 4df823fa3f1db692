/*
 * Checks the sample data the design preview shows and the functions that build it up.
 * demo_snapshot gives a signed-in account with one live space; apply_preview_inputs adds a device
 * with selections, apply_preview_sending adds running figures and a fast connection test, and
 * apply_preview_low_send_rate stores a slow one. Sample ids come from small numbers, so a link
 * between parts, such as a channel and its source, can be checked by number. The tests hand in a
 * fixed time and compare times exactly.
 */
#include "quarn/app/app/preview_snapshot.hpp"

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/event_config/validation.hpp"

namespace quarn::app {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed moment, so every time in the sample data can be checked exactly.
const system_clock::time_point kNow = system_clock::time_point{} + seconds(1'750'000'000);

// A minimal source: the number sets its id, and the selection test needs nothing else to differ.
event_config::InputSource source(std::uint8_t id) {
  event_config::InputSource s;
  s.id = sample_id(id);
  s.label = "Quelle";
  s.language = "de";
  return s;
}

TEST(SampleId, AllBytesZeroButTheLast) {
  EXPECT_EQ(sample_id(5).to_string(), "00000000-0000-0000-0000-000000000005");
  EXPECT_EQ(sample_id(11).to_string(), "00000000-0000-0000-0000-00000000000b");
  EXPECT_TRUE(sample_id(0).is_nil());
}

TEST(DemoSnapshot, SignedInSampleAccountWithOneLiveSpace) {
  const RuntimeSnapshot s = demo_snapshot(kNow);
  EXPECT_EQ(s.server_key, "Beispieldaten");
  ASSERT_TRUE(s.account);
  EXPECT_EQ(s.account->id, sample_id(10));
  EXPECT_EQ(s.account->organization_id, sample_id(4));
  EXPECT_EQ(s.account->username, "vorschau");
  EXPECT_EQ(s.account->display_name, "Gestaltungsvorschau");
  EXPECT_EQ(s.account->email, "");
  EXPECT_EQ(s.account->status, "active");

  ASSERT_TRUE(s.event_spaces);
  ASSERT_EQ(s.event_spaces->size(), 1U);
  const protocol::EventSpace& space = s.event_spaces->front();
  EXPECT_EQ(space.id, sample_id(2));
  EXPECT_EQ(s.selected_event_space_id, sample_id(2));
  EXPECT_EQ(space.organization_id, sample_id(4));
  EXPECT_EQ(space.title, "Gottesdienst");
  EXPECT_EQ(space.current_broadcast_id, sample_id(3));

  ASSERT_TRUE(s.broadcast);
  const protocol::Event& broadcast = *s.broadcast;
  EXPECT_EQ(broadcast.id, sample_id(3));
  EXPECT_EQ(broadcast.organization_id, sample_id(4));
  EXPECT_EQ(broadcast.title, "Gottesdienst");
  EXPECT_EQ(broadcast.status, protocol::EventStatus::Live);
  EXPECT_EQ(broadcast.access_mode, "public");
  // The broadcast began 18 min 42 s before the given moment: 18 * 60 + 42 = 1122 s.
  EXPECT_EQ(broadcast.started_at, core::Timestamp::from_system(kNow - seconds(18 * 60 + 42)));
  EXPECT_FALSE(broadcast.end_requested_at);
  EXPECT_FALSE(broadcast.ended_at);
  EXPECT_FALSE(broadcast.expires_at);
  EXPECT_FALSE(broadcast.listener_notice);
  // Three places hold the configuration: the space, the broadcast and config_in_use. They start
  // out equal.
  EXPECT_EQ(broadcast.config, space.config);
  EXPECT_EQ(s.config_in_use, space.config);

  // Nothing a page sets later is there yet.
  EXPECT_FALSE(s.listeners);
  EXPECT_TRUE(s.input_devices.empty());
  EXPECT_TRUE(s.output_devices.empty());
  EXPECT_TRUE(s.selections.empty());
  EXPECT_TRUE(s.stream_status.members.empty());
  EXPECT_FALSE(s.stream_status.summary);
  EXPECT_TRUE(s.monitor_texts.empty());
  EXPECT_TRUE(s.routes.empty());
  EXPECT_FALSE(s.connection_test.plan);
  EXPECT_FALSE(s.connection_test.result);
  EXPECT_FALSE(s.error_text);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.team_members.empty());

  // The sample space is one a start plan (and so a connection test) can be made for.
  EXPECT_TRUE(start_plan(s));
}

TEST(DemoSnapshot, SampleConfigurationInItsOrder) {
  const RuntimeSnapshot s = demo_snapshot(kNow);
  const event_config::EventConfig& config = s.event_spaces->front().config;

  ASSERT_EQ(config.sources.size(), 2U);
  EXPECT_EQ(config.sources[0].id, sample_id(1));
  EXPECT_EQ(config.sources[0].label, "Predigt · Original");
  EXPECT_EQ(config.sources[0].language, "de");
  EXPECT_EQ(config.sources[1].id, sample_id(11));
  EXPECT_EQ(config.sources[1].label, "Dolmetscher · EN");
  EXPECT_EQ(config.sources[1].language, "en");
  // Local mono sources on the channels of the preview's assignments, so that the
  // configuration rules accept the sample and the preview's editor can save it.
  EXPECT_EQ(config.sources[0].input_channels, std::vector<std::uint16_t>{0});
  EXPECT_EQ(config.sources[1].input_channels, std::vector<std::uint16_t>{2});
  for (const auto& src : config.sources) {
    EXPECT_EQ(src.input_kind, event_config::InputKind::Device);
    EXPECT_EQ(src.gains, std::vector<float>{1.0F});
  }
  // nullopt means that the rules found no fault. The copies are checked one by one, as each is a
  // separate object in the snapshot.
  EXPECT_EQ(event_config::validate_event_config(config), std::nullopt);
  EXPECT_EQ(event_config::validate_event_config(*s.config_in_use), std::nullopt);
  EXPECT_EQ(event_config::validate_event_config(s.broadcast->config), std::nullopt);

  struct Channel {
    std::uint8_t id;
    const char* label;
    const char* language;
    std::uint8_t source;
    const char* voice;  // null: direct
  };
  // Order counts, as the loop compares by index. The two direct channels take their sound from a
  // source in their own language, 1 for German and 11 for English; the translated ones all start
  // from the German source.
  const Channel expected[] = {
      {5, "Deutsch", "de", 1, nullptr},       {6, "Englisch", "en", 11, nullptr},
      {7, "Russisch", "ru", 1, "ru-test"},    {8, "Ukrainisch", "uk", 1, "uk-test"},
      {9, "Polnisch", "pl", 1, "pl-test"},
  };
  ASSERT_EQ(config.channels.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].label);
    const event_config::ListenerChannel& channel = config.channels[i];
    EXPECT_EQ(channel.id, sample_id(expected[i].id));
    EXPECT_EQ(channel.label, expected[i].label);
    EXPECT_EQ(channel.language, expected[i].language);
    if (expected[i].voice == nullptr) {
      // get_if gives null for the other kind of route, and the assertion then ends the test before
      // the pointer is used.
      const auto* direct = std::get_if<event_config::DirectRoute>(&channel.route);
      ASSERT_NE(direct, nullptr);
      EXPECT_EQ(direct->source_id, sample_id(expected[i].source));
    } else {
      const auto* translation = std::get_if<event_config::TranslationRoute>(&channel.route);
      ASSERT_NE(translation, nullptr);
      EXPECT_EQ(translation->source_id, sample_id(expected[i].source));
      EXPECT_EQ(translation->voice, expected[i].voice);
      EXPECT_FALSE(translation->glossary_id);
      EXPECT_FALSE(translation->pipeline);
    }
  }
  EXPECT_EQ(config.original_source_id, sample_id(1));
  EXPECT_EQ(config.translation_preroll_seconds, 3);
  EXPECT_FALSE(config.listener_archive);
  EXPECT_FALSE(config.listener_downloads);
  EXPECT_TRUE(config.video_sources.empty());
  EXPECT_TRUE(config.ingest_templates.empty());
  EXPECT_TRUE(config.notice_templates.empty());
  EXPECT_FALSE(config.listener_contact);
}

TEST(DemoSnapshot, CatalogueAndLatencyFigures) {
  const RuntimeSnapshot s = demo_snapshot(kNow);
  ASSERT_TRUE(s.ai_catalog);
  const event_config::AiCatalog& catalog = *s.ai_catalog;
  // Each list needs its one entry before element 0 is read below.
  ASSERT_EQ(catalog.stt.size(), 1U);
  ASSERT_EQ(catalog.translation.size(), 1U);
  ASSERT_EQ(catalog.tts.size(), 1U);
  EXPECT_EQ(catalog.stt[0], (event_config::AdapterModel{"preview-stt", "Beispiel · Transkription", "vorschau",
                                                         "preview-stt", {"de"}, true}));
  EXPECT_EQ(catalog.translation[0],
            (event_config::AdapterModel{"preview-translation", "Beispiel · Textübersetzung", "vorschau",
                                        "preview-translation", {}, true}));
  EXPECT_EQ(catalog.tts[0], (event_config::AdapterModel{"preview-tts", "Beispiel · Sprachausgabe", "vorschau",
                                                         "preview-tts", {}, true}));
  // The default pipeline refers to the three models above by their ids, so renaming one there
  // means changing it here too.
  EXPECT_EQ(catalog.default_pipeline,
            (event_config::PipelineSelection{"preview-stt", "preview-translation", "preview-tts"}));

  ASSERT_TRUE(s.latency);
  EXPECT_EQ(s.latency->broadcast_id, sample_id(3));
  EXPECT_EQ(s.latency->window_seconds, 180U);
  // Channel 7 has two rows, one per language: a German one without the last two figures and a
  // Russian one with them. The vectors are compared in order, so the rows have to come in this
  // sequence.
  const std::vector<protocol::ChannelLatency> rows = {
      {sample_id(7), "de", 9, 1400, 1200, std::nullopt, std::nullopt},
      {sample_id(7), "ru", 14, 6800, 7400, 2300, 2600},
      {sample_id(8), "uk", 12, 8900, 8100, 3100, 2900},
  };
  EXPECT_EQ(s.latency->channels, rows);
}

TEST(PreviewInputDevice, SyntheticEightChannelDevice) {
  const InputDeviceEntry device = preview_input_device();
  EXPECT_EQ(device.name, "Beispiel · X-USB");
  // Eight channels, of which the selections take every second one, leave room for four inputs: 0,
  // 2, 4 and 6.
  EXPECT_EQ(device.profile, (protocol::DeviceProfile{"synthetic", "synthetic", "preview-input", {48000, 8}, "f32"}));
}

TEST(PreviewSelections, OneSelectionPerSourceOnEverySecondChannel) {
  const InputDeviceEntry device = preview_input_device();
  const std::vector<event_config::InputSource> three = {source(1), source(11), source(12)};
  struct Case {
    const char* name;
    std::size_t first;
    std::vector<std::uint16_t> channels;
  };
  // The channel is 2 * (first + k): with first 1, the third source (k = 2) gets channel 6.
  const Case cases[] = {
      {"from channel 0", 0, {0, 2, 4}},
      {"from a later start", 1, {2, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Selection kept;
    // An entry already in the list, with an id that none of the sources has, so that its survival
    // can be checked.
    kept.source_id = sample_id(99);
    std::vector<protocol::Selection> out{kept};
    preview_selections(three, device, c.first, out);
    ASSERT_EQ(out.size(), 4U);
    EXPECT_EQ(out[0], kept);  // appended, not replaced
    // Only the first source of the call stays at 0 dB; the gain follows the position in the list,
    // so a later start channel changes nothing.
    const std::int16_t gains[] = {0, -6, -6};
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      // Index 0 is the kept entry, so the new ones start at 1.
      EXPECT_EQ(out[k + 1].source_id, three[k].id);
      EXPECT_EQ(out[k + 1].input_channels, std::vector<std::uint16_t>{c.channels[k]});
      EXPECT_EQ(out[k + 1].gain_db, gains[k]);
      EXPECT_EQ(out[k + 1].profile, device.profile);
    }
  }

  // No sources means no selection, whatever the device offers.
  std::vector<protocol::Selection> none;
  preview_selections({}, device, 0, none);
  EXPECT_TRUE(none.empty());
}

TEST(DemoMonitorTexts, RussianTextsWithGermanOriginalsNineSecondsApart) {
  const auto pairs = demo_sentence_pairs();
  ASSERT_EQ(pairs.size(), 4U);
  EXPECT_EQ(pairs[2].german, "Zuerst geht es um ein Schaf, das sich verirrt hat.");
  EXPECT_EQ(pairs[2].russian, "Сначала речь идёт об овце, которая заблудилась.");
  EXPECT_EQ(pairs[3].german, "Der Hirte lässt die neunundneunzig zurück und sucht das eine.");
  EXPECT_EQ(pairs[3].russian, "Пастух оставляет девяносто девять и ищет одну.");
  for (const auto& pair : pairs) {
    EXPECT_FALSE(pair.german.empty());
    EXPECT_FALSE(pair.russian.empty());
  }

  const std::vector<protocol::MonitorText> texts = demo_monitor_texts(pairs, kNow);
  ASSERT_EQ(texts.size(), 4U);
  // The age is 9 * (count - j): of four texts the first is 36 s old and the last 9 s.
  const int ages[] = {36, 27, 18, 9};
  for (std::size_t j = 0; j < texts.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(texts[j].id, std::to_string(j));
    // The shown text is the translation; the German sentence travels along as its original.
    EXPECT_EQ(texts[j].text, pairs[j].russian);
    EXPECT_EQ(texts[j].language, "ru");
    EXPECT_EQ(texts[j].kind, "translation");
    EXPECT_EQ(texts[j].confirmed_at, core::Timestamp::from_system(kNow - seconds(ages[j])));
    ASSERT_TRUE(texts[j].original);
    EXPECT_EQ(texts[j].original->text, pairs[j].german);
    EXPECT_EQ(texts[j].original->language, "de");
  }

  // Fewer pairs still end 9 s ago; none is confirmed in the future.
  const auto two = demo_monitor_texts(pairs.subspan(0, 2), kNow);
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[1].confirmed_at, core::Timestamp::from_system(kNow - seconds(9)));
  EXPECT_EQ(two[0].confirmed_at, core::Timestamp::from_system(kNow - seconds(18)));
  EXPECT_TRUE(demo_monitor_texts({}, kNow).empty());
}

TEST(ApplyPreviewInputs, SyntheticDeviceSelectionsAndAnEmptyAudioStatus) {
  RuntimeSnapshot s = demo_snapshot(kNow);
  protocol::Selection stale;
  stale.source_id = sample_id(42);
  // Leftovers in the selections and in the audio status, so that the test can tell replacing from
  // adding.
  s.selections = {stale};
  s.stream_status.status = "capturing";
  s.stream_status.members.push_back(StreamMember{});
  s.stream_status.meters.push_back(audio::MeterReading{});
  s.stream_status.summary = StreamMember{};
  s.stream_status.error = core::ErrorKind::AudioInputFailed;

  apply_preview_inputs(s);
  apply_preview_inputs(s);  // a second run adds no second device

  ASSERT_EQ(s.input_devices.size(), 1U);
  EXPECT_EQ(s.input_devices[0], preview_input_device());
  // One per source of the sample; the stale entry 42 is gone.
  ASSERT_EQ(s.selections.size(), 2U);
  EXPECT_EQ(s.selections[0].source_id, sample_id(1));
  EXPECT_EQ(s.selections[0].input_channels, std::vector<std::uint16_t>{0});
  EXPECT_EQ(s.selections[0].gain_db, 0);
  EXPECT_EQ(s.selections[1].source_id, sample_id(11));
  EXPECT_EQ(s.selections[1].input_channels, std::vector<std::uint16_t>{2});
  EXPECT_EQ(s.selections[1].gain_db, -6);
  // Equal to a fresh state, so the members, meters, summary and error set above have all been
  // dropped.
  EXPECT_EQ(s.stream_status, StreamGroupState{});
  EXPECT_EQ(s.stream_status.status, "");

  // Without a sign-in there are no sources to select from, but the device still appears.
  RuntimeSnapshot signed_out = snapshot_default();
  apply_preview_inputs(signed_out);
  EXPECT_EQ(signed_out.input_devices.size(), 1U);
  EXPECT_TRUE(signed_out.selections.empty());
}

TEST(ApplyPreviewSending, SendingFiguresListenersAndAFastTestResult) {
  RuntimeSnapshot s = demo_snapshot(kNow);
  const Uuid test_id = Uuid::new_v4();
  // Runs on the bare sample: the function adds device and selections itself, and returns the ids
  // of the channels it gave listeners to.
  const PreviewListenerChannels channels = apply_preview_sending(s, test_id, kNow);

  EXPECT_EQ(channels.german, sample_id(5));
  EXPECT_EQ(channels.russian, sample_id(7));
  EXPECT_EQ(channels.ukrainian, sample_id(8));

  ASSERT_EQ(s.selections.size(), 2U);
  ASSERT_TRUE(s.stream_status.summary);
  const StreamMember& entry = *s.stream_status.summary;
  EXPECT_EQ(entry.state, "sending");
  EXPECT_EQ(entry.input_channels, s.selections[0].input_channels);
  EXPECT_EQ(entry.gain_db, 0);
  EXPECT_EQ(entry.bytes_sent, 13'002'342U);
  ASSERT_TRUE(entry.capture);
  CaptureCounters clean;
  // 39,168,000 frames at the device's 48000 per second are 816 s of capture, or 13 min 36 s. The
  // other counters stay at their defaults.
  clean.next_frame = 39'168'000;
  EXPECT_EQ(*entry.capture, clean);
  EXPECT_TRUE(s.stream_status.members.empty());

  ASSERT_TRUE(s.listeners);
  EXPECT_EQ(s.listeners->broadcast_id, sample_id(3));
  EXPECT_EQ(s.listeners->listeners, 23U);
  EXPECT_EQ(s.listeners->devices, 21U);
  // 9 + 8 + 6 = 23, the total above. The 21 devices are a separate figure.
  const std::vector<protocol::ChannelListeners> split = {{sample_id(5), 9}, {sample_id(7), 8}, {sample_id(8), 6}};
  EXPECT_EQ(s.listeners->channels, split);

  const ConnectionTestStatus& test = s.connection_test;
  // The stored plan must equal one made now, after the inputs were added.
  EXPECT_EQ(test.plan, start_plan(s));
  EXPECT_EQ(test.test_id, test_id);
  EXPECT_FALSE(test.running);
  ASSERT_TRUE(test.result);
  EXPECT_EQ(test.result->measured_at, core::Timestamp::from_system(kNow));
  // The measured rate covers both inputs: a start asks nothing.
  EXPECT_FALSE(low_rate_start_plan(s, *start_plan(s)));

  // A second run sets the same figures instead of adding to them.
  apply_preview_sending(s, test_id, kNow);
  EXPECT_EQ(s.stream_status.summary->bytes_sent, 13'002'342U);
  EXPECT_EQ(s.listeners->channels, split);
  EXPECT_EQ(s.input_devices.size(), 1U);
}

TEST(ApplyPreviewSending, ChannelsMissingFromTheConfigurationGetNoFigures) {
  RuntimeSnapshot s = demo_snapshot(kNow);
  // The snapshot shares its spaces as const, so the list is copied, changed and put back as a new
  // one. The broadcast and config_in_use keep their Russian channel, so the figures must follow
  // the space's own configuration.
  auto spaces = *s.event_spaces;
  std::erase_if(spaces[0].config.channels, [](const auto& c) { return c.language == "ru"; });
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(spaces);

  const PreviewListenerChannels channels = apply_preview_sending(s, Uuid::new_v4(), kNow);
  EXPECT_FALSE(channels.russian);
  ASSERT_TRUE(s.listeners);
  // The Russian row is left out, not listed with zero, and the other rows keep their figures.
  const std::vector<protocol::ChannelListeners> split = {{sample_id(5), 9}, {sample_id(8), 6}};
  EXPECT_EQ(s.listeners->channels, split);
}

TEST(ApplyPreviewLowSendRate, StoresASlowMeasurementThatAsksForConfirmation) {
  RuntimeSnapshot s = demo_snapshot(kNow);
  apply_preview_inputs(s);
  const Uuid test_id = Uuid::new_v4();
  apply_preview_low_send_rate(s, test_id, kNow);

  ASSERT_TRUE(s.connection_test.result);
  // 16,000 bytes in 2000 ms are 128,000 bits in 2 s, so 64,000 bits per second. Only the upload is
  // slow; the download keeps the fast figure, so the confirmation is due to the send direction.
  EXPECT_EQ(s.connection_test.result->upload, (sender_client::TransferMeasurement{16000, 2000, 64000, false}));
  EXPECT_EQ(s.connection_test.result->download.bits_per_second, 16'000'000U);
  const auto confirmation = low_rate_start_plan(s, *start_plan(s));
  ASSERT_TRUE(confirmation);
  // The confirmation names the test it rests on, so it can be told apart from one for an earlier
  // measurement.
  EXPECT_EQ(confirmation->test_id, test_id);

  // Signed out there is no plan to attach a measurement to, so nothing is stored.
  RuntimeSnapshot signed_out = snapshot_default();
  apply_preview_low_send_rate(signed_out, test_id, kNow);
  EXPECT_FALSE(signed_out.connection_test.result);
  EXPECT_FALSE(signed_out.connection_test.plan);
}

}  // namespace
}  // namespace quarn::app
