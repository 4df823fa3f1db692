// The rules of a notice to listeners: the display time as typed, the request built from
// the draft, the snapshot text and the reset, the command and its outcome, the
// conditions of the dialog, the status line of the current notice and the design
// preview's answers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/audience/audience_notice_draft.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using core::Timestamp;

// Checks the functions behind the dialog directly, without drawing a frame. A draft is made from
// the demo snapshot, edited, and turned into a request or refused; begin_audience_action then
// stamps it with an id and a pending state. A result marker in the snapshot, written by hand or by
// the preview, closes the circle: take_audience_outcome brings it back into the draft only if the
// ids match. Where a test runs through a table of cases, each row that edits state gets its own
// draft, so rows do not depend on their order.
Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

// Relies on the demo snapshot holding all that a draft needs; a snapshot that yields no draft is
// not handled here.
AudienceNoticeDraft fresh_draft(const RuntimeSnapshot& s) { return new_audience_notice_draft(s).value(); }

// Leading zeros are allowed and the value must lie between 1 and 1440. Signs, blanks and a decimal
// point are refused even where the number itself would fit.
TEST(NoticeMinutes, OnlyAsciiDigitsFittingSixteenBitsFromOneTo1440) {
  // 65535 fits the result type but not the range, 65536 no longer fits sixteen bits, and the row
  // of twenty nines exceeds even 64 bits. Each must give no value instead of being cut down to a
  // smaller number.
  const std::pair<std::string_view, std::optional<std::uint16_t>> rows[] = {
      {"0", std::nullopt},
      {"1", 1},
      {"5", 5},
      {"0005", 5},
      {"1440", 1440},
      {"1441", std::nullopt},
      {"9999", std::nullopt},
      {"65535", std::nullopt},
      {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\uff11\uff12", std::nullopt},  // full-width digits U+FF11 U+FF12, drawn like 1 and 2
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1 0", std::nullopt},
      {"", std::nullopt},
      {"5.0", std::nullopt},
  };
  for (const auto& [typed, minutes] : rows) EXPECT_EQ(notice_minutes(typed), minutes) << typed;
}

// While auto-hide is off the minutes text is not looked at, so "abc" does no harm. Once it is on,
// a text that gives no valid minutes makes the whole request invalid.
TEST(AudienceNoticeFromDraft, TheDisplayTimeCountsOnlyWhileAutoHideIsOn) {
  const RuntimeSnapshot s = demo_snapshot();
  struct Case {
    const char* name;
    std::function<void(AudienceNoticeDraft&)> edit;
    bool valid;
    std::optional<std::uint16_t> duration;
  };
  // Every row starts from a valid draft and changes what its name says. An empty version or a
  // language that is not offered spoils the whole request; it is not silently left out.
  const Case cases[] = {
      {"text, no display time", [](AudienceNoticeDraft&) {}, true, std::nullopt},
      {"off ignores a bad minutes text", [](AudienceNoticeDraft& d) { d.minutes = "abc"; }, true, std::nullopt},
      {"on with the default 5", [](AudienceNoticeDraft& d) { d.auto_hide = true; }, true, 5},
      {"on with 1440", [](AudienceNoticeDraft& d) { d.auto_hide = true; d.minutes = "1440"; }, true, 1440},
      {"on with 0", [](AudienceNoticeDraft& d) { d.auto_hide = true; d.minutes = "0"; }, false, std::nullopt},
      {"on with an empty text", [](AudienceNoticeDraft& d) { d.auto_hide = true; d.minutes.clear(); }, false,
       std::nullopt},
      {"an empty primary text", [](AudienceNoticeDraft& d) { d.text.primary.clear(); }, false, std::nullopt},
      {"a primary text of only blanks", [](AudienceNoticeDraft& d) { d.text.primary = "   "; }, false,
       std::nullopt},
      {"200 characters", [](AudienceNoticeDraft& d) { d.text.primary = std::string(100, 'a') + std::string(100, 'o'); },
       true, std::nullopt},
      {"200 umlauts are 200 characters",
       [](AudienceNoticeDraft& d) {
         d.text.primary.clear();
         // Each "ä" takes two bytes in UTF-8, so this text is 400 bytes long and still valid: the
         // limit counts characters.
         for (int i = 0; i < 200; ++i) d.text.primary += "ä";
       },
       true, std::nullopt},
      {"201 characters", [](AudienceNoticeDraft& d) { d.text.primary = std::string(201, 'a'); }, false,
       std::nullopt},
      {"an English version", [](AudienceNoticeDraft& d) { d.text.translations["en"] = "Hello"; }, true,
       std::nullopt},
      {"an empty English version", [](AudienceNoticeDraft& d) { d.text.translations["en"] = ""; }, false,
       std::nullopt},
      {"a French version is not offered", [](AudienceNoticeDraft& d) { d.text.translations["fr"] = "Salut"; },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudienceNoticeDraft draft = fresh_draft(s);
    // Set before the edit runs, so that a row can shorten, clear or replace it.
    draft.text.primary = "Bitte nach dem Gottesdienst bleiben.";
    c.edit(draft);
    const auto request = audience_notice_from_draft(draft);
    ASSERT_EQ(request.has_value(), c.valid);
    if (request) {
      EXPECT_EQ(request->text, draft.text);
      EXPECT_EQ(request->duration_minutes, c.duration);
    } else {
      // Whatever the reason for the refusal, the error kind is the same.
      EXPECT_EQ(request.error(), ErrorKind::Invalid);
    }
  }
}

// The snapshot is a JSON array of the text, the auto-hide flag and the minutes. Comparing it with
// the saved one decides whether the draft counts as changed.
TEST(AudienceNoticeSnapshot, IsTextAutoHideAndMinutesAndAResetSavesAgain) {
  const RuntimeSnapshot s = demo_snapshot();
  AudienceNoticeDraft draft = fresh_draft(s);
  // The minutes stand there as the typed string, not as a number.
  EXPECT_EQ(draft.saved_snapshot, R"([{"primary":"","translations":{}},false,"5"])");
  EXPECT_FALSE(audience_notice_dirty(draft));

  draft.template_index = 2;
  draft.message = "alt";
  EXPECT_FALSE(audience_notice_changed(draft));  // neither is part of the snapshot
  draft.auto_hide = true;
  draft.minutes = "10";
  // The inner quotes check that the text is escaped in the JSON; unescaped, they would end the
  // string early.
  draft.text.primary = "Kaffee \"im\" Saal";
  draft.text.translations["en"] = "Coffee";
  EXPECT_EQ(audience_notice_snapshot(draft),
            R"([{"primary":"Kaffee \"im\" Saal","translations":{"en":"Coffee"}},true,"10"])");
  EXPECT_TRUE(audience_notice_dirty(draft));

  // These fields are all filled first so that the checks after the reset can tell what was cleared
  // from what was left alone.
  draft.text_editor.hidden["ru"] = "kept";
  draft.confirmed = true;
  draft.confirmation = AudienceAction{audience_action::Withdraw{}};
  draft.pending = AudiencePending::other;
  const Uuid action = draft.action_id = Uuid::new_v4();
  reset_audience_notice_draft(draft);
  EXPECT_EQ(draft.saved_snapshot, R"([{"primary":"","translations":{}},false,"5"])");
  EXPECT_FALSE(audience_notice_changed(draft));
  // Text kept aside for a language that is switched off has to go too, otherwise discarded words
  // would return when the language is switched on again.
  EXPECT_TRUE(draft.text_editor.hidden.empty());
  EXPECT_EQ(draft.template_index, 0U);
  EXPECT_FALSE(draft.confirmed || draft.message);
  // What the runtime works on and the waiting question stay.
  EXPECT_TRUE(draft.confirmation);
  EXPECT_EQ(draft.pending, AudiencePending::other);
  // With a new id the outcome of the running command would look like another command's, and the
  // draft would stay pending.
  EXPECT_EQ(draft.action_id, action);
}

