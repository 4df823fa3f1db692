/*
 * Tests the command that sets or clears the translation pipeline of one channel in the selected
 * event space. The expected course is to read the space from the server, hold a new pipeline
 * against the catalogue, send the change as a PATCH and then reload the list of spaces. The
 * fixture scripts a successful answer for each of these steps, and a test replaces the answers it
 * wants to go wrong before it runs the command. Results are read from the snapshot and from the
 * recorded requests.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "step_result.hpp"
#include "broadcast_fixtures.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using event_config::PipelineSelection;
using protocol::EventSpace;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using testkit::kEventId;
using testkit::kSpaceId;

using testkit::failure_of;

using testkit::kBroadcastPath;
using testkit::kSpacePath;

// The space as the server holds it after the pipeline of the English channel changed.
EventSpace changed_space(std::optional<PipelineSelection> pipeline) {
  // The second channel must have a translation route, since std::get throws for another
  // alternative. Passing std::nullopt gives the space with the pipeline cleared.
  auto config = testkit::base_config();
  std::get<event_config::TranslationRoute>(config.channels[1].route).pipeline = std::move(pipeline);
  EventSpace space = testkit::space_record(config);
  // The server's answer to a change carries a higher revision than the record it was based on.
  ++space.revision;
  return space;
}

// The constructor scripts the whole successful course, so a test without further serve calls sees
// the change go through. It may already use kEnglish, because member initialisers run before the
// constructor body.
class PipelineCommand : public testkit::SignedInRuntimeTest {
 protected:
  PipelineCommand() {
    serve("GET", kSpacePath, 200, testkit::json_text(testkit::space_record(testkit::base_config())));
    serve("GET", "ai/catalog", 200, testkit::json_text(testkit::catalog()));
    serve_change(changed_space(kEnglish));
    serve("GET", "event-spaces", 200, testkit::json_text(std::vector<EventSpace>{changed_space(kEnglish)}));
  }
  void serve_change(const EventSpace& answer) { serve("PATCH", kSpacePath, 200, testkit::json_text(answer)); }
  // Reading and changing the space share one path and count does not look at the method. The GETs
  // are therefore subtracted: three reads and one change make 4 - 3 = 1.
  std::size_t patches() const { return count("/api/v1/" + kSpacePath) - gets_of_space(); }
  std::size_t gets_of_space() const {
    std::size_t n = 0;
    // The comparison yields true or false and adds 1 or 0.
    for (const auto& r : sent()) n += r.method == "GET" && r.path() == "/api/v1/" + kSpacePath;
    return n;
  }
  // Prepares only the selection and its configuration. Broadcast and list of spaces stay unset, so
  // a test that needs them has to add them itself.
  static void select(RuntimeState& state) {
    state.snapshot.selected_event_space_id = kSpaceId;
    state.snapshot.config_in_use = testkit::base_config();
  }

  // A choice that the scripted catalogue covers for the translated channel, so a test that uses it
  // fails only for the reason it sets up.
  const PipelineSelection kEnglish{"asr", "mt", "voice"};
};

TEST_F(PipelineCommand, SetsThePipelineAndReloadsTheListing) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select(state);
    command::Pipeline command{kEnglish, testkit::kTranslatedChannelId};
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    // The configuration in use has to follow the change at once, without a separate load of the
    // space.
    EXPECT_EQ(state.snapshot.config_in_use, changed_space(kEnglish).config);
    EXPECT_TRUE(state.snapshot.event_spaces && state.snapshot.event_spaces->size() == 1);
  });
  const auto requests = sent();
  // The PATCH is searched for by method because other requests come before it.
  const auto patch = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "PATCH"; });
  ASSERT_NE(patch, requests.end());
  auto body = core::json::parse(patch->body);
  ASSERT_TRUE(body);
  // Read back into the request type, so the order of fields in the JSON does not matter.
  auto sent_update = core::json::read_value<protocol::SpaceUpdateRequest>(*body);
  ASSERT_TRUE(sent_update);
  // Neither revision nor title is part of the command or set by select(), so both have to come
  // from the space read from the server.
  EXPECT_EQ(sent_update->revision, 3);
  EXPECT_EQ(sent_update->title, "Sonntag");
  EXPECT_EQ(sent_update->config, changed_space(kEnglish).config);
}

// The direct channel gets a pipeline the catalogue does not accept for it and fails with Invalid,
// not with the AudioRouting error that clearing gives. So the catalogue check comes before the
// check of the route. A channel that does not exist is still reported as NotFound.
TEST_F(PipelineCommand, ChoicesTheCatalogueDoesNotCoverAreRefusedWithoutAPatch) {
  struct Case {
    const char* name;
    PipelineSelection pipeline;
    Uuid channel;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"synthesis without the channel's language",
       {"asr", "mt", "voice-uk"},
       testkit::kTranslatedChannelId,
       ErrorKind::Invalid},
      {"unknown model", {"asr", "nope", "voice"}, testkit::kTranslatedChannelId, ErrorKind::Invalid},
      {"direct channel is held to the catalogue first",
       {"asr", "mt", "voice"},
       testkit::kDirectChannelId,
       ErrorKind::Invalid},
      {"unknown channel", {"asr", "mt", "voice"}, Uuid::new_v4(), ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select(state);
      command::Pipeline command{c.pipeline, c.channel};
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_EQ(state.snapshot.config_in_use, testkit::base_config()) << c.name;
    });
  }
  // Only changes are counted here; reading the space or the catalogue is allowed.
  EXPECT_EQ(patches(), 0u);
}

// Clearing must work on a server without a catalogue, whereas setting a pipeline there fails with
// ServerUpdateRequired.
TEST_F(PipelineCommand, ClearingSkipsTheCatalogueAndADirectChannelHasNoPipeline) {
  server.route("GET", "/api/v1/ai/catalog", [](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); });
  // The answer must show the cleared pipeline, because an answer without the requested change is
  // rejected.
  serve_change(changed_space(std::nullopt));
  serve("GET", "event-spaces", 200, testkit::json_text(std::vector<EventSpace>{changed_space(std::nullopt)}));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select(state);
    command::Pipeline clear{std::nullopt, testkit::kTranslatedChannelId};
    auto cleared = co_await testkit::handle(state, clear);
    EXPECT_TRUE(cleared);

    command::Pipeline set{kEnglish, testkit::kTranslatedChannelId};
    auto without_catalogue = co_await testkit::handle(state, set);
    EXPECT_EQ(failure_of(without_catalogue), ErrorKind::ServerUpdateRequired);

    command::Pipeline direct{std::nullopt, testkit::kDirectChannelId};
    auto routed = co_await testkit::handle(state, direct);
    EXPECT_EQ(failure_of(routed), ErrorKind::AudioRouting);
  });
  // The single catalogue request belongs to the attempt to set a pipeline; neither of the two
  // clearing commands may ask for it.
  EXPECT_EQ(count("/api/v1/ai/catalog"), 1u);
  // Only the first command gets as far as a change.
  EXPECT_EQ(patches(), 1u);
}

// Checks two sources. The server's space may name a current broadcast that this client has not
// loaded, or the broadcast may already be in the snapshot.
TEST_F(PipelineCommand, ABroadcastOnAirHereOrOnTheServerBlocksTheChange) {
  auto space = testkit::space_record(testkit::base_config());
  // This id leads the handler to fetch the broadcast, whose status then decides.
  space.current_broadcast_id = kEventId;
  serve("GET", kSpacePath, 200, testkit::json_text(space));
  struct Case {
    protocol::EventStatus status;
    std::optional<ErrorKind> kind;
  };
  for (const Case& c : std::vector<Case>{{protocol::EventStatus::Finalizing, ErrorKind::BroadcastActive},
                                         {protocol::EventStatus::Live, ErrorKind::BroadcastActive},
                                         {protocol::EventStatus::Archived, std::nullopt}}) {
    auto broadcast = testkit::live_event();
    broadcast.status = c.status;
    // Replaces the broadcast of the previous round, while the space keeps pointing to the same
    // event id.
    serve("GET", kBroadcastPath, 200, testkit::json_text(broadcast));
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select(state);  // nothing loaded here: only the server knows the broadcast
      command::Pipeline command{kEnglish, testkit::kTranslatedChannelId};
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << static_cast<int>(c.status);
    });
  }
  // The one change comes from the Archived round: a broadcast that is over does not block even if
  // the space still names it.
  EXPECT_EQ(patches(), 1u);

  // The remaining part expects no request at all, not even a read, so it compares the total number
  // of requests.
  const auto before = sent().size();
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select(state);
    state.snapshot.broadcast = testkit::live_event();
    command::Pipeline command{kEnglish, testkit::kTranslatedChannelId};
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::BroadcastActive);
  });
  EXPECT_EQ(sent().size(), before);
}

// The PATCH is answered with 200 in each case, yet the content is checked before it is stored.
// Organisation, space id, configuration and title must all fit, and each case spoils one of them.
TEST_F(PipelineCommand, AnswersThatAreNotTheChangedSpaceAreNotStored) {
  struct Case {
    const char* name;
    EventSpace answer;
  };
  EventSpace other_org = changed_space(kEnglish);
  other_org.organization_id = testkit::kOtherOrganization;
  EventSpace other_space = changed_space(kEnglish);
  other_space.id = Uuid::new_v4();
  // Right organisation, id and title, but still the old configuration, as if the server had
  // ignored the change.
  EventSpace unchanged = testkit::space_record(testkit::base_config());
  EventSpace renamed = changed_space(kEnglish);
  renamed.title = "Andacht";
  const std::vector<Case> cases = {
      {"another organisation", other_org},
      {"another space", other_space},
      {"configuration without the change", unchanged},
      {"another title", renamed},
  };
  for (const auto& c : cases) {
    serve_change(c.answer);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select(state);
      command::Pipeline command{kEnglish, testkit::kTranslatedChannelId};
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), ErrorKind::Server) << c.name;
      EXPECT_EQ(state.snapshot.config_in_use, testkit::base_config()) << c.name;
      // No list is stored either, although the scripted listing would be valid.
      EXPECT_FALSE(state.snapshot.event_spaces) << c.name;
    });
  }
}

// The change is already made on the server when the listing is loaded. A bad listing therefore
// makes the command report an error but must not undo the new configuration.
TEST_F(PipelineCommand, AListingThatFailsOrIsNotOursKeepsTheOldListButTheChangeStays) {
  EventSpace foreign = testkit::space_record(testkit::base_config());
  // Given its own id so that only the organisation is wrong and the case does not also count as a
  // duplicate.
  foreign.id = Uuid::new_v4();
  foreign.organization_id = testkit::kOtherOrganization;
  EventSpace nil_id = testkit::space_record(testkit::base_config());
  nil_id.id = Uuid{};
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"listing fails", 503, "{}", ErrorKind::Server},
      {"space of another organisation", 200,
       testkit::json_text(std::vector<EventSpace>{changed_space(kEnglish), foreign}), ErrorKind::Server},
      {"space twice", 200,
       testkit::json_text(std::vector<EventSpace>{changed_space(kEnglish), changed_space(kEnglish)}),
       ErrorKind::Server},
      {"nil id", 200, testkit::json_text(std::vector<EventSpace>{nil_id}), ErrorKind::Server},
  };
  // Shared pointers compare by address, so the check below passes only if the very same list
  // object is still in place, not an equal copy.
  const auto old_list = std::make_shared<const std::vector<EventSpace>>();
  for (const auto& c : cases) {
    serve("GET", "event-spaces", c.status, c.body);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select(state);
      state.snapshot.event_spaces = old_list;
      command::Pipeline command{kEnglish, testkit::kTranslatedChannelId};
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_EQ(state.snapshot.event_spaces, old_list) << c.name;
      // Already the new configuration, despite the error returned above.
      EXPECT_EQ(state.snapshot.config_in_use, changed_space(kEnglish).config) << c.name;
    });
  }
}

// Both refusals are decided locally. The first has a client but no selected space; the second has
// a selection but no client.
TEST_F(PipelineCommand, WithoutSessionOrSelectionNothingIsSent) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    command::Pipeline command{kEnglish, testkit::kTranslatedChannelId};
    auto unselected = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(unselected), ErrorKind::NotFound);
    select(state);
    // Only the client is removed, so the missing client alone is enough for Unauthorized.
    state.api_client.reset();
    auto signed_out = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(signed_out), ErrorKind::Unauthorized);
  });
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace quarn::app
