/*
 * Checks that selecting an event space leaves its outcome in the snapshot. A scripted server
 * answers 404 for one space and 200 for another, and both selections run one after the other on
 * the same state, so the second must replace the pending record of the first.
 */
#include <string>

#include <gtest/gtest.h>

#include "runtime_session_fixture.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;

class SelectCommand : public testkit::SignedInRuntimeTest {};

TEST_F(SelectCommand, RecordsTheOutcomeOfTheLatestSelection) {
  const auto known = testkit::uuid("22222222-2222-4222-8222-222222222222");
  const auto gone = testkit::uuid("33333333-3333-4333-8333-333333333333");
  serve("GET", fmt::format("event-spaces/{}", known.to_string()), 200, testkit::space_json({known}));
  serve("GET", fmt::format("event-spaces/{}", gone.to_string()), 404, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    const auto first_request = core::Uuid::new_v4();
    command::Select missing{gone, first_request};
    auto failed = co_await testkit::handle(state, missing);
    // A success has no error to read, so it is mapped to InvalidServer, which differs from
    // NotFound and fails the check.
    EXPECT_EQ(failed ? ErrorKind::InvalidServer : failed.error(), ErrorKind::NotFound);
    EXPECT_EQ(state.snapshot.pending_select, (PendingSelect{first_request, gone, ResultMarker::kFailed}));

    const auto second_request = core::Uuid::new_v4();
    command::Select found{known, second_request};
    auto selected = co_await testkit::handle(state, found);
    EXPECT_TRUE(selected);
    EXPECT_EQ(state.snapshot.pending_select, (PendingSelect{second_request, known, ResultMarker::kSucceeded}));
    EXPECT_EQ(state.snapshot.selected_event_space_id, known);
  });
}

}  // namespace
}  // namespace quarn::app