// Beginning an action gives the draft a new id, sets the pending state by the kind of action,
// clears the old message and copies scope, space and broadcast into the command.
TEST(AudienceAction, EveryCommandHasItsOwnIdAndOnlyItsOwnOutcomeCounts) {
  RuntimeSnapshot s = demo_snapshot();
  AudienceNoticeDraft draft = fresh_draft(s);
  draft.text.primary = "Hinweis";
  draft.message = "alt";
  const command::Audience load = begin_audience_action(draft, audience_action::Load{});
  EXPECT_EQ(draft.pending, AudiencePending::other);
  EXPECT_FALSE(draft.message);
  EXPECT_EQ(load.request_id, draft.action_id);
  EXPECT_EQ(load.scope, draft.scope);
  EXPECT_EQ(load.event_space_id, draft.space_id);
  EXPECT_EQ(load.broadcast_id, draft.event_id);
  const Uuid first = draft.action_id;
  // The publish action exists only for a valid draft, so the dereference relies on the primary
  // text set above. The returned command is not needed; what counts is the change in the draft.
  begin_audience_action(draft, *audience_publish_action(draft, std::nullopt));
  EXPECT_EQ(draft.pending, AudiencePending::publish);
  EXPECT_NE(draft.action_id, first);

  // The first fields describe the draft and the marker, while "after", "saved", "confirmed" and
  // "message" say what the draft must look like once the outcome was taken.
  struct Case {
    const char* name;
    AudiencePending pending;
    std::uint8_t outcome;
    bool own_id;
    std::optional<std::string> error;
    std::string primary;
    AudiencePending after;
    bool saved;
    bool confirmed;
    std::optional<std::string> message;
  };
  const std::string fallback(kAudienceNotConfirmed);
  // Only a successful publication saves the draft. If a successful load did so too, text that was
  // never published would count as saved. A marker with a foreign id changes nothing, and the
  // draft goes on waiting.
  const Case cases[] = {
      {"a publication succeeded", AudiencePending::publish, ResultMarker::kSucceeded, true, {}, "Hinweis",
       AudiencePending::none, true, true, {}},
      {"an empty primary text is saved but not confirmed", AudiencePending::publish, ResultMarker::kSucceeded, true,
       {}, "", AudiencePending::none, true, false, {}},
      {"a load succeeded", AudiencePending::other, ResultMarker::kSucceeded, true, {}, "Hinweis",
       AudiencePending::none, false, false, {}},
      {"a failure with a text", AudiencePending::publish, ResultMarker::kFailed, true, "Konflikt", "Hinweis",
       AudiencePending::none, false, false, "Konflikt"},
      {"a failure without a text", AudiencePending::other, ResultMarker::kFailed, true, {}, "Hinweis",
       AudiencePending::none, false, false, fallback},
      {"another command's outcome", AudiencePending::publish, ResultMarker::kSucceeded, false, {}, "Hinweis",
       AudiencePending::publish, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudienceNoticeDraft d = fresh_draft(s);
    d.text.primary = c.primary;
    // Pending state and id are set by hand instead of through begin_audience_action, so a row can
    // combine any state with any marker.
    d.pending = c.pending;
    d.action_id = Uuid::new_v4();
    s.audience_result = ResultMarker{c.own_id ? d.action_id : Uuid::new_v4(), c.outcome};
    s.error_text = c.error;
    take_audience_outcome(d, s);
    EXPECT_EQ(d.pending, c.after);
    // A draft with an empty primary text equals its opening state, so it counts as unchanged
    // whether or not the outcome saved it.
    EXPECT_EQ(!audience_notice_changed(d), c.saved || c.primary.empty());
    EXPECT_EQ(d.confirmed, c.confirmed);
    EXPECT_EQ(d.message, c.message);
  }
}

// The current notice is passed on untouched as "seen". Whether it is still active is not decided
// here; the dialog uses that only to choose whether to ask.
TEST(AudiencePublishAction, NamesTheBroadcastsNoticeActiveOrNot) {
  const RuntimeSnapshot s = demo_snapshot();
  AudienceNoticeDraft draft = fresh_draft(s);
  EXPECT_FALSE(audience_publish_action(draft, std::nullopt));  // an empty text does not validate
  draft.text.primary = "Neu";
  draft.auto_hide = true;
  draft.minutes = "30";
  // Published at second 100 and withdrawn at second 200, so it is no longer active and must still
  // be named.
  const protocol::EventNotice withdrawn{Uuid::new_v4(), {"Alt", {}}, Timestamp{100, 0}, std::nullopt,
                                        std::nullopt,   Timestamp{200, 0}};
  for (const std::optional<protocol::EventNotice>& current :
       {std::optional<protocol::EventNotice>(), std::optional<protocol::EventNotice>(withdrawn)}) {
    const auto action = audience_publish_action(draft, current);
    ASSERT_TRUE(action);
    const auto& publish = std::get<audience_action::Publish>(*action);
    EXPECT_EQ(publish.text, draft.text);
    EXPECT_EQ(publish.duration_minutes, 30U);
    EXPECT_EQ(publish.seen, current);
  }
}

// Acting needs everything at once: a finished load for this draft, support by the server, an idle
// runtime with nothing pending, and a broadcast that is still open.
TEST(AudienceConditions, CountOnlyTheLoadOfTheDraftsOwnScopeAndAnOpenEvent) {
  // Read once and handed in, so that the row with the end "right now" hits the boundary exactly.
  const Timestamp now = Timestamp::now();
  struct Case {
    const char* name;
    std::function<void(RuntimeSnapshot&, AudienceNoticeDraft&)> edit;
    AudienceConditions expected;
  };
  using S = RuntimeSnapshot;
  using D = AudienceNoticeDraft;
  // The flags stand in the order check_done, supported, idle, can_act. A load for another space,
  // broadcast or session counts like no load: the first two are off, while idle stays on. An end
  // equal to now already closes the broadcast.
  const Case cases[] = {
      {"loaded and supported", [](S&, D&) {}, {true, true, true, true}},
      {"not supported", [](S& s, D&) { s.audience->supported = false; }, {true, false, true, false}},
      {"not loaded yet", [](S& s, D&) { s.audience.reset(); }, {false, false, true, false}},
      {"the load of another space", [](S& s, D&) { s.audience->event_space_id = Uuid::new_v4(); },
       {false, false, true, false}},
      {"the load of another broadcast", [](S& s, D&) { s.audience->broadcast_id = Uuid::new_v4(); },
       {false, false, true, false}},
      {"the load of another session", [](S& s, D&) { s.audience->scope.server_key = "andere"; },
       {false, false, true, false}},
      {"the runtime is busy", [](S& s, D&) { s.busy = true; }, {true, true, false, false}},
      {"an action is pending", [](S&, D& d) { d.pending = AudiencePending::other; }, {true, true, false, false}},
      {"the broadcast ended", [](S& s, D&) { s.broadcast->ended_at = Timestamp{1, 0}; }, {true, true, true, false}},
      {"the broadcast expires right now", [now](S& s, D&) { s.broadcast->expires_at = now; },
       {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = demo_snapshot();
    AudienceNoticeDraft draft = fresh_draft(s);
    // The preview answers the load at once with the draft's own scope and ids, which spares
    // filling in the audience state by hand.
    preview_audience_command(s, begin_audience_action(draft, audience_action::Load{}));
    // Beginning the load left the draft pending and no outcome is taken here. Left that way, idle
    // would be false in every row. The edit comes afterwards because one row sets pending again.
    draft.pending = AudiencePending::none;
    c.edit(s, draft);
    const AudienceConditions got = audience_conditions(draft, s, now);
    EXPECT_EQ(got.check_done, c.expected.check_done);
    EXPECT_EQ(got.supported, c.expected.supported);
    EXPECT_EQ(got.idle, c.expected.idle);
    EXPECT_EQ(got.can_act, c.expected.can_act);
  }
}

// The publication shows only its time, the end also its date, since it may fall on another day.
// The clock is a parameter, so the state word does not depend on when the test runs.
TEST(NoticeStatusLine, StateWordPublicationTimeAndEndInTheGivenZone) {
  const core::TimeZone berlin = core::TimeZone::named("Europe/Berlin").value();
  const Timestamp published = at("2025-05-12T08:15:00Z");  // 10:15 in Berlin (summer time)
  const Timestamp ends = at("2025-05-12T08:20:00Z");
  struct Case {
    const char* name;
    Timestamp published_at;
    std::optional<Timestamp> expires_at;
    std::optional<Timestamp> withdrawn_at;
    Timestamp now;
    std::string line;
  };
  // The withdrawn row is read at 08:18, before its end at 08:20, so withdrawal decides the state
  // word. An end equal to now counts as expired. Berlin is two hours ahead of UTC in May and one
  // in January: 23:05 on 4 January becomes 00:05 on the 5th, and the date moves with it.
  const Case cases[] = {
      {"active with an end", published, ends, std::nullopt, at("2025-05-12T08:16:00Z"),
       "Veröffentlicht · 10:15 · bis 12.05. 10:20"},
      {"active without an end", published, std::nullopt, std::nullopt, at("2025-05-12T09:00:00Z"),
       "Veröffentlicht · 10:15"},
      {"withdrawn", published, ends, at("2025-05-12T08:17:00Z"), at("2025-05-12T08:18:00Z"),
       "Zurückgezogen · 10:15 · bis 12.05. 10:20"},
      {"expired exactly now", published, ends, std::nullopt, ends, "Abgelaufen · 10:15 · bis 12.05. 10:20"},
      {"winter time ending after midnight", at("2025-01-04T09:15:00Z"), at("2025-01-04T23:05:00Z"), std::nullopt, at("2025-01-04T22:00:00Z"),
       "Veröffentlicht · 10:15 · bis 05.01. 00:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::EventNotice notice{Uuid::new_v4(), {"Hinweis", {}}, c.published_at, c.expires_at, std::nullopt,
                                       c.withdrawn_at};
    EXPECT_EQ(notice_status_line(notice, berlin, c.now), c.line);
  }
}

// The preview writes its answer into the snapshot within the same call, with the marker carrying
// the id of the request, so the draft can take it like a real outcome.
TEST(PreviewAudienceCommand, LoadsAtOnceAndRefusesToPublishOrWithdraw) {
  RuntimeSnapshot s = demo_snapshot();
  AudienceNoticeDraft draft = fresh_draft(s);
  const command::Audience load = begin_audience_action(draft, audience_action::Load{});
  preview_audience_command(s, load);
  ASSERT_TRUE(s.audience);
  EXPECT_EQ(s.audience->scope, draft.scope);
  EXPECT_EQ(s.audience->event_space_id, draft.space_id);
  EXPECT_EQ(s.audience->broadcast_id, draft.event_id);
  EXPECT_TRUE(s.audience->checked && s.audience->supported);
  EXPECT_EQ(s.audience_result, ResultMarker::succeeded(load.request_id));
  EXPECT_FALSE(s.error_text);

  // Needed for the publish action below, which is empty for a draft without text.
  draft.text.primary = "Hinweis";
  for (AudienceAction action : {*audience_publish_action(draft, std::nullopt),
                                AudienceAction{audience_action::Withdraw{}}}) {
    // Each round begins its own action, so the second marker is checked against a new id and
    // cannot pass on the first one's result.
    const command::Audience refused = begin_audience_action(draft, std::move(action));
    preview_audience_command(s, refused);
    EXPECT_EQ(s.audience_result, ResultMarker::failed(refused.request_id));
    EXPECT_EQ(s.error_text, std::string(kPreviewNoticeRefused));
    // A refusal leaves the broadcast as it was; the demo snapshot starts without a notice and must
    // still have none.
    EXPECT_FALSE(s.broadcast->listener_notice);
  }
}

}  // namespace
}  // namespace quarn::app
