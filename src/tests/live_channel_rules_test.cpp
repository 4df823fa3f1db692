// The rules of a translation channel added to a running broadcast: the language table,
// what a new draft proposes, the snapshot text, the request built from the draft with
// its error kinds, the command and its outcome, and the voice list.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/live_channels/channel_pickers.hpp"
#include "quarn/app/live_channels/live_channel_draft.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using event_config::DirectRoute;
using event_config::ListenerChannel;
using event_config::TranslationRoute;

// The two ids are fixed so that the case tables can name a source before a snapshot exists. A case
// further down uses sample_id(250) for an original source that is not in the list.
const Uuid kSermon = sample_id(101);
const Uuid kInterpreter = sample_id(102);

// Draws a new channel id on each call, so channels put into one list differ in id even when
// language and source are the same.
ListenerChannel direct(std::string language, const Uuid& source) {
  return ListenerChannel{Uuid::new_v4(), "Kanal", std::move(language), DirectRoute{source}};
}
ListenerChannel translated(std::string language, const Uuid& source) {
  // Only the source and the voice are set; glossary and pipeline stay at the defaults of
  // TranslationRoute.
  TranslationRoute route;
  route.source_id = source;
  route.voice = "default";
  return ListenerChannel{Uuid::new_v4(), "Kanal", std::move(language), route};
}

event_config::InputSource source(const Uuid& id, std::string label, std::string language) {
  event_config::InputSource s;
  s.id = id;
  s.label = std::move(label);
  s.language = std::move(language);
  // One input channel and one gain, so the two lists have the same length.
  s.input_channels = {0};
  s.gains = {1.0F};
  return s;
}

// Signed in, a live broadcast with two sources (German sermon as the original, an
// English interpreter) and no channels.
RuntimeSnapshot on_air() {
  // The account, server key, selected space and AI catalogue come from demo_snapshot and stay as
  // they are. Only the broadcast's sources, channels and original source are replaced, so a test
  // that needs another state must edit the returned copy.
  RuntimeSnapshot s = demo_snapshot();
  event_config::EventConfig& config = s.broadcast->config;
  config.sources = {source(kSermon, "Predigt", "de"), source(kInterpreter, "Dolmetscher", "en")};
  config.channels.clear();
  config.original_source_id = kSermon;
  return s;
}

// The lookup compares the code exactly: "en" becomes "Englisch" but "EN" comes back as "EN". An
// unknown or empty code is returned unchanged, not reported as an error.
TEST(LanguageName, SevenCodesHaveGermanNamesEverythingElseIsItsOwnName) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"en", "Englisch"}, {"ru", "Russisch"},        {"uk", "Ukrainisch"}, {"pl", "Polnisch"},
      {"es", "Spanisch"}, {"fr", "Französisch"}, {"de", "Deutsch"},    {"EN", "EN"},
      {"", ""},           {"ar", "ar"},               {"en-GB", "en-GB"},   {"e", "e"},
  };
  for (const auto& [code, name] : rows) EXPECT_EQ(language_name(code), name) << code;
}

