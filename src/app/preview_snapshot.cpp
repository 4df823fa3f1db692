/*
 * Builds the sample data behind the design preview and changes it for single screens.
 * demo_snapshot assembles account, catalogue, space, broadcast and latency from fixed ids, so the
 * parts refer to one another consistently. The apply functions then layer devices, selections, a
 * finished connection test and live figures onto a snapshot, and have to run in that order because
 * the first step clears what later ones fill. Connection tests are accepted only for the start
 * plan the snapshot currently yields. Times are derived from a passed-in moment, so the same
 * moment gives the same times.
 */
#include "quarn/app/app/preview_snapshot.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "quarn/app/runtime/connection_test_task.hpp"

namespace quarn::app {

namespace {

using std::chrono::system_clock;

// The sample ids; every one names one entity of the sample data.
constexpr std::uint8_t kSermonSource = 1;
constexpr std::uint8_t kSpace = 2;
constexpr std::uint8_t kBroadcast = 3;
constexpr std::uint8_t kOrganization = 4;
constexpr std::uint8_t kGermanChannel = 5;
constexpr std::uint8_t kEnglishChannel = 6;
constexpr std::uint8_t kRussianChannel = 7;
constexpr std::uint8_t kUkrainianChannel = 8;
constexpr std::uint8_t kPolishChannel = 9;
constexpr std::uint8_t kAccount = 10;
// Sources, channels, the account and the rest draw on one range of numbers. 1 to 11 are taken, so
// a new entity needs a number outside them.
constexpr std::uint8_t kInterpreterSource = 11;

// A start plan, a connection test and the channel dialog all refuse a space that was
// never saved (revision 0), so the sample space and broadcast count as saved once.
constexpr std::int64_t kSampleRevision = 1;

// Used for the space and its broadcast alike, so both appear under one name.
constexpr std::string_view kSampleTitle = "Gottesdienst";
constexpr std::string_view kPreviewAdapter = "vorschau";
// The model ids are constants because the catalogue entries and the default pipeline both use
// them; a difference in spelling would leave the default pointing at no model.
constexpr std::string_view kSttModel = "preview-stt";
constexpr std::string_view kTranslationModel = "preview-translation";
constexpr std::string_view kTtsModel = "preview-tts";

constexpr std::uint32_t kLatencyWindowSeconds = 180;

constexpr std::uint32_t kPreviewSampleRate = 48000;
// preview_selections hands out every second channel from 0, so eight channels have room for four
// sources: 0, 2, 4 and 6.
constexpr std::uint16_t kPreviewDeviceChannels = 8;
constexpr std::int16_t kLaterSourceGainDb = -6;

constexpr std::chrono::seconds kMonitorTextSpacing{9};

// The finished sample test: a fast line that saturates the server's test ceiling both
// ways, so no start asks for a low-rate confirmation.
constexpr double kSampleRttMs = 18.5;
constexpr double kSampleJitterMs = 2.4;
// The sample transfer reaches exactly this value: 4,000,000 bytes in 2,000 ms are 32,000,000 bits
// in 2 s, or 16,000,000 bits per second. Change the figures together, or the test no longer sits
// at its ceiling.
constexpr std::uint64_t kSampleCeilingBps = 16000000;
constexpr sender_client::TransferMeasurement kSampleTransfer{4000000, 2000, 16000000, true};
// The "connection-test-low" send measurement: half of one input's MP3 rate.
constexpr sender_client::TransferMeasurement kLowUpload{16000, 2000, 64000, false};

// The "sending" page's figures.
constexpr std::uint64_t kSendingBytes = 13002342;
// At 48,000 frames a second this is 816 seconds, or 13 minutes 36 seconds. The byte count above
// fits that length: 13,002,342 bytes over 816 seconds come to about 127 kbit/s.
constexpr std::uint64_t kSendingFrames = 39168000;
// The sum of the three channel figures below, 9 + 8 + 6. Nothing computes it, so a change to one
// of them has to be carried over here.
constexpr std::uint32_t kSendingListeners = 23;
constexpr std::uint32_t kSendingDevices = 21;
constexpr std::uint32_t kGermanListeners = 9;
constexpr std::uint32_t kRussianListeners = 8;
constexpr std::uint32_t kUkrainianListeners = 6;

protocol::User sample_account() {
  protocol::User user;
  user.id = sample_id(kAccount);
  user.organization_id = sample_id(kOrganization);
  user.username = "vorschau";
  user.display_name = "Gestaltungsvorschau";
  user.status = "active";
  return user;
}

// The id is passed twice, as the entry's own id and again as its fourth value. An empty language
// list, as for the translation and speech models, is handed on as it is.
event_config::AdapterModel preview_model(std::string_view id, std::string_view label,
                                         std::vector<std::string> languages) {
  return event_config::AdapterModel{std::string(id), std::string(label), std::string(kPreviewAdapter),
                                    std::string(id), std::move(languages), true};
}

// The transcription model lists "de", the language of the sermon source that the translated
// channels start from.
event_config::AiCatalog sample_catalog() {
  event_config::AiCatalog catalog;
  catalog.stt.push_back(preview_model(kSttModel, "Beispiel · Transkription", {"de"}));
  catalog.translation.push_back(preview_model(kTranslationModel, "Beispiel · Textübersetzung", {}));
  catalog.tts.push_back(preview_model(kTtsModel, "Beispiel · Sprachausgabe", {}));
  catalog.default_pipeline =
      event_config::PipelineSelection{std::string(kSttModel), std::string(kTranslationModel), std::string(kTtsModel)};
  return catalog;
}

// A local mono source on one device channel at unity gain: the configuration rules
// refuse a device source without channels, and the preview's editor saves the sample.
event_config::InputSource sample_source(std::uint8_t id, std::string_view label, std::string_view language,
                                        std::uint16_t device_channel) {
  event_config::InputSource source;
  source.id = sample_id(id);
  source.label = label;
  source.language = language;
  // Channel and gain lists run side by side, one gain for one input channel, so both must keep the
  // same length.
  source.input_channels = {device_channel};
  source.gains = {1.0F};
  return source;
}

// Passes a source through without translation. The source number must belong to an entry in
// config.sources, since the route holds nothing but its id.
event_config::ListenerChannel direct_channel(std::uint8_t id, std::string_view label, std::string_view language,
                                             std::uint8_t source) {
  return event_config::ListenerChannel{sample_id(id), std::string(label), std::string(language),
                                       event_config::DirectRoute{sample_id(source)}};
}

// The route is fixed to the sermon source, so the Russian, Ukrainian and Polish channels all
// translate the same German original.
event_config::ListenerChannel translated_channel(std::uint8_t id, std::string_view label, std::string_view language,
                                                 std::string_view voice) {
  event_config::TranslationRoute route;
  route.source_id = sample_id(kSermonSource);
  route.voice = voice;
  return event_config::ListenerChannel{sample_id(id), std::string(label), std::string(language), std::move(route)};
}

event_config::EventConfig sample_config() {
  event_config::EventConfig config;
  // The device channels the preview's local assignments use too (every second one).
  config.sources = {sample_source(kSermonSource, "Predigt · Original", "de", 0),
                    sample_source(kInterpreterSource, "Dolmetscher · EN", "en", 2)};
  // Two channels carry a source directly and three are translated. apply_preview_sending finds its
  // channels by the codes "de", "ru" and "uk", so changing one of these would drop that channel's
  // listener figure.
  config.channels = {direct_channel(kGermanChannel, "Deutsch", "de", kSermonSource),
                     direct_channel(kEnglishChannel, "Englisch", "en", kInterpreterSource),
                     translated_channel(kRussianChannel, "Russisch", "ru", "ru-test"),
                     translated_channel(kUkrainianChannel, "Ukrainisch", "uk", "uk-test"),
                     translated_channel(kPolishChannel, "Polnisch", "pl", "pl-test")};
  config.original_source_id = sample_id(kSermonSource);
  config.translation_preroll_seconds = 3;
  config.listener_archive = false;
  config.listener_downloads = false;
  return config;
}

protocol::EventSpace sample_space(const event_config::EventConfig& config) {
  protocol::EventSpace space;
  space.id = sample_id(kSpace);
  space.organization_id = sample_id(kOrganization);
  space.title = kSampleTitle;
  space.revision = kSampleRevision;
  space.config = config;
  // Must name the same id as sample_broadcast. The live figures then belong to the same broadcast
  // whether it is loaded or only known through the space.
  space.current_broadcast_id = sample_id(kBroadcast);
  return space;
}

protocol::Event sample_broadcast(const event_config::EventConfig& config, system_clock::time_point now) {
  protocol::Event event;
  event.id = sample_id(kBroadcast);
  event.organization_id = sample_id(kOrganization);
  event.title = kSampleTitle;
  event.status = protocol::EventStatus::Live;
  event.revision = kSampleRevision;
  event.config = config;
  event.access_mode = "public";
  // Set back from the given moment, so the broadcast has already been running for a while when the
  // screen opens.
  event.started_at = core::Timestamp::from_system(now - kDemoBroadcastAge);
  return event;
}

protocol::ChannelLatency latency_row(std::uint8_t channel, std::string_view language, std::uint32_t samples,
                                     std::uint64_t start_median, std::uint64_t start_last,
                                     std::optional<std::uint64_t> end_median, std::optional<std::uint64_t> end_last) {
  // The two end values stay optional: a row without synthesis passes nullopt rather than 0, which
  // would read as an instant result.
  return protocol::ChannelLatency{sample_id(channel), std::string(language), samples, start_median, start_last,
                                  end_median, end_last};
}

// The Russian channel has two rows, told apart by language: "de" for recognition and "ru" for the
// translation. A row is therefore not identified by its channel id alone.
protocol::LiveLatency sample_latency() {
  protocol::LiveLatency latency;
  latency.broadcast_id = sample_id(kBroadcast);
  latency.window_seconds = kLatencyWindowSeconds;
  // The recognition row of the Russian channel has no synthesis figures.
  latency.channels = {latency_row(kRussianChannel, "de", 9, 1400, 1200, std::nullopt, std::nullopt),
                      latency_row(kRussianChannel, "ru", 14, 6800, 7400, 2300, 2600),
                      latency_row(kUkrainianChannel, "uk", 12, 8900, 8100, 3100, 2900)};
  return latency;
}

// Returns null without a list, without a selection, or when the selected id is not in the list.
// The pointer leads into the snapshot's shared list and is valid only until that list is replaced.
const protocol::EventSpace* selected_space(const RuntimeSnapshot& snapshot) {
  if (!snapshot.event_spaces || !snapshot.selected_event_space_id) return nullptr;
  const auto& spaces = *snapshot.event_spaces;
  const auto found = std::find_if(spaces.begin(), spaces.end(), [&](const protocol::EventSpace& space) {
    return space.id == *snapshot.selected_event_space_id;
  });
  return found == spaces.end() ? nullptr : &*found;
}

// Takes the first channel in configuration order if several share a language. The comparison is
// exact, so "de" does not match "de-DE". A null space is allowed and gives no id, which spares
// callers a check of their own.
std::optional<core::Uuid> first_channel_of(const protocol::EventSpace* space, std::string_view language) {
  if (space == nullptr) return std::nullopt;
  const auto& channels = space->config.channels;
  const auto found = std::find_if(channels.begin(), channels.end(),
                                  [&](const event_config::ListenerChannel& c) { return c.language == language; });
  if (found == channels.end()) return std::nullopt;
  return found->id;
}

// Upload and download share one measurement; apply_preview_low_send_rate later replaces just the
// upload.
sender_client::ConnectionTestResult sample_test_result(system_clock::time_point now) {
  return sender_client::ConnectionTestResult{kSampleRttMs, kSampleJitterMs, kSampleCeilingBps, kSampleTransfer,
                                             kSampleTransfer, core::Timestamp::from_system(now)};
}

// A finished sample test for the preview's current start plan; false without a plan.
bool store_test_for_current_plan(RuntimeSnapshot& preview, const core::Uuid& test_id, system_clock::time_point now) {
  // The plan is taken from the same snapshot that preview_connection_result checks it against, so
  // the comparison there holds and a result is stored. Callers may therefore read the result after
  // true.
  std::optional<StartPlan> plan = start_plan(preview);
  if (!plan) return false;
  preview_connection_result(preview, command::Connection{std::move(*plan), test_id, false}, now);
  return true;
}

// The broadcast the live figures belong to: the loaded one, else the space's current one.
core::Uuid figures_broadcast_id(const RuntimeSnapshot& preview, const protocol::EventSpace* space) {
  if (preview.broadcast) return preview.broadcast->id;
  if (space != nullptr && space->current_broadcast_id) return *space->current_broadcast_id;
  // With neither a loaded broadcast nor a current one in the space, the figures carry a default id
  // that belongs to no sample entity.
  return core::Uuid{};
}

}  // namespace

// Puts the number in the last byte and leaves the others at zero, so an id is the same on each run
// and can be recognised: sample_id(11) ends in 0b.
core::Uuid sample_id(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.back() = n;
  return core::Uuid(bytes);
}

// Starts from the default snapshot and fills in the parts the screens need. Devices and selections
// are left to apply_preview_inputs, and listener figures to apply_preview_sending.
RuntimeSnapshot demo_snapshot(system_clock::time_point now) {
  RuntimeSnapshot snapshot = snapshot_default();
  snapshot.server_key = "Beispieldaten";
  snapshot.account = sample_account();
  snapshot.ai_catalog = std::make_shared<const event_config::AiCatalog>(sample_catalog());

  // One configuration is copied into the space, the broadcast and config_in_use. They are equal at
  // the start but independent afterwards, so a later change has to reach each copy it concerns.
  const event_config::EventConfig config = sample_config();
  snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
      std::vector<protocol::EventSpace>{sample_space(config)});
  // Has to match the id set in sample_space, or selected_space finds nothing and the selections
  // stay empty.
  snapshot.selected_event_space_id = sample_id(kSpace);
  snapshot.broadcast = sample_broadcast(config, now);
  // What a selection of the space publishes while its broadcast is open: the screens
  // read the channels and sources from here.
  snapshot.config_in_use = config;
  snapshot.latency = sample_latency();
  return snapshot;
}

