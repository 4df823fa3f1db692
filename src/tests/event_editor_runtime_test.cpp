// The editor's save through the real command handler against the stand-in server: the
// request log must hold exactly the draft the operator edited.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broadcast_fixtures.hpp"
#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/app/administration/event_schedule.hpp"
#include "quarn/core/json/json.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using protocol::EventSpace;
using testkit::json_text;
using testkit::kSpaceId;

class EditorSave : public testkit::SignedInRuntimeTest {
 protected:
  // GoogleTest constructs the fixture anew for each test, so these two answers are in place before
  // a test body runs.
  EditorSave() {
    serve("GET", "capabilities", 200, R"({"event_information_version":1,"glossary_version":1})");
    serve("GET", "ai/catalog", 200, json_text(testkit::catalog()));
  }
  // The records differ only in their revision; the January start is deliberately not the one the
  // test types in.
  static EventSpace listed(std::int64_t revision) {
    EventSpace space = testkit::space_record(testkit::base_config());
    space.revision = revision;
    space.next_scheduled_at = core::Timestamp::parse_rfc3339("2025-01-15T08:00:00Z").value();
    return space;
  }
};

// Follows one save all the way: load revision 3, edit the draft, send the command, take over the
// answer, then read the recorded request. On 30.03.2025 Berlin is already on summer time, so 10:30
// local has to travel as 08:30 UTC.
TEST_F(EditorSave, AnEditedEventReachesTheServerAsTyped) {
  const core::TimeZone berlin = core::TimeZone::named("Europe/Berlin").value();
  // This record keeps the base config, so the preroll and archive edits are checked through the
  // PATCH body and not through the answer.
  EventSpace saved = listed(4);
  saved.title = "Sonntag · Abend";
  saved.next_scheduled_at = core::Timestamp::parse_rfc3339("2025-03-30T08:30:00Z").value();
  // The server holds revision 3 until the change, then the saved revision 4.
  auto changed = std::make_shared<std::atomic<bool>>(false);
  const std::string path = "/api/v1/event-spaces/" + kSpaceId.to_string();
  server.route("GET", path, [changed, before = json_text(listed(3)), after = json_text(saved)](const auto&) {
    return test_support::ScriptedResponse::json(200, changed->load() ? after : before);
  });
  // The flag is set before the answer is returned, so a GET that follows the PATCH already reads
  // revision 4. Both handlers hold copies of one shared pointer and therefore see the same flag.
  server.route("PATCH", path, [changed, after = json_text(saved)](const auto&) {
    changed->store(true);
    return test_support::ScriptedResponse::json(200, after);
  });

  // Filled inside the coroutine and read after it has run, so it has to live outside the lambda.
  std::string expected_config;
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    state.snapshot.event_spaces = std::make_shared<const std::vector<EventSpace>>(std::vector<EventSpace>{listed(3)});
    administration::EventEditorDraft draft = administration::empty_event_draft(testkit::scope_of(state));
    load_event_into_draft(draft, listed(3), berlin);
    draft.title = "Sonntag · Abend";
    draft.date_text = "30.03.2025";
    draft.time_text = "10:30";
    // Assigning the two text fields does not update schedule_text, so it is derived here, after
    // both are set.
    draft.schedule_text = administration::schedule_text_from_fields(draft.date_text, draft.time_text, berlin);
    draft.config.translation_preroll_seconds = 5;
    draft.config.listener_archive = true;
    // Taken after the last edit and before the save, so it records exactly what the operator left
    // in the draft.
    expected_config = core::json::to_text(event_config::event_config_to_value(draft.config));
    std::optional<command::Admin> request = administration::save_draft(draft);
    // GoogleTest's ASSERT macros contain a plain return, which a coroutine does not allow; hence
    // EXPECT followed by co_return.
    EXPECT_TRUE(request.has_value()) << draft.status.value_or("");
    if (!request) co_return;
    const auto result = co_await testkit::handle(state, RuntimeCommand{std::move(*request)});
    EXPECT_TRUE(result) << (result ? "" : core::error_kind_name(result.error()));
    // Brings the finished request back into the draft: the pending mark goes and the revision
    // moves from 3 to 4, the one the next save has to name.
    administration::follow_request_outcome(draft, state.snapshot, berlin);
    EXPECT_FALSE(draft.pending_request);
    EXPECT_EQ(draft.revision, 4);
    EXPECT_EQ(draft.title, "Sonntag · Abend");
    EXPECT_EQ(draft.date_text, "30.03.2025");
    EXPECT_EQ(draft.time_text, "10:30");
    EXPECT_FALSE(administration::event_editor_dirty(draft));
  });
  const std::vector<test_support::RecordedRequest> requests = sent();
  const test_support::RecordedRequest* patch = nullptr;
  for (const auto& r : requests) {
    if (r.method == "PATCH") patch = &r;
  }
  ASSERT_NE(patch, nullptr);
  // Compared as whole text, so an extra, missing or reordered key fails. The revision sent is 3,
  // the one the draft was loaded from, not the one the server assigns.
  EXPECT_EQ(patch->body, "{\"config\":" + expected_config +
                             ",\"next_scheduled_at\":\"2025-03-30T08:30:00Z\",\"revision\":3,\"title\":\"Sonntag "
                             "· Abend\"}");
}

}  // namespace
}  // namespace quarn::app