// Languages are tried in a fixed order that starts en, ru, uk, pl. One counts as taken when a
// channel of the original source has it, whether by a direct or a translated route. With en, ru
// and uk taken the proposal is therefore "pl", and with all seven taken there is no draft.
TEST(NewLiveChannelDraft, ProposesTheFirstFreeLanguageOfTheOriginalInput) {
  struct Case {
    const char* name;
    std::function<void(RuntimeSnapshot&)> edit;
    std::optional<std::string> language;  // none: no draft
    // Read only where a draft is expected; the one case that moves the original source to the
    // interpreter overrides it.
    Uuid source = kSermon;
  };
  // The returned function runs long after this call has ended, when the loop reaches its case, so
  // it must hold its own copy of the list.
  const auto channels = [](std::vector<ListenerChannel> list) {
    return [list](RuntimeSnapshot& s) { s.broadcast->config.channels = list; };
  };
  // A missing original source, or one that is not among the sources, still gives a draft on the
  // sermon, the first entry of the list. An interrupted broadcast still takes new channels; a
  // prepared, finalizing, ending or ended one does not.
  const Case cases[] = {
      {"nothing set up yet", [](RuntimeSnapshot&) {}, "en"},
      {"en, ru and uk covered by either route",
       channels({direct("en", kSermon), translated("ru", kSermon), translated("uk", kSermon)}), "pl"},
      {"a translation EN blocks en", channels({translated("EN", kSermon)}), "ru"},
      {"another input's channel blocks nothing", channels({direct("en", kInterpreter)}), "en"},
      {"all seven taken",
       channels({direct("en", kSermon), direct("ru", kSermon), direct("uk", kSermon), direct("pl", kSermon),
                 direct("es", kSermon), direct("fr", kSermon), translated("de", kSermon)}),
       std::nullopt},
      {"the original source is the interpreter",
       [](RuntimeSnapshot& s) {
         // The same English channel on the interpreter blocks nothing while the sermon is the
         // original. Once the original moves to the interpreter it takes "en", and the proposal
         // goes on to "ru".
         s.broadcast->config.original_source_id = kInterpreter;
         s.broadcast->config.channels = {direct("en", kInterpreter)};
       },
       "ru", kInterpreter},
      {"an original source that is not among the sources",
       [](RuntimeSnapshot& s) { s.broadcast->config.original_source_id = sample_id(250); }, "en"},
      {"no original source", [](RuntimeSnapshot& s) { s.broadcast->config.original_source_id.reset(); }, "en"},
      {"no sources", [](RuntimeSnapshot& s) { s.broadcast->config.sources.clear(); }, std::nullopt},
      {"interrupted", [](RuntimeSnapshot& s) { s.broadcast->status = protocol::EventStatus::Interrupted; }, "en"},
      {"prepared", [](RuntimeSnapshot& s) { s.broadcast->status = protocol::EventStatus::Prepared; }, std::nullopt},
      {"finalizing", [](RuntimeSnapshot& s) { s.broadcast->status = protocol::EventStatus::Finalizing; },
       std::nullopt},
      {"end requested", [](RuntimeSnapshot& s) { s.broadcast->end_requested_at = core::Timestamp{1, 0}; },
       std::nullopt},
      {"ended", [](RuntimeSnapshot& s) { s.broadcast->ended_at = core::Timestamp{1, 0}; }, std::nullopt},
      {"no broadcast loaded", [](RuntimeSnapshot& s) { s.broadcast.reset(); }, std::nullopt},
      {"no space selected", [](RuntimeSnapshot& s) { s.selected_event_space_id.reset(); }, std::nullopt},
      {"signed out", [](RuntimeSnapshot& s) { s.account.reset(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each case, because the edits remove accounts, broadcasts and sources
    // that the next case needs.
    RuntimeSnapshot s = on_air();
    c.edit(s);
    const std::optional<LiveChannelDraft> draft = new_live_channel_draft(s);
    // Must be an ASSERT: the lines below read both the draft and the expected language, which is
    // only valid when the two agree on being present.
    ASSERT_EQ(draft.has_value(), c.language.has_value());
    if (!draft) continue;
    EXPECT_EQ(draft->channel.language, *c.language);
    EXPECT_EQ(draft->channel.label, language_name(*c.language));
    // std::get throws if the route is of another kind, so this line also checks that a proposal is
    // a translation and not a direct route.
    const auto& route = std::get<TranslationRoute>(draft->channel.route);
    EXPECT_EQ(route.source_id, c.source);
    EXPECT_EQ(route.voice, "default");
    // Either optional being set makes the condition true, so one line covers both.
    EXPECT_FALSE(route.glossary_id || route.pipeline);
  }
}

TEST(NewLiveChannelDraft, StartsSavedWithItsScopeFreshIdsAndTheCatalogueDefault) {
  RuntimeSnapshot s = on_air();
  const LiveChannelDraft draft = new_live_channel_draft(s).value();
  // The draft remembers the session, space and event it was opened for. live_channel_from_draft
  // compares them with the current snapshot and answers Conflict when they no longer match.
  EXPECT_EQ(draft.scope, (SessionScope{s.server_key, s.account->id}));
  EXPECT_EQ(draft.space_id, *s.selected_event_space_id);
  EXPECT_EQ(draft.event_id, s.broadcast->id);
  EXPECT_FALSE(draft.channel.id.is_nil());
  EXPECT_FALSE(draft.operation_id.is_nil());
  // Two separate ids: the first becomes the id of the channel itself, the second travels in the
  // request as its operation id.
  EXPECT_NE(draft.channel.id, draft.operation_id);
  // The selection is filled in although custom_pipeline is off, so switching to custom models
  // starts from a complete choice instead of an empty one.
  EXPECT_EQ(draft.pipeline, *s.ai_catalog->default_pipeline);
  EXPECT_FALSE(draft.custom_pipeline || draft.other_language || draft.other_voice || draft.discard_open);
  EXPECT_EQ(draft.pending, LiveChannelPending::none);
  // The saved text is taken from the finished draft. If a field of the channel were set after it,
  // a dialog just opened would already count as changed.
  EXPECT_EQ(draft.saved_snapshot, live_channel_draft_snapshot(draft));
  EXPECT_FALSE(live_channel_draft_dirty(draft));

  // Without a catalogue there is no default to copy, so the selection is empty. A draft is still
  // made, since the server's own default can be used.
  s.ai_catalog.reset();
  EXPECT_EQ(new_live_channel_draft(s)->pipeline, event_config::PipelineSelection{});
  // Two openings never share an operation.
  EXPECT_NE(new_live_channel_draft(s)->operation_id, new_live_channel_draft(s)->operation_id);
}

TEST(LiveChannelDraftSnapshot, IsTheChannelThePolicyAndThePipelineOnly) {
  LiveChannelDraft draft = new_live_channel_draft(on_air()).value();
  const std::string saved = draft.saved_snapshot;
  std::string channel;
  // The expected text is built with the event_config writers, so their format may change without
  // breaking this test. What is fixed here is the frame around them: a bracketed list of channel,
  // custom_pipeline flag and pipeline, in that order.
  event_config::write_listener_channel(channel, draft.channel);
  std::string pipeline;
  event_config::write_pipeline_selection(pipeline, draft.pipeline);
  EXPECT_EQ(saved, "[" + channel + ",false," + pipeline + "]");

  // These three fields only steer the dialog. If they entered the text, opening a free text field
  // or showing a message would count as an unsaved change.
  draft.other_voice = true;
  draft.other_language = true;
  draft.message = "x";
  EXPECT_EQ(live_channel_draft_snapshot(draft), saved);
  EXPECT_FALSE(live_channel_draft_dirty(draft));

  // The comparison is with the saved text, not with a flag that remembers editing. Typing the old
  // label again therefore makes the draft unchanged again.
  draft.channel.label = "Englisch (live)";
  EXPECT_TRUE(live_channel_draft_dirty(draft));
  draft.channel.label = "Englisch";
  EXPECT_FALSE(live_channel_draft_dirty(draft));

  draft.custom_pipeline = true;
  EXPECT_TRUE(live_channel_draft_dirty(draft));
  draft.custom_pipeline = false;
  // With custom_pipeline back at false the text equals the saved one, yet the draft counts as
  // changed while a command is pending or the discard question is open. Comparing the texts alone
  // would miss both.
  draft.pending = LiveChannelPending::check;
  EXPECT_TRUE(live_channel_draft_dirty(draft));
  draft.pending = LiveChannelPending::none;
  draft.discard_open = true;
  EXPECT_TRUE(live_channel_draft_dirty(draft));
}

TEST(LiveChannelFromDraft, FailsWithTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    // Gets the draft and the snapshot, because a rule can be broken from either side: by what was
    // entered or by what has changed in the session since the draft was opened.
    std::function<void(LiveChannelDraft&, RuntimeSnapshot&)> edit;
    std::optional<ErrorKind> kind;  // none: a request
  };
  using D = LiveChannelDraft;
  using S = RuntimeSnapshot;
  // The return type is spelled out so that a reference comes back; without it the lambda would
  // return a copy and the edits would not reach the draft.
  const auto route = [](D& d) -> TranslationRoute& { return std::get<TranslationRoute>(d.channel.route); };
  const Case cases[] = {
      {"a complete draft", [](D&, S&) {}, std::nullopt},
      {"signed out", [](D&, S& s) { s.account.reset(); }, ErrorKind::Conflict},
      {"another account", [](D& d, S&) { d.scope.account_id = Uuid::new_v4(); }, ErrorKind::Conflict},
      {"another space selected", [](D&, S& s) { s.selected_event_space_id = Uuid::new_v4(); }, ErrorKind::Conflict},
      {"no event loaded", [](D&, S& s) { s.broadcast.reset(); }, ErrorKind::Conflict},
      {"the broadcast ended", [](D&, S& s) { s.broadcast->ended_at = core::Timestamp{1, 0}; }, ErrorKind::Conflict},
      {"a direct route", [](D& d, S&) { d.channel.route = DirectRoute{kSermon}; }, ErrorKind::Invalid},
      {"custom models without a catalogue",
       [](D& d, S& s) {
         d.custom_pipeline = true;
         s.ai_catalog.reset();
       },
       ErrorKind::ServerUpdateRequired},
      {"custom models without a catalogue come before a missing source",
       [route](D& d, S& s) {
         // Two rules are broken at once. A foreign source alone gives Invalid, as the next case
         // shows, so getting ServerUpdateRequired here proves that the catalogue is looked at
         // first.
         d.custom_pipeline = true;
         s.ai_catalog.reset();
         route(d).source_id = Uuid::new_v4();
       },
       ErrorKind::ServerUpdateRequired},
      {"a source that is not the event's", [route](D& d, S&) { route(d).source_id = Uuid::new_v4(); },
       ErrorKind::Invalid},
      {"a custom model that is not in the catalogue",
       [](D& d, S&) {
         d.custom_pipeline = true;
         // Only the stt model is replaced; the other stages keep the catalogue's defaults, so one
         // unknown model is enough to refuse the whole selection.
         d.pipeline.stt = "unknown";
       },
       ErrorKind::Invalid},
      {"a custom selection with nothing chosen",
       [](D& d, S&) {
         d.custom_pipeline = true;
         d.pipeline = {};
       },
       ErrorKind::Invalid},
      {"the default pipeline cannot recognise the source's language",
       [route](D& d, S&) { route(d).source_id = kInterpreter; }, ErrorKind::Invalid},
      {"no catalogue and the server's default: nothing to test",
       [route](D& d, S& s) {
         // The same source as in the case before, which fails. Without a catalogue and with custom
         // models off there is no model whose languages could be compared, so the request is built
         // and the decision is left to the server.
         s.ai_catalog.reset();
         route(d).source_id = kInterpreter;
       },
       std::nullopt},
      {"a channel id the event already has",
       [](D& d, S& s) {
         // The channel added to the event is Ukrainian and the draft is English, so the shared id
         // is the only thing the two have in common besides their source.
         s.broadcast->config.channels.push_back(translated("uk", kSermon));
         d.channel.id = s.broadcast->config.channels.back().id;
       },
       ErrorKind::Invalid},
      {"an empty name", [](D& d, S&) { d.channel.label.clear(); }, ErrorKind::Invalid},
      {"a revision the server never gives", [](D&, S& s) { s.broadcast->revision = 0; }, ErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = on_air();
    // Set before the edit so that a case can overwrite it. It must not be 0, because a revision of
    // 0 is refused with Conflict, as the last case shows.
    s.broadcast->revision = 9;
    // The draft has to be made before the edit: once signed out or without a running broadcast,
    // new_live_channel_draft returns nothing and there would be no draft to test.
    LiveChannelDraft draft = new_live_channel_draft(s).value();
    c.edit(draft, s);
    const auto result = live_channel_from_draft(draft, s);
    if (c.kind) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.kind) << core::error_kind_name(result.error());
    } else {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a request.
      ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
      EXPECT_EQ(result->expected_revision, s.broadcast->revision);
      EXPECT_EQ(result->operation_id, draft.operation_id);
      EXPECT_EQ(result->channel.id, draft.channel.id);
      EXPECT_FALSE(std::get<TranslationRoute>(result->channel.route).pipeline);  // the server's default
    }
  }
}

TEST(LiveChannelFromDraft, ACustomChoiceTravelsWithTheRoute) {
  RuntimeSnapshot s = on_air();
  LiveChannelDraft draft = new_live_channel_draft(s).value();
  // Turning the switch on is enough, because the draft already carries the catalogue's default
  // selection, and that one can recognise the German sermon.
  draft.custom_pipeline = true;
  const auto request = live_channel_from_draft(draft, s);
  ASSERT_TRUE(request.has_value());
  // The selection is written into the channel of the request, which is a copy. The draft keeps it
  // in its own field, so turning custom models off again leaves nothing behind on the route.
  EXPECT_EQ(std::get<TranslationRoute>(request->channel.route).pipeline, draft.pipeline);
  // The draft itself keeps no pipeline on its route.
  EXPECT_FALSE(std::get<TranslationRoute>(draft.channel.route).pipeline);
}

TEST(LiveChannelAction, EveryCommandHasItsOwnIdAndItsOutcomeEndsThePendingState) {
  RuntimeSnapshot s = on_air();
  LiveChannelDraft draft = new_live_channel_draft(s).value();
  // An old message, so that the check below can tell clearing it from never having had one.
  draft.message = "alt";
  // An empty request means a check: the command carries no channel and only asks about the
  // broadcast. The call also changes the draft, which gets a new action_id, a pending state and no
  // message.
  const command::LiveTranslation check = begin_live_channel_action(draft, std::nullopt);
  EXPECT_EQ(draft.pending, LiveChannelPending::check);
  EXPECT_FALSE(draft.message);
  EXPECT_EQ(check.request_id, draft.action_id);
  EXPECT_EQ(check.scope, draft.scope);
  EXPECT_EQ(check.event_space_id, draft.space_id);
  EXPECT_EQ(check.broadcast_id, draft.event_id);
  EXPECT_FALSE(check.channel);

  // Copied now, because the next command overwrites action_id.
  const Uuid first = draft.action_id;
  // The draft is still pending as a check at this point; that does not stop a request from being
  // built from it.
  const command::LiveTranslation add = begin_live_channel_action(draft, live_channel_from_draft(draft, s).value());
  EXPECT_NE(draft.action_id, first);
  EXPECT_EQ(draft.pending, LiveChannelPending::add);
  ASSERT_TRUE(add.channel);
  EXPECT_EQ(add.channel->id, draft.channel.id);
  // The request id is new for each command, while the operation id stays the one the draft was
  // opened with. Sending the same draft again thus repeats one operation instead of starting a
  // second.
  EXPECT_EQ(add.operation_id, draft.operation_id);
  EXPECT_EQ(add.expected_revision, s.broadcast->revision);

  struct Case {
    const char* name;
    LiveChannelPending pending;
    std::uint8_t outcome;
    // Whether the result carries the draft's own action_id; if not, a random id stands in for
    // another command.
    bool own_id;
    std::optional<std::string> error;
    // The return value of take_live_channel_outcome: true tells the caller to close the dialog.
    bool closes;
    LiveChannelPending after;
    std::optional<std::string> message;
  };
  const std::string fallback(kLiveChannelNotConfirmed);
  // Only an add that succeeded closes the dialog. A check that succeeded and a failure leave it
  // open but end the pending state. A foreign id changes nothing, so the draft goes on waiting for
  // its own result.
  const Case cases[] = {
      {"an add succeeded", LiveChannelPending::add, ResultMarker::kSucceeded, true, {}, true,
       LiveChannelPending::none, {}},
      {"a check succeeded", LiveChannelPending::check, ResultMarker::kSucceeded, true, {}, false,
       LiveChannelPending::none, {}},
      {"a failure with a text", LiveChannelPending::add, ResultMarker::kFailed, true, "Konflikt", false,
       LiveChannelPending::none, "Konflikt"},
      {"a failure without a text", LiveChannelPending::check, ResultMarker::kFailed, true, {}, false,
       LiveChannelPending::none, fallback},
      {"another command's outcome", LiveChannelPending::add, ResultMarker::kSucceeded, false, {}, false,
       LiveChannelPending::add, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The draft is shared by the cases, so pending state and message are set again each time. The
    // action_id remains that of the add above, and the results with own_id refer to it.
    draft.pending = c.pending;
    draft.message.reset();
    s.live_translation_result = ResultMarker{c.own_id ? draft.action_id : Uuid::new_v4(), c.outcome};
    // Becomes the message only for a failure of the draft's own command. When it is empty the
    // fixed text takes its place, so a failure does not pass in silence.
    s.error_text = c.error;
    EXPECT_EQ(take_live_channel_outcome(draft, s), c.closes);
    EXPECT_EQ(draft.pending, c.after);
    EXPECT_EQ(draft.message, c.message);
  }
}

TEST(LiveChannelSupport, CountsOnlyTheCheckOfTheDraftsOwnSessionSpaceAndBroadcast) {
  RuntimeSnapshot s = on_air();
  const LiveChannelDraft draft = new_live_channel_draft(s).value();
  EXPECT_FALSE(live_channel_support(draft, s).check_done);
  // Session, space and broadcast are taken from the draft and all flags are true, so the unedited
  // state matches. Each edit below then breaks exactly one condition.
  LiveTranslationDialog state{draft.scope, draft.space_id, draft.event_id, true, true, true};
  struct Case {
    const char* name;
    std::function<void(LiveTranslationDialog&)> edit;
    bool done;
    bool supported;
  };
  // Support is reported only together with a finished check: in the "not finished" case the
  // supported flag is still set in the dialog's state, yet the answer is false for both.
  const Case cases[] = {
      {"its own", [](LiveTranslationDialog&) {}, true, true},
      {"not supported", [](LiveTranslationDialog& t) { t.live_translation_supported = false; }, true, false},
      {"not finished", [](LiveTranslationDialog& t) { t.checked = false; }, false, false},
      {"another server", [](LiveTranslationDialog& t) { t.scope.server_key += "x"; }, false, false},
      {"another space", [](LiveTranslationDialog& t) { t.event_space_id = Uuid::new_v4(); }, false, false},
      {"another broadcast", [](LiveTranslationDialog& t) { t.broadcast_id = Uuid::new_v4(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits a copy; otherwise one mismatch would stay in place for the cases that follow.
    LiveTranslationDialog edited = state;
    c.edit(edited);
    s.live_translation = edited;
    const LiveChannelSupport support = live_channel_support(draft, s);
    EXPECT_EQ(support.check_done, c.done);
    EXPECT_EQ(support.supported, c.supported);
  }
}

TEST(VoiceEntries, StandardVoiceTheCataloguesVoicesOfTheLanguageAndAnOtherVoice) {
  event_config::VoiceCatalog voices;
  // Voices are listed under the id of their speech model, each with id, label and language. For an
  // "en" channel on "voice-a" this leaves Anna and Boris, since "EN" matches as well, and drops
  // Olga.
  voices.voices["voice-a"] = {{"anna", "Anna", "en"}, {"boris", "Boris", "EN"}, {"olga", "Olga", "uk"}};
  voices.voices["voice-b"] = {{"carl", "Carl", "en"}};
  event_config::AiCatalog catalog;
  catalog.default_pipeline = event_config::PipelineSelection{"asr", "mt", "voice-a"};

  struct Case {
    const char* name;
    std::function<void(LiveChannelDraft&, RuntimeSnapshot&)> edit;
    std::vector<std::string> labels;
    std::string shown;
  };
  using D = LiveChannelDraft;
  using S = RuntimeSnapshot;
  // Returns a reference so that an assignment in a case changes the draft's route.
  const auto voice = [](D& d) -> std::string& { return std::get<TranslationRoute>(d.channel.route).voice; };
  const Case cases[] = {
      {"the default model's voices for en, letter case ignored", [](D&, S&) {},
       {"Standardstimme", "Anna", "Boris", "Andere Stimme …"}, "Standardstimme"},
      {"a custom speech model", [](D& d, S&) { d.custom_pipeline = true; d.pipeline.tts = "voice-b"; },
       {"Standardstimme", "Carl", "Andere Stimme …"}, "Standardstimme"},
      {"a model without voices", [](D& d, S&) { d.custom_pipeline = true; d.pipeline.tts = "voice-c"; },
       {"Standardstimme", "Andere Stimme …"}, "Standardstimme"},
      {"no voice catalogue", [](D&, S& s) { s.voice_catalog.reset(); }, {"Standardstimme", "Andere Stimme …"},
       "Standardstimme"},
      {"no catalogue default", [](D&, S& s) { s.ai_catalog.reset(); }, {"Standardstimme", "Andere Stimme …"},
       "Standardstimme"},
      {"a Ukrainian channel", [](D& d, S&) { d.channel.language = "uk"; },
       {"Standardstimme", "Olga", "Andere Stimme …"}, "Standardstimme"},
      {"a chosen voice shows its id", [voice](D& d, S&) { voice(d) = "boris"; },
       {"Standardstimme", "Anna", "Boris", "Andere Stimme …"}, "boris"},
      {"another voice typed", [voice](D& d, S&) { d.other_voice = true; voice(d) = "default"; },
       {"Standardstimme", "Anna", "Boris", "Andere Stimme …"}, "Andere Stimme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = on_air();
    // Set before the draft is made, because opening a draft copies the default pipeline from the
    // catalogue.
    s.ai_catalog = std::make_shared<const event_config::AiCatalog>(catalog);
    s.voice_catalog = std::make_shared<const event_config::VoiceCatalog>(voices);
    // The draft's own pipeline now names "voice-a", and it still does after a case drops the
    // catalogue. That case lists no voices all the same, so without custom models the speech model
    // is looked up in the snapshot and not in the draft.
    LiveChannelDraft draft = new_live_channel_draft(s).value();
    c.edit(draft, s);
    std::vector<std::string> labels;
    for (const VoiceEntry& entry : voice_entries(draft, s)) labels.push_back(entry.label);
    EXPECT_EQ(labels, c.labels);
    // The field text is made from the draft alone, without the catalogue. A chosen voice therefore
    // shows its id "boris" and not the label "Boris".
    EXPECT_EQ(voice_field_text(draft), c.shown);
  }
}

TEST(VoiceEntries, ChoosingSetsTheVoiceAndAnOtherVoiceKeepsTheText) {
  RuntimeSnapshot s = on_air();
  event_config::VoiceCatalog voices;
  // Stored under the speech model the demo catalogue uses by default; under another key the list
  // would lack Anna.
  voices.voices[s.ai_catalog->default_pipeline->tts] = {{"anna", "Anna", "EN"}};
  s.voice_catalog = std::make_shared<const event_config::VoiceCatalog>(voices);
  LiveChannelDraft draft = new_live_channel_draft(s).value();
  auto entries = voice_entries(draft, s);
  // Standard voice, Anna and the other voice. The indexes used below rely on this order and on the
  // size.
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_TRUE(entries[0].selected);

  // Choosing the other voice only opens the free text. The voice stays "default" until something
  // is typed, so no half-made choice can be sent.
  choose_voice(draft, entries[2]);
  EXPECT_TRUE(draft.other_voice);
  EXPECT_EQ(std::get<TranslationRoute>(draft.channel.route).voice, "default");
  EXPECT_FALSE(live_channel_draft_dirty(draft));  // the switch alone changes nothing sent

  choose_voice(draft, entries[1]);
  EXPECT_FALSE(draft.other_voice);
  EXPECT_EQ(std::get<TranslationRoute>(draft.channel.route).voice, "anna");
  // The list is built again because the selected mark is worked out when the entries are made; the
  // older list still marks the standard voice.
  EXPECT_TRUE(voice_entries(draft, s)[1].selected);

  choose_voice(draft, entries[0]);
  EXPECT_EQ(std::get<TranslationRoute>(draft.channel.route).voice, "default");
}

TEST(StageModelText, ShowsTheLabelOfTheExactIdElsePleaseChoose) {
  // Two models share the id "asr", so the first label must win, and "asr-old" is the one marked as
  // not available.
  std::vector<event_config::AdapterModel> models = {{"asr", "Schnell", "a", "m", {}, true},
                                                    {"asr-old", "Alt", "a", "m", {}, false},
                                                    {"asr", "Doppelt", "a", "m", {}, true}};
  EXPECT_EQ(stage_model_text(models, "asr"), "Schnell");
  EXPECT_EQ(stage_model_text(models, "asr-old"), "Alt");  // listed but unavailable: still its label
  // Letter case counts for model ids, unlike for the languages of voices.
  EXPECT_EQ(stage_model_text(models, "ASR"), kChooseModel);
  EXPECT_EQ(stage_model_text(models, ""), kChooseModel);
}

}  // namespace
}  // namespace quarn::app