// Gives equal values on each call. apply_preview_inputs relies on this to recognise the device in
// the list instead of adding it again.
InputDeviceEntry preview_input_device() {
  InputDeviceEntry device;
  device.name = "Beispiel · X-USB";
  device.profile.platform = "synthetic";
  device.profile.backend = "synthetic";
  device.profile.device_id = "preview-input";
  device.profile.input = protocol::InputFormat{kPreviewSampleRate, kPreviewDeviceChannels};
  device.profile.sample_format = "f32";
  return device;
}

// Appends to out without clearing it, so a caller can build up several devices in turn. first
// shifts the channels only: with first = 1 the sources get channels 2, 4 and so on.
void preview_selections(std::span<const event_config::InputSource> sources, const InputDeviceEntry& device,
                        std::size_t first, std::vector<protocol::Selection>& out) {
  for (std::size_t k = 0; k < sources.size(); ++k) {
    protocol::Selection selection;
    selection.source_id = sources[k].id;
    selection.profile = device.profile;
    // Overrides the rate in this copy of the profile, so a selection runs at 48,000 whatever the
    // passed device states.
    selection.profile.input.sample_rate = kPreviewSampleRate;
    selection.input_channels = {static_cast<std::uint16_t>(2 * (first + k))};
    // Depends on k alone, so the first source of each call gets 0 dB even when first is above
    // zero; those after it get -6 dB.
    selection.gain_db = k == 0 ? std::int16_t{0} : kLaterSourceGainDb;
    out.push_back(std::move(selection));
  }
}

