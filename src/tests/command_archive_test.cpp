/*
 * Drives the archive command handler through a signed-in session whose HTTP answers come from a
 * scripted server, and checks both the returned result and the snapshot left behind. Small JSON
 * builders produce the server answers, the fixture routes them, and a scenario coroutine then runs
 * actions through `act` and reads the archive view. Scenarios about paging or playback put an open
 * page straight into the state, so the requests counted afterwards belong to the action under
 * test. Saving and playing go to doubles whose logs are shared with the test and outlive the task
 * or player. Within a scenario order matters: later steps build on the view, routes and running
 * tasks that earlier steps left.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "step_result.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/core/json/json.hpp"
#include "runtime_session_fixture.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using core::Uuid;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

constexpr std::string_view kArchiveSpace = "3c4d5e6f-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
constexpr std::string_view kTranscriptSource = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kTranscriptChannel = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kConfigChannel = "a3bb189e-8bf9-4888-9912-ace4e6543002";
// Put into broadcasts and spaces that the handler must refuse as belonging to somebody else.
constexpr std::string_view kOtherOrg = "99999999-2222-4333-8444-555555555555";

Uuid archive_space() { return testkit::uuid(kArchiveSpace); }

// Ids that ascend with n (compared as 16 bytes), as the server pages transcripts.
Uuid nth_id(std::uint32_t n, std::uint8_t lead = 0x10) {
  std::array<std::uint8_t, 16> bytes{lead};
  // Together with the next line this sets the version 4 nibble and the variant bits, so the result
  // has the form of a random UUID although it is fully predictable.
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  // The most significant byte goes first so that byte order equals number order: 255 ends in 00 FF
  // and 256 in 01 00. With the low byte first, 256 would sort before 255 and long transcript pages
  // would look out of order.
  bytes[12] = static_cast<std::uint8_t>(n >> 24);
  bytes[13] = static_cast<std::uint8_t>(n >> 16);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

using testkit::failure_of;

// A finished broadcast; `started` empty leaves "started_at" out, `expires` an RFC 3339
// time in quotes or null.
struct ArchivedRecord {
  Uuid id;
  std::string started = "2024-03-05T08:00:00Z";
  std::string status = "archived";
  std::string expires = "\"2099-01-01T00:00:00Z\"";
  std::string organization{testkit::kOrg};
};

std::string archived_json(const ArchivedRecord& r) {
  // The fragment carries its own leading comma, so an empty `started` removes the whole member and
  // still leaves valid JSON. The format string below therefore has no comma before that
  // placeholder.
  const std::string started = r.started.empty() ? std::string() : fmt::format(R"(,"started_at":"{}")", r.started);
  // Doubled braces are literal braces to fmt. The last placeholder has no quotes around it because
  // `expires` brings its own or is the bare word null.
  return fmt::format(
      R"({{"id":"{}","organization_id":"{}","title":"Gottesdienst","status":"{}","revision":4,"config":{},)"
      R"("ai_mode":"translation","access_mode":"public"{},"ended_at":"2024-03-05T23:00:00Z","expires_at":{}}})",
      r.id.to_string(), r.organization, r.status, testkit::config_json(testkit::kSourceA), started, r.expires);
}

std::string list_json(const std::vector<std::string>& items) {
  std::string joined;
  // An empty accumulator marks the first item, which is the one that gets no comma. No items at
  // all gives "[]".
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  return "[" + joined + "]";
}

std::string transcript_json(const Uuid& id) {
  return fmt::format(
      R"({{"id":"{}","source_id":"{}","channel_id":"{}","source_language":"de","target_language":"en",)"
      R"("stream_created_at":"2024-03-05T08:00:00Z","created_at":"2024-03-05T08:00:01Z","closed_at":null,)"
      R"("original_chunks":3,"translation_chunks":2}})",
      id.to_string(), kTranscriptSource, kTranscriptChannel);
}

// Builds one server page with the ids first to first + count - 1: transcript_page(4091, 6, false)
// holds 4091 to 4096. fmt prints the bool as true or false, which is already a JSON literal.
std::string transcript_page(std::uint32_t first, std::uint32_t count, bool has_more) {
  std::vector<std::string> tracks;
  for (std::uint32_t n = first; n < first + count; ++n) tracks.push_back(transcript_json(nth_id(n)));
  return fmt::format(R"({{"tracks":{},"has_more":{}}})", list_json(tracks), has_more);
}

std::string chunk_json(std::int64_t ordinal) {
  return fmt::format(R"({{"ordinal":{},"kind":"original","text":"Hallo","source_id":"{}","channel_id":"{}",)"
                     R"("language":"de","stream_created_at":"2024-03-05T08:00:00Z"}})",
                     ordinal, kTranscriptSource, kTranscriptChannel);
}

// Ordinals are consecutive from `first`, so chunk_list(32, 5) holds 32 to 36. The answer is a bare
// array with no flag for further chunks, unlike a transcript page.
std::string chunk_list(std::int64_t first, std::int64_t count) {
  std::vector<std::string> chunks;
  for (std::int64_t n = first; n < first + count; ++n) chunks.push_back(chunk_json(n));
  return list_json(chunks);
}

// The input answer is an object with tracks and a health block, while output recordings come as a
// bare array, so the two are read into different types. A nil `track` gives well-formed JSON that
// the detail action still has to reject.
std::string input_listing(const Uuid& track) {
  return fmt::format(R"({{"tracks":[{{"id":"{}","source_id":"{}","channels":1,"segment_count":2,)"
                     R"("recorded_samples":95999,"first_sample":0,"last_sample":95999,"accepted_end_sample":96000}}],)"
                     R"("health":{{"ingest_accepted_frames":5,"stored_segments":2,"dropped_frames":0,)"
                     R"("failed_segments":0}}}})",
                     track.to_string(), testkit::kSourceA);
}

std::string output_listing(const Uuid& track) {
  return fmt::format(R"([{{"id":"{}","channel_id":"{}","event_started_at":"2024-03-05T08:00:00Z","channels":2,)"
                     R"("accepted_frames":100,"stored_segments":2,"dropped_frames":0,"failed_segments":0,)"
                     R"("closed_at":null,"recorded_samples":95999,"first_sample":0,"last_sample":95999}}])",
                     track.to_string(), kConfigChannel);
}

// The flags are independent of each other: the play cases show that an input track needs
// source_segments and an output track needs output_segments.
std::string media_json(bool inputs, bool outputs, bool text) {
  return fmt::format(R"({{"version":1,"source_segments":{},"output_segments":{},"confirmed_text":{}}})", inputs,
                     outputs, text);
}

// A player double that records what reached it.
struct PlayerLog {
  int stops = 0;
  std::vector<PlayerCommand> commands;
};

class RecordingPlayer final : public ArchivePlayer {
 public:
  explicit RecordingPlayer(std::shared_ptr<PlayerLog> log) : log_(std::move(log)) {}
  ArchivePlayerStatus status() const override {
    // The phase follows from the log and not from the object, so two players on the same log both
    // count as stopped once either has been stopped.
    return {.phase = log_->stops > 0 ? PlayerPhase::stopped : PlayerPhase::playing};
  }
  void stop() override { ++log_->stops; }
  VoidTask take_task() override { return {}; }
  std::expected<void, ErrorKind> control(const PlayerCommand& command) override {
    // Recorded before the refusal below, so the log proves that a refused Seek did reach the
    // player.
    log_->commands.push_back(command);
    // Seek stands for a command the player turns down. It lets a test see that the error comes
    // back unchanged as the result of the action.
    if (std::holds_alternative<player_command::Seek>(command)) return std::unexpected(ErrorKind::Invalid);
    return {};
  }

 private:
  std::shared_ptr<PlayerLog> log_;
};

// The test ends a save by setting `running` to false. Cancelling just counts, so a cancelled save
// goes on reporting that it runs until the test says otherwise.
struct SaveLog {
  bool running = true;
  int cancels = 0;
};

class RecordingSave final : public ArchiveSaveTask {
 public:
  explicit RecordingSave(std::shared_ptr<SaveLog> log) : log_(std::move(log)) {}
  Status status() const override {
    Status s;
    // Phase and `running` come from the same flag, so the double reports either writing and
    // running or saved and not running, never a mix.
    s.progress.phase = log_->running ? ArchiveSavePhase::writing : ArchiveSavePhase::saved;
    s.running = log_->running;
    return s;
  }
  void cancel() override { ++log_->cancels; }
  VoidTask take_task() override { return {}; }

 private:
  std::shared_ptr<SaveLog> log_;
};

class ArchiveCommand : public testkit::SignedInRuntimeTest {
 protected:
  // Routed before any scenario starts, so actions that look up the space get an answer without
  // each test serving it. list_refusals later serves a different space on the same path.
  ArchiveCommand() { serve("GET", space_path(), 200, testkit::space_json({archive_space()})); }

  static std::string space_path() { return fmt::format("event-spaces/{}", kArchiveSpace); }
  static std::string broadcast_path(const Uuid& id) {
    return fmt::format("event-spaces/{}/broadcasts/{}", kArchiveSpace, id.to_string());
  }
  // A broadcast is read below its event space, but its media, recordings and transcripts are read
  // below "events" with the same id.
  static std::string events_path(const Uuid& id, std::string_view rest) {
    return fmt::format("events/{}/{}", id.to_string(), rest);
  }
  void serve_broadcast(const ArchivedRecord& record) {
    serve("GET", broadcast_path(record.id), 200, archived_json(record));
  }
  // The full target of every request to `path` (under "/api/v1/"), in arrival order.
  std::vector<std::string> targets(const std::string& path) const {
    std::vector<std::string> out;
    // Matching uses the path without the query, while the returned target keeps the query. That is
    // what lets tests compare `limit` and `after` exactly.
    for (const auto& r : sent()) {
      if (r.path() == "/api/v1/" + path) out.push_back(r.target);
    }
    return out;
  }

  static SessionScope scope_of(const RuntimeState& state) {
    // Reads the account without a check, so it needs a state that is signed in.
    return SessionScope{state.snapshot.server_key, state.snapshot.account->id};
  }

  // Signs in, selects the archive's space and hands the state to `scenario`.
  template <class Scenario>
  void with_state(Scenario scenario) {
    // The lambda is not a coroutine itself: it returns the one started on the fixture. The awaited
    // frame therefore refers to the fixture and the state, and not to the captures of the lambda.
    run_with_state([this, scenario](RuntimeState& state) {
      // Commands from `act` name this space. If another were selected they would be refused with
      // AccountChanged before reaching the behaviour under test.
      state.snapshot.selected_event_space_id = archive_space();
      return (this->*scenario)(state);
    });
  }

  // The whole handler on one archive action of this session and space.
  static asio::awaitable<StepResult> act(RuntimeState& state, const ArchiveAction& action) {
    // The command is a named local, so it stays in this frame while the handler is suspended. Each
    // call gets a fresh operation id; a test that compares the id in the result marker has to
    // build its own command.
    RuntimeCommand command = command::Archive{action, scope_of(state), archive_space(), Uuid::new_v4()};
    auto result = co_await testkit::handle(state, command);
    co_return result;
  }

  // An open page of `broadcast` holding transcripts 1..count, as a detail action leaves it.
  static void open_with_texts(RuntimeState& state, const Uuid& broadcast, std::uint32_t count, bool more) {
    protocol::ArchiveDetail detail;
    // No more than the id of the broadcast is filled in, which is enough for paging. Playback
    // tests use open_with_tracks, which reads a whole event.
    detail.broadcast.id = broadcast;
    std::vector<protocol::TextRecording> texts;
    for (std::uint32_t n = 1; n <= count; ++n) {
      auto record = core::json::read<protocol::TextRecording>(transcript_json(nth_id(n)));
      EXPECT_TRUE(record);
      if (record) texts.push_back(*record);
    }
    detail.texts = std::move(texts);
    detail.texts_more = more;
    // Emplacing discards any earlier view, so the broadcast list and the space id of that view are
    // gone too.
    ArchiveView& view = state.snapshot.archive_view.emplace();
    view.open_broadcast_id = broadcast;
    view.detail = std::make_shared<const protocol::ArchiveDetail>(std::move(detail));
  }
  // The pointer is borrowed from the snapshot. An action may install another detail and release
  // this one, so fetch it again after each action instead of keeping it.
  static const protocol::ArchiveDetail* detail_of(const RuntimeState& state) {
    return state.snapshot.archive_view ? state.snapshot.archive_view->detail.get() : nullptr;
  }
  static std::size_t texts_loaded(const RuntimeState& state) {
    const auto* detail = detail_of(state);
    // Not asked for, failed and loaded but empty all count as 0. A test that must tell them apart
    // has to look at the optional and the expected inside it as well.
    if (!detail || !detail->texts || !detail->texts->has_value()) return 0;
    return (*detail->texts)->size();
  }


 public:  // the scenarios are named by the tests, which derive from this fixture
  // Scenarios check with EXPECT because the ASSERT macros of GoogleTest expand to a plain
  // `return`, which is not allowed in a coroutine. Where a later line would dereference a missing
  // value they leave with co_return instead.
  asio::awaitable<void> list_orders_and_filters(RuntimeState& state);
  asio::awaitable<void> list_refusals(RuntimeState& state);
  asio::awaitable<void> scope_refusals(RuntimeState& state);
  asio::awaitable<void> detail_loads_everything(RuntimeState& state);
  asio::awaitable<void> detail_of_unavailable_archive(RuntimeState& state);
  asio::awaitable<void> detail_keeps_part_failures(RuntimeState& state);
  asio::awaitable<void> more_texts_paging(RuntimeState& state);
  asio::awaitable<void> more_texts_refusals(RuntimeState& state);
  asio::awaitable<void> chunk_paging(RuntimeState& state);
  asio::awaitable<void> save_and_cancel(RuntimeState& state);
  asio::awaitable<void> play_refusals_stop_the_player(RuntimeState& state);
  asio::awaitable<void> play_and_control(RuntimeState& state);
};

// ---- list ----

asio::awaitable<void> ArchiveCommand::list_orders_and_filters(RuntimeState& state) {
  const Uuid early = nth_id(1);
  // Starts at the same moment as `early`, so the id alone decides between the two.
  const Uuid early_greater = nth_id(2);
  const Uuid late = nth_id(3);
  const Uuid unstarted = nth_id(4);
  // Served as early, unstarted, late, early_greater, which is not the expected order, so simply
  // passing the answer through would fail the test.
  serve("GET", fmt::format("event-spaces/{}/broadcasts", kArchiveSpace), 200,
        list_json({archived_json({early, "2024-03-05T08:00:00Z"}), archived_json({unstarted, ""}),
                   archived_json({late, "2024-03-06T08:00:00Z"}),
                   archived_json({early_greater, "2024-03-05T08:00:00Z"})}));
  open_with_texts(state, late, 1, false);  // a list closes the open page

  const ArchiveAction list = archive_action::ListBroadcasts{};
  // Built by hand instead of through `act`, because the result marker below must carry a known
  // operation id.
  RuntimeCommand command = command::Archive{list, scope_of(state), archive_space(), nth_id(77, 0x20)};
  auto result = co_await testkit::handle(state, command);
  EXPECT_TRUE(result);
  EXPECT_EQ(state.snapshot.archive_result, ResultMarker::succeeded(nth_id(77, 0x20)));
  EXPECT_TRUE(state.snapshot.archive_view);
  if (!state.snapshot.archive_view || !state.snapshot.archive_view->broadcasts) co_return;
  std::vector<Uuid> order;
  for (const auto& event : *state.snapshot.archive_view->broadcasts) order.push_back(event.id);
  // Newest start first, and for equal starts the greater id first: late on 6 March, then id 2
  // before id 1 on 5 March. The broadcast without a start time is gone.
  EXPECT_EQ(order, (std::vector<Uuid>{late, early_greater, early}));
  EXPECT_EQ(state.snapshot.archive_view->space_id, archive_space());
  EXPECT_FALSE(state.snapshot.archive_view->detail);
  EXPECT_FALSE(state.snapshot.archive_view->open_broadcast_id);
}

TEST_F(ArchiveCommand, ListOrdersByStartThenGreaterIdAndDropsUnstartedBroadcasts) {
  with_state(&ArchiveCommand::list_orders_and_filters);
}

asio::awaitable<void> ArchiveCommand::list_refusals(RuntimeState& state) {
  const std::string path = fmt::format("event-spaces/{}/broadcasts", kArchiveSpace);
  serve("GET", path, 200, list_json({archived_json({nth_id(1)})}));
  const ArchiveAction list = archive_action::ListBroadcasts{};
  auto first = co_await act(state, list);
  EXPECT_TRUE(first);
  // Keeps the pointer, so the comparison in the loop is one of identity: a refused answer must
  // leave the very same list in place, and rebuilding an equal one would not pass.
  const auto kept = state.snapshot.archive_view ? state.snapshot.archive_view->broadcasts : nullptr;
  EXPECT_TRUE(kept);

  // The body stays a valid empty list, so the announced length is the one thing that can get this
  // answer refused.
  auto with_declared = [](std::uint64_t length) {
    ScriptedResponse r = ScriptedResponse::json(200, "[]");
    r.declared_length = length;
    return r;
  };
  struct Case {
    const char* name;
    ScriptedResponse answer;
    ErrorKind kind;
  };
  // The second entry of the repeated id case has no start time and would be dropped from the shown
  // list. It is still refused, so ids must be checked for duplicates before unstarted broadcasts
  // are filtered out. The limit case announces just one byte more than allowed.
  const std::vector<Case> cases = {
      {"another organisation",
       ScriptedResponse::json(200, list_json({archived_json({nth_id(2), "2024-03-05T08:00:00Z", "archived",
                                                             "null", std::string(kOtherOrg)})})),
       ErrorKind::Server},
      {"nil id", ScriptedResponse::json(200, list_json({archived_json({Uuid{}})})), ErrorKind::Server},
      {"repeated id",
       ScriptedResponse::json(200, list_json({archived_json({nth_id(2)}), archived_json({nth_id(2), ""})})),
       ErrorKind::Server},
      {"not a list", ScriptedResponse::json(200, "{}"), ErrorKind::Server},
      {"declared beyond the body limit", with_declared(sender_client::kListAnswerLimit + 1), ErrorKind::Server},
      {"refused by the server", ScriptedResponse::json(404, "{}"), ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied so that the route can own it: the handler stays registered after this pass of the
    // loop has ended.
    const ScriptedResponse answer = c.answer;
    server.route("GET", "/api/v1/" + path, [answer](const RecordedRequest&) { return answer; });
    auto result = co_await act(state, list);
    EXPECT_EQ(failure_of(result), c.kind);
    EXPECT_EQ(state.snapshot.archive_view->broadcasts, kept);
  }

  // A space of another organisation is another account's archive.
  serve("GET", space_path(), 200, testkit::space_json({archive_space(), "Messe", "active", {}, std::string(testkit::kSourceA), std::string(kOtherOrg)}));
  // An unchanged count afterwards shows that the space is checked first and the list is not
  // requested for a foreign one.
  const std::size_t lists_before = count("/api/v1/" + path);
  auto foreign = co_await act(state, list);
  EXPECT_EQ(failure_of(foreign), ErrorKind::AccountChanged);
  EXPECT_EQ(count("/api/v1/" + path), lists_before);
}

TEST_F(ArchiveCommand, ListRefusesBadAnswersAndKeepsThePreviousList) { with_state(&ArchiveCommand::list_refusals); }

asio::awaitable<void> ArchiveCommand::scope_refusals(RuntimeState& state) {
  const Uuid broadcast = nth_id(1);
  // The open page makes the paging actions below otherwise valid: the cursor is the last of two
  // transcripts, more are announced, and transcript 1 is loaded. A refusal can then be put down to
  // the scope or the space.
  open_with_texts(state, broadcast, 2, true);
  const std::vector<ArchiveAction> actions = {
      archive_action::ListBroadcasts{},
      archive_action::OpenBroadcast{broadcast},
      archive_action::NextTextRecordings{broadcast, nth_id(2)},
      archive_action::LoadTextChunks{TextChunkKind::Original, broadcast, nth_id(1), std::nullopt},
      archive_action::CancelSave{},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.index());
    // Same server but a different account id. The second command of this pass has the right scope
    // and a different space, so each check is tested on its own.
    RuntimeCommand other_account =
        command::Archive{action, SessionScope{state.snapshot.server_key, nth_id(9)}, archive_space(), Uuid::new_v4()};
    auto by_scope = co_await testkit::handle(state, other_account);
    EXPECT_EQ(failure_of(by_scope), ErrorKind::AccountChanged);
    RuntimeCommand other_space = command::Archive{action, scope_of(state), nth_id(9), Uuid::new_v4()};
    auto by_space = co_await testkit::handle(state, other_space);
    EXPECT_EQ(failure_of(by_space), ErrorKind::AccountChanged);
  }
  EXPECT_TRUE(sent().empty());
  // A command refused for its scope leaves no result marker, since the result would belong to
  // another session.
  EXPECT_EQ(state.snapshot.archive_result, ResultMarker{});
  EXPECT_EQ(texts_loaded(state), 2u);
}

TEST_F(ArchiveCommand, EveryActionOfAnotherSessionOrSpaceIsRefusedBeforeAnyRequest) {
  with_state(&ArchiveCommand::scope_refusals);
}

// ---- detail ----

asio::awaitable<void> ArchiveCommand::detail_loads_everything(RuntimeState& state) {
  const Uuid broadcast = nth_id(5, 0x30);
  // The detail action reads the broadcast first and then its four parts, so all five paths need an
  // answer here.
  serve_broadcast({broadcast});
  serve("GET", events_path(broadcast, "archive-media"), 200, media_json(true, true, true));
  serve("GET", events_path(broadcast, "input-recordings"), 200, input_listing(nth_id(1, 0x40)));
  serve("GET", events_path(broadcast, "output-recordings"), 200, output_listing(nth_id(2, 0x40)));
  serve("GET", events_path(broadcast, "text-recordings"), 200, transcript_page(1, 3, true));

  const ArchiveAction open = archive_action::OpenBroadcast{broadcast};
  auto result = co_await act(state, open);
  EXPECT_TRUE(result);
  const auto* detail = detail_of(state);
  EXPECT_TRUE(detail);
  if (!detail) co_return;
  EXPECT_EQ(detail->broadcast.id, broadcast);
  EXPECT_EQ(state.snapshot.archive_view->open_broadcast_id, broadcast);
  EXPECT_EQ(state.snapshot.archive_view->space_id, archive_space());
  // Each part is an optional around an expected: the outer test says it was asked for, the inner
  // one that it succeeded. An expired archive and a failed request differ in exactly this.
  EXPECT_TRUE(detail->media && detail->media->has_value());
  EXPECT_TRUE(detail->inputs && detail->inputs->has_value());
  EXPECT_TRUE(detail->outputs && detail->outputs->has_value());
  EXPECT_EQ(texts_loaded(state), 3u);
  EXPECT_TRUE(detail->texts_more);
  // Chunks are not part of opening a broadcast; they arrive through LoadTextChunks for one
  // transcript.
  EXPECT_FALSE(detail->chunks);
  // Comparing the whole vector also proves that there was a single request, without an `after`
  // cursor, even though the page announced more.
  EXPECT_EQ(targets(events_path(broadcast, "text-recordings")),
            std::vector<std::string>{fmt::format("/api/v1/events/{}/text-recordings?limit=128", broadcast.to_string())});
}

TEST_F(ArchiveCommand, DetailLoadsMediaRecordingsAndTheFirstTranscriptPage) {
  with_state(&ArchiveCommand::detail_loads_everything);
}

asio::awaitable<void> ArchiveCommand::detail_of_unavailable_archive(RuntimeState& state) {
  const Uuid expired = nth_id(6, 0x30);
  // The expiry has long passed, so the action may show the broadcast but must not ask for its
  // parts. No routes are served for them.
  serve_broadcast({expired, "2024-03-05T08:00:00Z", "archived", "\"2024-03-06T00:00:00Z\""});
  const ArchiveAction open = archive_action::OpenBroadcast{expired};
  auto result = co_await act(state, open);
  EXPECT_TRUE(result);
  const auto* detail = detail_of(state);
  EXPECT_TRUE(detail);
  if (!detail) co_return;
  // Unset and not failed: an unavailable archive is no error, and the parts stay in the state they
  // have before any request.
  EXPECT_FALSE(detail->media);
  EXPECT_FALSE(detail->inputs);
  EXPECT_FALSE(detail->outputs);
  EXPECT_FALSE(detail->texts);
  EXPECT_EQ(count("/api/v1/" + events_path(expired, "archive-media")), 0u);

  // A broadcast of another organisation is not shown at all.
  const Uuid foreign = nth_id(7, 0x30);
  serve_broadcast({foreign, "2024-03-05T08:00:00Z", "archived", "null", std::string(kOtherOrg)});
  const ArchiveAction open_foreign = archive_action::OpenBroadcast{foreign};
  auto refused = co_await act(state, open_foreign);
  EXPECT_EQ(failure_of(refused), ErrorKind::AccountChanged);
  // The refusal happens before the view is touched, so the broadcast opened earlier is still the
  // open one.
  EXPECT_EQ(state.snapshot.archive_view->open_broadcast_id, expired);
}

TEST_F(ArchiveCommand, DetailOfAnExpiredArchiveSucceedsWithNothingLoaded) {
  with_state(&ArchiveCommand::detail_of_unavailable_archive);
}

asio::awaitable<void> ArchiveCommand::detail_keeps_part_failures(RuntimeState& state) {
  const Uuid broadcast = nth_id(8, 0x30);
  serve_broadcast({broadcast});
  // Two parts fail in different ways, one by status and one by content, while the outputs succeed.
  // One failure must neither stop the other parts nor fail the action.
  serve("GET", events_path(broadcast, "archive-media"), 503, "{}");
  serve("GET", events_path(broadcast, "input-recordings"), 200, input_listing(Uuid{}));  // nil track id
  serve("GET", events_path(broadcast, "output-recordings"), 200, output_listing(nth_id(2, 0x40)));
  const ArchiveAction open = archive_action::OpenBroadcast{broadcast};
  auto result = co_await act(state, open);
  EXPECT_TRUE(result);
  const auto* detail = detail_of(state);
  EXPECT_TRUE(detail);
  if (!detail) co_return;
  // Set but holding an error, in contrast to the expired archive, where the field is empty.
  EXPECT_TRUE(detail->media && !detail->media->has_value());
  EXPECT_TRUE(detail->inputs && !detail->inputs->has_value());
  if (detail->inputs && !detail->inputs->has_value()) {
    EXPECT_EQ(detail->inputs->error(), ErrorKind::Server);
  }
  EXPECT_TRUE(detail->outputs && detail->outputs->has_value());
  // Without media there are no transcripts to ask for.
  EXPECT_TRUE(detail->texts && detail->texts->has_value());
  // The transcripts count as loaded with an empty list, which is why has_value is checked
  // separately above.
  EXPECT_EQ(texts_loaded(state), 0u);
  EXPECT_EQ(count("/api/v1/" + events_path(broadcast, "text-recordings")), 0u);
}

TEST_F(ArchiveCommand, DetailStoresFailedPartsInTheirFieldsAndSucceeds) {
  with_state(&ArchiveCommand::detail_keeps_part_failures);
}

// ---- more_texts ----

asio::awaitable<void> ArchiveCommand::more_texts_paging(RuntimeState& state) {
  const Uuid broadcast = nth_id(9, 0x30);
  serve_broadcast({broadcast});
  const std::string path = events_path(broadcast, "text-recordings");
  // Starts six below the limit of 4096, so one page can be tried on each side of it without
  // loading thousands of transcripts through requests.
  open_with_texts(state, broadcast, 4090, true);

  // 4090 + 7 would be 4097 transcripts: refused, nothing appended.
  serve("GET", path, 200, transcript_page(4091, 7, true));
  const ArchiveAction too_many = archive_action::NextTextRecordings{broadcast, nth_id(4090)};
  auto refused = co_await act(state, too_many);
  EXPECT_EQ(failure_of(refused), ErrorKind::Server);
  // The page is taken whole or not at all: the first six of the seven would have fitted but are
  // not kept.
  EXPECT_EQ(texts_loaded(state), 4090u);
  EXPECT_TRUE(detail_of(state)->texts_more);

  // 4090 + 6 is exactly the most a page may hold.
  serve("GET", path, 200, transcript_page(4091, 6, false));
  // The same action is still valid because the refused page changed nothing, so nth_id(4090) is
  // still the last transcript and the correct cursor.
  auto appended = co_await act(state, too_many);
  EXPECT_TRUE(appended);
  EXPECT_EQ(texts_loaded(state), 4096u);
  EXPECT_FALSE(detail_of(state)->texts_more);
  EXPECT_EQ((*detail_of(state)->texts)->back().id, nth_id(4096));
  const auto asked = targets(path);
  EXPECT_EQ(asked.size(), 2u);
  if (!asked.empty()) {
    EXPECT_EQ(asked.back(),
              fmt::format("/api/v1/{}?limit=128&after={}", path, nth_id(4090).to_string()));
  }

  // The last page said there is nothing further.
  const ArchiveAction further = archive_action::NextTextRecordings{broadcast, nth_id(4096)};
  // The cursor is the true last id and the broadcast is the open one, so neither of those can be
  // the reason for this refusal.
  auto none_left = co_await act(state, further);
  EXPECT_EQ(failure_of(none_left), ErrorKind::Invalid);
  EXPECT_EQ(targets(path).size(), 2u);
}

TEST_F(ArchiveCommand, MoreTextsAppendsUpTo4096TranscriptsAndRefusesThe4097th) {
  with_state(&ArchiveCommand::more_texts_paging);
}

asio::awaitable<void> ArchiveCommand::more_texts_refusals(RuntimeState& state) {
  const Uuid broadcast = nth_id(10, 0x30);
  const std::string path = events_path(broadcast, "text-recordings");
  open_with_texts(state, broadcast, 3, true);
  // Holds ids 4 and 5, a correct continuation after 3. If one of the paging cases below did reach
  // the server it would succeed and be noticed.
  serve("GET", path, 200, transcript_page(4, 2, false));

  struct Case {
    const char* name;
    ArchiveAction action;
    ErrorKind kind;
  };
  // Each case breaks one condition and leaves the others intact. A wrong cursor or an unloaded
  // transcript is Invalid, while a broadcast other than the open one counts as a changed context.
  const std::vector<Case> cases = {
      {"cursor is not the last transcript", archive_action::NextTextRecordings{broadcast, nth_id(2)},
       ErrorKind::Invalid},
      {"another broadcast than the open one", archive_action::NextTextRecordings{nth_id(11, 0x30), nth_id(3)},
       ErrorKind::AccountChanged},
      {"chunks of a transcript not loaded",
       archive_action::LoadTextChunks{TextChunkKind::Original, broadcast, nth_id(4), std::nullopt},
       ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = co_await act(state, c.action);
    EXPECT_EQ(failure_of(result), c.kind);
  }
  // These refusals are decided from the snapshot alone, without even reading the broadcast again.
  EXPECT_TRUE(sent().empty());

  // The archive expired meanwhile: the page is not asked for.
  serve_broadcast({broadcast, "2024-03-05T08:00:00Z", "archived", "\"2024-03-06T00:00:00Z\""});
  const ArchiveAction next = archive_action::NextTextRecordings{broadcast, nth_id(3)};
  // This action fits the open page, so the handler goes on to read the broadcast, finds it expired
  // and stops before the page request.
  auto expired = co_await act(state, next);
  EXPECT_EQ(failure_of(expired), ErrorKind::Conflict);
  EXPECT_EQ(count("/api/v1/" + path), 0u);

  // A page whose first id does not come after the cursor breaks the paging.
  serve_broadcast({broadcast});
  serve("GET", path, 200, transcript_page(3, 2, false));
  // The page holds 3 and 4 after the cursor 3. Ids must be strictly greater than the cursor, so
  // the repeated 3 spoils the whole page and 4 is not kept either.
  auto out_of_order = co_await act(state, next);
  EXPECT_EQ(failure_of(out_of_order), ErrorKind::Server);
  EXPECT_EQ(texts_loaded(state), 3u);
}

TEST_F(ArchiveCommand, MoreTextsAndChunksRefuseWhatTheOpenPageDoesNotAllow) {
  with_state(&ArchiveCommand::more_texts_refusals);
}

// ---- chunks ----

asio::awaitable<void> ArchiveCommand::chunk_paging(RuntimeState& state) {
  const Uuid broadcast = nth_id(12, 0x30);
  serve_broadcast({broadcast});
  open_with_texts(state, broadcast, 2, false);
  const Uuid transcript = nth_id(2);
  const std::string path = events_path(broadcast, fmt::format("text-recordings/{}/chunks", transcript.to_string()));

  // Exactly as many chunks as the request's limit of 32. The answer carries no flag, so a full
  // page is what sets `more`; a transcript that ends on such a boundary looks as if it went on.
  serve("GET", path, 200, chunk_list(0, 32));
  const ArchiveAction first = archive_action::LoadTextChunks{TextChunkKind::Original, broadcast, transcript,
                                                             std::nullopt};
  auto full = co_await act(state, first);
  EXPECT_TRUE(full);
  EXPECT_TRUE(detail_of(state)->chunks);
  if (detail_of(state)->chunks) {
    const auto& page = *detail_of(state)->chunks;
    EXPECT_TRUE(page.more);
    EXPECT_EQ(page.items.size(), 32u);
    EXPECT_FALSE(page.after);
    EXPECT_EQ(page.text_recording_id, transcript);
  }

  serve("GET", path, 200, chunk_list(32, 5));
  // 31 is the last ordinal of the first page, which ran from 0 to 31.
  const ArchiveAction next = archive_action::LoadTextChunks{TextChunkKind::Original, broadcast, transcript, 31};
  auto last = co_await act(state, next);
  EXPECT_TRUE(last);
  if (detail_of(state)->chunks) {
    const auto& page = *detail_of(state)->chunks;
    EXPECT_FALSE(page.more);
    // The new page replaces the old one, unlike transcripts, which are appended: 5 items and not
    // 37.
    EXPECT_EQ(page.items.size(), 5u);
    EXPECT_EQ(page.after, 31);
    EXPECT_EQ(page.items.front().ordinal, 32);
  }
  EXPECT_EQ(targets(path), (std::vector<std::string>{fmt::format("/api/v1/{}?limit=32", path),
                                                     fmt::format("/api/v1/{}?limit=32&after=31", path)}));

  // A chunk at or below the ordinal asked after is not this page.
  serve("GET", path, 200, chunk_list(31, 2));
  // The answer holds 31 and 32 for a request after 31. One chunk that is not past the cursor is
  // enough to refuse it, and the previous page of five stays.
  auto overlapping = co_await act(state, next);
  EXPECT_EQ(failure_of(overlapping), ErrorKind::Server);
  if (detail_of(state)->chunks) {
    EXPECT_EQ(detail_of(state)->chunks->items.size(), 5u);
  }
}

TEST_F(ArchiveCommand, ChunksLoadOnePageFromTheStartOrAfterAnOrdinal) { with_state(&ArchiveCommand::chunk_paging); }

// ---- save and cancel ----

asio::awaitable<void> ArchiveCommand::save_and_cancel(RuntimeState& state) {
  const Uuid broadcast = nth_id(13, 0x30);
  serve_broadcast({broadcast});
  std::vector<ArchiveSaveRequest> requests;
  auto log = std::make_shared<SaveLog>();
  // `requests` lives in the frame of this coroutine and is captured by reference, so the service
  // may be called only while the scenario runs. The log is shared because the task keeps it.
  state.services.start_archive_save = [&requests, log](ArchiveSaveRequest request) {
    requests.push_back(std::move(request));
    // Needed for the replacement, where the test has just set the flag to false and the new task
    // must report that it runs.
    log->running = true;
    return std::expected<std::unique_ptr<ArchiveSaveTask>, ErrorKind>(std::make_unique<RecordingSave>(log));
  };

  const ArchiveAction cancel = archive_action::CancelSave{};
  // With no save at all, cancelling is a success and not an error, so a caller need not know
  // whether one is still running.
  auto nothing_to_cancel = co_await act(state, cancel);
  EXPECT_TRUE(nothing_to_cancel);

  archive_action::Save target{broadcast, ArchiveExportKind::Txt, TranscriptTarget{nth_id(1, 0x40), TextSide::Translation}};
  const ArchiveAction save = target;
  // No archive page is opened in this scenario: a save works from the broadcast and target in the
  // action.
  auto started = co_await act(state, save);
  EXPECT_TRUE(started);
  EXPECT_EQ(requests.size(), 1u);
  if (!requests.empty()) {
    EXPECT_EQ(requests[0].broadcast_id, broadcast);
    EXPECT_EQ(requests[0].event_space_id, archive_space());
    EXPECT_EQ(requests[0].scope, scope_of(state));
    EXPECT_EQ(requests[0].target.kind, ArchiveExportKind::Txt);
    EXPECT_EQ(requests[0].target.target, target.target);
  }

  // Phase 2: still running.
  auto second = co_await act(state, save);
  EXPECT_EQ(failure_of(second), ErrorKind::Conflict);
  EXPECT_EQ(requests.size(), 1u);

  auto cancelled = co_await act(state, cancel);
  EXPECT_TRUE(cancelled);
  // Exactly one: the cancel before the first save had no task to reach.
  EXPECT_EQ(log->cancels, 1);

  // Once it reports phase 3 a new save replaces it, after the archive was checked again.
  log->running = false;
  // Kept for the comparison below and never dereferenced, since the replaced task may already be
  // destroyed by then.
  const ArchiveSaveTask* ended = state.archive_save_task.get();
  auto replaced = co_await act(state, save);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_NE(state.archive_save_task.get(), ended);
  // Three saves so far but two reads of the broadcast: the one refused with Conflict was stopped
  // by the running task before the archive was checked.
  EXPECT_EQ(count("/api/v1/" + broadcast_path(broadcast)), 2u);

  // An archive that expired meanwhile is not saved.
  log->running = false;
  serve_broadcast({broadcast, "2024-03-05T08:00:00Z", "archived", "\"2024-03-06T00:00:00Z\""});
  // The old save has ended and would allow a new one, so the Conflict here comes from the expiry.
  // The start count stays at 2.
  auto expired = co_await act(state, save);
  EXPECT_EQ(failure_of(expired), ErrorKind::Conflict);
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(ArchiveCommand, SaveRunsOneAtATimeAndCancelAlwaysSucceeds) { with_state(&ArchiveCommand::save_and_cancel); }

// ---- play and control ----

audio::SyntheticDeviceSpec archive_speaker() {
  audio::SyntheticDeviceSpec spec;
  // Must match the id given to set_default_output, otherwise the default would name a device that
  // does not exist.
  spec.id = "{out}";
  spec.name = "Lautsprecher";
  spec.capture = false;
  spec.playback = true;
  spec.output_ranges = {{audio::SampleFormat::F32, 2, 48000, 48000}};
  return spec;
}

// An open page of `broadcast` with one input and one output track and the given media.
void open_with_tracks(RuntimeState& state, const Uuid& broadcast, std::optional<std::string> media) {
  protocol::ArchiveDetail detail;
  auto event = core::json::read<protocol::Event>(archived_json({broadcast}));
  EXPECT_TRUE(event);
  if (event) detail.broadcast = *event;
  if (media) {
    auto read = core::json::read<protocol::MediaAvailability>(*media);
    EXPECT_TRUE(read);
    if (read) detail.media = *read;
  }
  auto inputs = core::json::read<protocol::InputRecordings>(input_listing(nth_id(1, 0x40)));
  auto outputs = core::json::read<std::vector<protocol::OutputRecording>>(output_listing(nth_id(2, 0x40)));
  EXPECT_TRUE(inputs && outputs);
  if (inputs) detail.inputs = *inputs;
  if (outputs) detail.outputs = *outputs;
  ArchiveView& view = state.snapshot.archive_view.emplace();
  view.open_broadcast_id = broadcast;
  view.detail = std::make_shared<const protocol::ArchiveDetail>(std::move(detail));
}

// First member of archive_action::Play, choosing whether the track id is looked up among the
// inputs or the outputs.
constexpr std::uint8_t kInputTrack = 0;
constexpr std::uint8_t kOutputTrack = 1;

asio::awaitable<void> ArchiveCommand::play_refusals_stop_the_player(RuntimeState& state) {
  const Uuid broadcast = nth_id(14, 0x30);
  auto speakers = audio::SyntheticAudioSystem::windows({archive_speaker()});
  speakers->set_default_output("wasapi", "{out}");
  // The router and the device list in the snapshot must describe the same system, since playing
  // needs both the current default and a listed target for it.
  state.output_router->system = speakers;
  state.snapshot.output_devices = audio_output::list_output_devices(*speakers);
  int starts = 0;
  state.services.start_archive_playback = [&starts](ArchivePlaybackRequest) {
    // Counts calls and then refuses. The cases before the last must not get this far, and the
    // count is how that is seen.
    ++starts;
    return std::expected<std::unique_ptr<ArchivePlayer>, ErrorKind>(std::unexpected(ErrorKind::AudioDevice));
  };
  auto save_log = std::make_shared<SaveLog>();

  struct Case {
    const char* name;
    std::optional<std::string> media;
    archive_action::Play play;
    bool save_running;
    ErrorKind kind;
  };
  // In the first two cases the other kind of segments is available, so the check must look at the
  // flag for the requested kind. The case of a track the page does not hold uses an id that
  // exists, but as an input: the lookup goes by kind and id together.
  const std::vector<Case> cases = {
      {"output track without output segments", media_json(true, false, false),
       {kOutputTrack, nth_id(2, 0x40), broadcast}, false, ErrorKind::AudioUnavailable},
      {"input track without source segments", media_json(false, true, false),
       {kInputTrack, nth_id(1, 0x40), broadcast}, false, ErrorKind::AudioUnavailable},
      {"media not loaded", std::nullopt, {kInputTrack, nth_id(1, 0x40), broadcast}, false,
       ErrorKind::AudioUnavailable},
      {"another broadcast than the open one", media_json(true, true, false),
       {kInputTrack, nth_id(1, 0x40), nth_id(15, 0x30)}, false, ErrorKind::NotFound},
      {"a track the page does not hold", media_json(true, true, false), {kOutputTrack, nth_id(1, 0x40), broadcast},
       false, ErrorKind::NotFound},
      {"a save running", media_json(true, true, false), {kOutputTrack, nth_id(2, 0x40), broadcast}, true,
       ErrorKind::ExportActive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_with_tracks(state, broadcast, c.media);
    auto log = std::make_shared<PlayerLog>();
    // A fresh player for each case, because the refused play has removed the previous one.
    state.archive_player = std::make_unique<RecordingPlayer>(log);
    if (c.save_running) state.archive_save_task = std::make_unique<RecordingSave>(save_log);
    const ArchiveAction play = c.play;
    auto result = co_await act(state, play);
    EXPECT_EQ(failure_of(result), c.kind);
    // The previous playback stops even though the new one is refused, so stopping comes before the
    // checks. The log can still be read although the player is gone.
    EXPECT_EQ(log->stops, 1);  // the track that played before has stopped
    EXPECT_FALSE(state.archive_player);
    // Otherwise the running save would still be there for whatever is played next and would hide
    // the expected error.
    state.archive_save_task.reset();

    // And nothing is left to steer.
    const ArchiveAction pause = archive_action::ControlPlayback{player_command::Pause{}};
    auto steered = co_await act(state, pause);
    EXPECT_EQ(failure_of(steered), ErrorKind::NotFound);
  }
  EXPECT_EQ(starts, 0);

  // No default output device.
  open_with_tracks(state, broadcast, media_json(true, true, false));
  speakers->set_default_output("wasapi", std::nullopt);
  const ArchiveAction play = archive_action::Play{kOutputTrack, nth_id(2, 0x40), broadcast};
  auto no_device = co_await act(state, play);
  EXPECT_EQ(failure_of(no_device), ErrorKind::AudioDevice);
  // This refusal and the one below share the error kind. The start count tells them apart: 0 when
  // no device was found, 1 when the player itself refused.
  EXPECT_EQ(starts, 0);

  // The player's own refusal is the result.
  speakers->set_default_output("wasapi", "{out}");
  auto player_refused = co_await act(state, play);
  EXPECT_EQ(failure_of(player_refused), ErrorKind::AudioDevice);
  EXPECT_EQ(starts, 1);
  // Playing is decided from the open page and the devices. Unlike a save, it does not read the
  // broadcast again.
  EXPECT_TRUE(sent().empty());
}

TEST_F(ArchiveCommand, APlayThatIsRefusedHasStoppedThePreviousPlayback) {
  with_state(&ArchiveCommand::play_refusals_stop_the_player);
}

asio::awaitable<void> ArchiveCommand::play_and_control(RuntimeState& state) {
  const Uuid broadcast = nth_id(16, 0x30);
  auto speakers = audio::SyntheticAudioSystem::windows({archive_speaker()});
  speakers->set_default_output("wasapi", "{out}");
  state.output_router->system = speakers;
  state.snapshot.output_devices = audio_output::list_output_devices(*speakers);
  // Flattens the targets of the listed devices so that the one in the playback request can be
  // compared with the first.
  std::vector<protocol::Target> listed;
  for (const auto& device : state.snapshot.output_devices) {
    for (const auto& target : device.targets) listed.push_back(target);
  }
  std::vector<ArchivePlaybackRequest> requests;
  auto log = std::make_shared<PlayerLog>();
  state.services.start_archive_playback = [&requests, log](ArchivePlaybackRequest request) {
    requests.push_back(std::move(request));
    return std::expected<std::unique_ptr<ArchivePlayer>, ErrorKind>(std::make_unique<RecordingPlayer>(log));
  };
  // Just the output segments are available, which is enough for an output track.
  open_with_tracks(state, broadcast, media_json(false, true, false));

  const ArchiveAction play = archive_action::Play{kOutputTrack, nth_id(2, 0x40), broadcast};
  auto started = co_await act(state, play);
  EXPECT_TRUE(started);
  EXPECT_TRUE(state.archive_player);
  EXPECT_EQ(requests.size(), 1u);
  if (!requests.empty() && !listed.empty()) {
    const auto& r = requests[0];
    EXPECT_EQ(r.kind, protocol::RecordingKind::Output);
    EXPECT_EQ(r.track_id, nth_id(2, 0x40));
    EXPECT_EQ(r.broadcast_id, broadcast);
    EXPECT_EQ(r.event_space_id, archive_space());
    EXPECT_EQ(r.target, listed.front());
    EXPECT_EQ(r.track.label, "Deutsch · de");
    EXPECT_EQ(r.track.first, 0);
  }

  const ArchiveAction pause = archive_action::ControlPlayback{player_command::Pause{}};
  auto paused = co_await act(state, pause);
  EXPECT_TRUE(paused);
  const ArchiveAction seek = archive_action::ControlPlayback{player_command::Seek{480}};
  // The handler passes the command on and returns the player's own answer, here the Invalid that
  // the double gives for any Seek.
  auto refused = co_await act(state, seek);
  EXPECT_EQ(failure_of(refused), ErrorKind::Invalid);
  EXPECT_EQ(log->commands.size(), 2u);
  if (log->commands.size() == 2) {
    EXPECT_TRUE(std::holds_alternative<player_command::Pause>(log->commands[0]));
    EXPECT_EQ(std::get<player_command::Seek>(log->commands[1]).position, 480u);
  }

  // A second play replaces the first player after stopping it.
  auto again = co_await act(state, play);
  EXPECT_TRUE(again);
  // Both players write to the same log, so exactly one stop means that the first was stopped and
  // its replacement was not.
  EXPECT_EQ(log->stops, 1);
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(ArchiveCommand, PlayStartsOnTheDefaultOutputAndControlReachesThePlayer) {
  with_state(&ArchiveCommand::play_and_control);
}

}  // namespace
}  // namespace quarn::app
