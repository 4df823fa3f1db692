// A notice typed into the dialog in the headless harness, sent through the real command
// handler to the stand-in server: the server's request log must hold exactly what the
// operator typed, and the dialog must then show the publication as confirmed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "broadcast_fixtures.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::Timestamp;
using sender_client::testkit::kNow;
using testkit::kEventId;
using testkit::kSpaceId;
using ui::WidgetRole;

class NoticeFromTheDialog : public testkit::SignedInRuntimeTest {};

TEST_F(NoticeFromTheDialog, ReachesTheServerExactlyAsTyped) {
  const event_config::LocalizedText typed{"Bitte nach dem Segen sitzen bleiben.",
                                          {{"en", "Please stay seated after the blessing."}}};
  // One minute past the signed-in client's clock. The prepared answer ends the notice 5 * 60 = 300
  // seconds later, which matches the five minutes the request body has to carry.
  const Timestamp published_at{kNow + 60, 0};
  protocol::Event answered = testkit::live_event();
  answered.listener_notice =
      protocol::EventNotice{testkit::uuid("c0000000-0000-4000-8000-000000000009"), typed, published_at,
                            Timestamp{published_at.seconds + 5 * 60, 0}, testkit::kAnaUserId, std::nullopt};
  // live_event() sets no notice, so the one found in the snapshot at the end can only have come
  // from the answer to the PUT.
  serve("GET", fmt::format("event-spaces/{}/broadcasts/{}", kSpaceId.to_string(), kEventId.to_string()), 200,
        testkit::json_text(testkit::live_event()));
  serve("GET", "capabilities", 200, R"({"event_information_version":1})");
  serve("PUT", fmt::format("events/{}/notice", kEventId.to_string()), 200, testkit::json_text(answered));

  // Set at the end of the coroutine and checked after it, so an early co_return still fails the
  // test. The coroutine uses EXPECT with co_return because the ASSERT macros contain a plain
  // return, which a coroutine does not allow.
  bool confirmed = false;
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    // A copy, not a view: the dialog draws from it, so it has to be taken again after each handled
    // command or the dialog keeps drawing the old state.
    RuntimeSnapshot shown = state.snapshot;
    std::optional<AudienceNoticeDraft> opened = new_audience_notice_draft(shown);
    EXPECT_TRUE(opened);
    if (!opened) co_return;
    AudienceNoticeDraft draft = std::move(*opened);

    // Opening loads the server's state, as the window does.
    const auto loaded = co_await testkit::handle(state, begin_audience_action(draft, audience_action::Load{}));
    EXPECT_TRUE(loaded) << (loaded ? "" : core::error_kind_name(loaded.error()));
    shown = state.snapshot;

    // Tall enough that the open language versions leave the display time in view.
    test_support::UiHarness ui(test_support::UiHarnessOptions{.display_size = {1280.0F, 1600.0F}, .window = false});
    const core::TimeZone berlin = core::TimeZone::named("Europe/Berlin").value();
    std::optional<command::Audience> to_send;
    // Runs once per frame. A command is kept only when a frame yields one, so the empty results of
    // later frames do not wipe it out before it is sent.
    const auto draw = [&] {
      AudienceDialogResult result =
          audience_notice_dialog(draft, shown, AudienceDialogEnvironment{.zone = &berlin, .now = Timestamp::now()});
      if (result.command) to_send = std::move(result.command);
    };
    ui.frames(4, draw);
    ui.click("Standardtext des Hinweises", draw, WidgetRole::TextField);
    ui.type_text(typed.primary, draw);
    ui.click("Weitere Textfassungen", draw, WidgetRole::Button);
    ui.frames(2, draw);
    ui.click("Englisch", draw, WidgetRole::Checkbox);
    ui.frames(2, draw);
    // This field belongs to the English version, so its checkbox has to be ticked and drawn first.
    ui.click("Standardtext des Hinweises · Englisch", draw, WidgetRole::TextField);
    ui.type_text(typed.translations.at("en"), draw);
    // No duration is typed after this click; the five minutes in the request are the ones the
    // dialog itself supplies.
    ui.click("Automatisch ausblenden", draw);
    ui.frames(4, draw);
    EXPECT_FALSE(to_send);
    ui.click("Veröffentlichen", draw, WidgetRole::Button);
    EXPECT_TRUE(to_send) << ui.describe_records();
    if (!to_send) co_return;

    const auto published = co_await testkit::handle(state, std::move(*to_send));
    EXPECT_TRUE(published) << (published ? "" : core::error_kind_name(published.error()));
    shown = state.snapshot;
    // The draft learns of the publication by being drawn with the new snapshot, so these frames
    // must come before its status is read.
    ui.frames(2, draw);
    confirmed = draft.confirmed && audience_footer_status(draft) == "Bestätigt";
    EXPECT_EQ(draft.pending, AudiencePending::none);
    EXPECT_TRUE(shown.broadcast && shown.broadcast->listener_notice == answered.listener_notice);
  });
  EXPECT_TRUE(confirmed);

  const test_support::RecordedRequest* put = nullptr;
  // Kept in a named variable because put points into it. If there were several PUT requests, the
  // last one would be compared.
  const auto requests = sent();
  for (const auto& r : requests) {
    if (r.method == "PUT") put = &r;
  }
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->body,
            R"({"duration_minutes":5,"text":{"primary":"Bitte nach dem Segen sitzen bleiben.",)"
            R"("translations":{"en":"Please stay seated after the blessing."}}})");
}

}  // namespace
}  // namespace quarn::app