std::span<const SampleSentencePair> demo_sentence_pairs() {
  // Static, because the returned span points into this array and would dangle if it were a plain
  // local.
  static constexpr std::array<SampleSentencePair, 4> kPairs{{
      {"Die Lesung des heutigen Sonntags steht im Evangelium nach Lukas, im 15. Kapitel.",
       "Чтение этого воскресенья — из Евангелия от Луки, пятнадцатая глава."},
      {"Jesus erzählt drei Gleichnisse vom Verlorenen: vom verlorenen Schaf, von der verlorenen Münze und vom "
       "verlorenen Sohn.",
       "Иисус рассказывает три притчи о потерянном: о потерянной овце, о потерянной драхме и о блудном сыне."},
      {"Zuerst geht es um ein Schaf, das sich verirrt hat.", "Сначала речь идёт об овце, которая заблудилась."},
      {"Der Hirte lässt die neunundneunzig zurück und sucht das eine.",
       "Пастух оставляет девяносто девять и ищет одну."},
  }};
  return kPairs;
}

// Makes one Russian text per pair, oldest first, with the German sentence attached as its
// original. The ids are the positions "0", "1" and so on, so they are unique only within one
// returned list.
std::vector<protocol::MonitorText> demo_monitor_texts(std::span<const SampleSentencePair> pairs,
                                                      system_clock::time_point now) {
  std::vector<protocol::MonitorText> texts;
  texts.reserve(pairs.size());
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    // Counted back from the last pair, so none is confirmed in the future.
    const auto age = kMonitorTextSpacing * static_cast<std::int64_t>(pairs.size() - j);
    // With four pairs the ages are 36, 27, 18 and 9 seconds, so even the newest text lies one
    // spacing back.
    protocol::MonitorText text;
    text.id = std::to_string(j);
    text.text = pairs[j].russian;
    text.language = "ru";
    text.kind = "translation";
    text.confirmed_at = core::Timestamp::from_system(now - age);
    text.original = protocol::MonitorOriginal{std::string(pairs[j].german), "de"};
    texts.push_back(std::move(text));
  }
  return texts;
}

void preview_connection_result(RuntimeSnapshot& preview, const command::Connection& payload,
                               system_clock::time_point now) {
  // A request for a plan that no longer matches the snapshot is dropped without a trace, so a
  // result never appears beside selections it was not measured for.
  const std::optional<StartPlan> current = start_plan(preview);
  if (!current || *current != payload.plan) return;
  ConnectionTestStatus& status = preview.connection_test;
  // A cancel clears the result but keeps the plan and test id already stored. The payload's own
  // test id is not compared.
  if (payload.cancel) {
    status.result.reset();
    status.running = false;
    status.cancelled = true;
    return;
  }
  // Starting from a fresh status also wipes the cancelled and running marks of an earlier test.
  // The sample result is there at once, so no running phase is shown.
  status = ConnectionTestStatus{};
  status.plan = payload.plan;
  status.test_id = payload.test_id;
  status.result = std::make_shared<const sender_client::ConnectionTestResult>(sample_test_result(now));
}

void apply_preview_inputs(RuntimeSnapshot& preview) {
  const InputDeviceEntry device = preview_input_device();
  // Looks for an equal device first, so applying the page repeatedly adds no second entry; devices
  // already listed stay.
  if (std::find(preview.input_devices.begin(), preview.input_devices.end(), device) == preview.input_devices.end()) {
    preview.input_devices.push_back(device);
  }
  // preview_selections only appends, so old entries have to go first. Without a selected space the
  // list then stays empty.
  preview.selections.clear();
  if (const protocol::EventSpace* space = selected_space(preview)) {
    preview_selections(space->config.sources, device, 0, preview.selections);
  }
  // No members, no status text, no meters, no stream entry and no error.
  preview.stream_status = StreamGroupState{};
}

PreviewListenerChannels apply_preview_sending(RuntimeSnapshot& preview, core::Uuid test_id,
                                              system_clock::time_point now) {
  // Has to come first: it sets the selections in place for the start plan and resets
  // stream_status, which would wipe the summary stored further down.
  apply_preview_inputs(preview);
  store_test_for_current_plan(preview, test_id, now);

  StreamMember entry;
  entry.state = "sending";
  entry.bytes_sent = kSendingBytes;
  entry.gain_db = 0;
  CaptureCounters counters;
  counters.next_frame = kSendingFrames;
  entry.capture = counters;
  const protocol::EventSpace* space = selected_space(preview);
  // The stream entry describes the first selection only. Without one, source, profile and channels
  // keep their defaults, while the state is still "sending".
  if (!preview.selections.empty()) {
    const protocol::Selection& first = preview.selections.front();
    entry.input_channels = first.input_channels;
    entry.source_id = first.source_id;
    entry.profile = first.profile;
  }
  if (space != nullptr) entry.space_id = space->id;
  preview.stream_status.summary = std::move(entry);

  // Looked up by language in the selected space, not by the sample ids, so the figures also land
  // on channels of an edited configuration. The ids are returned so the caller can set peaks for
  // the same channels.
  const PreviewListenerChannels channels{first_channel_of(space, "de"), first_channel_of(space, "ru"),
                                         first_channel_of(space, "uk")};
  protocol::LiveListeners listeners;
  listeners.broadcast_id = figures_broadcast_id(preview, space);
  listeners.listeners = kSendingListeners;
  listeners.devices = kSendingDevices;
  // Holds pointers to the optional ids in channels, which outlives the loop.
  const std::array<std::pair<const std::optional<core::Uuid>*, std::uint32_t>, 3> split{
      {{&channels.german, kGermanListeners}, {&channels.russian, kRussianListeners},
       {&channels.ukrainian, kUkrainianListeners}}};
  for (const auto& [channel, count] : split) {
    // A language without a channel is left out, but the total stays at 23, so the listed channels
    // can then add up to less.
    if (*channel) listeners.channels.push_back(protocol::ChannelListeners{**channel, count});
  }
  preview.listeners = std::move(listeners);
  return channels;
}

void apply_preview_low_send_rate(RuntimeSnapshot& preview, core::Uuid test_id, system_clock::time_point now) {
  // False means there is no start plan and nothing was stored. Going on would use a missing result
  // or one from an earlier test.
  if (!store_test_for_current_plan(preview, test_id, now)) return;
  // The stored result is shared and read-only, so the upload is changed in a copy that then takes
  // its place. Round trip, jitter and download stay those of the fast line.
  auto result = std::make_shared<sender_client::ConnectionTestResult>(*preview.connection_test.result);
  result->upload = kLowUpload;
  preview.connection_test.result = std::move(result);
}

}  // namespace quarn::app
