/*
 * Checks the event editor's draft without a window: turning typed dates and times into schedule
 * text, mapping page numbers, deciding when a draft is dirty or may be saved, and building admin
 * requests from it. Many cases start from a draft loaded from a listed event, change a field or
 * two and ask for a request, which comes back filled or empty. A request's id stays in the draft
 * as pending until a runtime snapshot reports an outcome under the same id. The expected local
 * times follow the Europe/Berlin clock rules, so the machine running these tests needs time zone
 * data.
 */
#include "quarn/app/administration/event_editor_draft.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/administration/event_schedule.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/notice_checks.hpp"

namespace quarn::app::administration {
namespace {

using core::Timestamp;

// Returns a value, so only the non-fatal EXPECT can be used here. Without time zone data the check
// fails, and the test runs on with UTC instead of reading an empty optional.
core::TimeZone berlin() {
  const auto zone = core::TimeZone::named("Europe/Berlin");
  EXPECT_TRUE(zone.has_value()) << "tzdata lacks Europe/Berlin";
  return zone.value_or(core::TimeZone::utc());
}

// Meant for well-formed literals only, since the parse result is unwrapped without a check.
Timestamp at(std::string_view rfc3339) { return Timestamp::parse_rfc3339(rfc3339).value(); }

const SessionScope kScope{"https://api.example.test", Uuid::parse("11111111-1111-4111-8111-111111111111").value()};
const Uuid kSpaceId = Uuid::parse("22222222-2222-4222-8222-222222222222").value();

// The default time is 08:00 UTC in January, which Berlin shows as 09:00. Revision 7 must come back
// as expected_revision in requests built from this event, and its default configuration passes the
// save rules.
protocol::EventSpace listed_space(std::optional<Timestamp> next = at("2025-01-15T08:00:00Z")) {
  protocol::EventSpace space;
  space.id = kSpaceId;
  space.title = "Gottesdienst";
  space.revision = 7;
  space.config = event_config::default_event_config();
  space.next_scheduled_at = next;
  return space;
}

// The draft gets its scope first and the event's fields second. The result counts as clean, so a
// test that wants a SaveEvent button enabled has to change something.
EventEditorDraft loaded_draft(const protocol::EventSpace& space = listed_space()) {
  EventEditorDraft draft = empty_event_draft(kScope);
  load_event_into_draft(draft, space, berlin());
  return draft;
}

// In 2025 Berlin skips from 02:00 to 03:00 on 30 March and repeats 02:00 to 02:59 on 26 October.
// The rows on both sides of each change pin the offset: 01:59 on 30 March is still +01:00, while
// 03:00 is already +02:00.
TEST(EventSchedule, TypedFieldsBecomeTheScheduleTextInBerlin) {
  struct Case {
    const char* date;
    const char* time;
    const char* schedule;
  };
  // Two blank fields give an empty text, which means no scheduled time. Input that names exactly
  // one Berlin instant becomes RFC 3339 text with that day's offset. Anything else comes back as
  // date, space and time, so the typing is kept and the schedule rule can refuse it on saving.
  // That is why an empty date with 10:00 yields a text with a leading space.
  const Case cases[] = {
      {"", "", ""},
      {"  ", " ", ""},
      {"15.01.2025", "08:00", "2025-01-15T08:00:00+01:00"},
      {"15.07.2025", "08:00", "2025-07-15T08:00:00+02:00"},
      {"30.03.2025", "", "2025-03-30T10:00:00+02:00"},  // an empty time stands for 10:00
      {" 1.2.2025 ", " 9:05 ", "2025-02-01T09:05:00+01:00"},
      // The spring-forward gap and the repeated autumn hour stay as typed.
      {"30.03.2025", "02:30", "30.03.2025 02:30"},
      {"26.10.2025", "02:30", "26.10.2025 02:30"},
      {"30.03.2025", "01:59", "2025-03-30T01:59:00+01:00"},
      {"30.03.2025", "03:00", "2025-03-30T03:00:00+02:00"},
      {"26.10.2025", "01:59", "2025-10-26T01:59:00+02:00"},
      {"26.10.2025", "03:00", "2025-10-26T03:00:00+01:00"},
      {"31.02.2025", "10:00", "31.02.2025 10:00"},
      {"15.01.2025", "24:00", "15.01.2025 24:00"},
      {"2025-01-15", "10:00", "2025-01-15 10:00"},
      {"15.01.25", "10:00", "15.01.25 10:00"},
      {"", "10:00", " 10:00"},
  };
  const core::TimeZone zone = berlin();
  for (const Case& c : cases) {
    EXPECT_EQ(schedule_text_from_fields(c.date, c.time, zone), c.schedule) << c.date << " | " << c.time;
  }
}

TEST(EventSchedule, ClockChangesAreMissingOrAmbiguous) {
  const core::TimeZone zone = berlin();
  // Skipped and repeated times are told apart by kind. The schedule text treats both alike,
  // because neither names a single instant.
  EXPECT_EQ(resolve_local_time({2025, 3, 30}, 2, 30, zone).kind, LocalTimeKind::Missing);
  EXPECT_EQ(resolve_local_time({2025, 10, 26}, 2, 30, zone).kind, LocalTimeKind::Ambiguous);
  // 01:30 comes before the repeated hour, so summer time still holds: 01:30 minus two hours is
  // 23:30 UTC on the previous day.
  const LocalTimeResolution summer = resolve_local_time({2025, 10, 26}, 1, 30, zone);
  ASSERT_EQ(summer.kind, LocalTimeKind::Unique);
  EXPECT_EQ(*summer.instant, at("2025-10-25T23:30:00Z"));
  EXPECT_EQ(summer.offset, "+02:00");
  // UTC has no clock change at all.
  EXPECT_EQ(resolve_local_time({2025, 3, 30}, 2, 30, core::TimeZone::utc()).kind, LocalTimeKind::Unique);
}

TEST(EventSchedule, LoadedInstantShowsLocally) {
  const core::TimeZone zone = berlin();
  // The date and time fields are local, but the schedule text keeps the UTC offset. A loaded text
  // and a retyped one can therefore differ as strings while naming the same instant, so the dirty
  // check must not compare the strings.
  EXPECT_EQ(schedule_texts_of(at("2025-01-15T08:00:00Z"), zone),
            (ScheduleTexts{"15.01.2025", "09:00", "2025-01-15T08:00:00+00:00"}));
  EXPECT_EQ(schedule_texts_of(std::nullopt, zone), ScheduleTexts{});
}

TEST(EventEditorPages, PageIndexMapsToBodyAndOpenedPage) {
  struct Case {
    unsigned page;
    EditorPageBody body;
    std::uint8_t opened;
  };
  // Page numbers 0 to 7 map one to one. Above that the two functions part: the body falls back to
  // Access, while the page to open is clamped to 7. The row for 255 covers the top of the one-byte
  // page range.
  const Case cases[] = {
      {0, EditorPageBody::General, 0},       {1, EditorPageBody::Sources, 1},
      {2, EditorPageBody::Channels, 2},      {3, EditorPageBody::Access, 3},
      {4, EditorPageBody::Contact, 4},       {5, EditorPageBody::NoticeTemplates, 5},
      {6, EditorPageBody::VideoSources, 6},  {7, EditorPageBody::NetworkInputs, 7},
      {8, EditorPageBody::Access, 7},        {9, EditorPageBody::Access, 7},
      {255, EditorPageBody::Access, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editor_page_body(c.page), c.body) << c.page;
    EXPECT_EQ(editor_page_of_request(c.page), c.opened) << c.page;
  }
}

TEST(EventEditorDraft, LoadedEventIsCleanAndSavesTheSameInstant) {
  EventEditorDraft draft = loaded_draft();
  EXPECT_FALSE(event_editor_dirty(draft));
  EXPECT_EQ(editor_footer_status(draft), "Gespeichert · Version 7");
  // The second argument can only hold saving back. A clean draft stays disabled even when it is
  // true, and a dirty one is disabled when it is false.
  EXPECT_FALSE(save_enabled(draft, true));

  // Retyping the shown local time gives "+01:00" for the same moment: still no change.
  draft.schedule_text = schedule_text_from_fields(draft.date_text, draft.time_text, berlin());
  EXPECT_EQ(draft.schedule_text, "2025-01-15T09:00:00+01:00");
  EXPECT_FALSE(event_editor_dirty(draft));

  // One changed field is enough to make the draft dirty.
  draft.title = "Gottesdienst am Sonntag";
  ASSERT_TRUE(event_editor_dirty(draft));
  // Besides returning the request, this writes the request's id into the draft. Later outcomes are
  // matched against that id.
  const std::optional<command::Admin> request = save_draft(draft);
  ASSERT_TRUE(request.has_value()) << draft.status.value_or("");
  const auto& save = std::get<admin_action::SaveEvent>(request->action);
  // The draft's text now reads 09:00+01:00, and the request carries the instant it stands for,
  // 08:00 UTC.
  EXPECT_EQ(save.next_scheduled_at, at("2025-01-15T08:00:00Z"));
  EXPECT_EQ(save.event_space_id, kSpaceId);
  EXPECT_EQ(save.expected_revision, 7);
  EXPECT_EQ(save.title, "Gottesdienst am Sonntag");
  EXPECT_EQ(save.config, draft.config);
  EXPECT_EQ(request->scope, kScope);
  EXPECT_EQ(draft.pending_request, request->request_id);
  // The draft still differs from the saved event, but the waiting text takes precedence over the
  // one for unsaved changes.
  EXPECT_EQ(editor_footer_status(draft), "Wird gespeichert …");
}

TEST(EventEditorDraft, NewDraftIsUnsavedAndCreatesAnEvent) {
  EventEditorDraft draft = loaded_draft();
  draft.page = 1;
  // Starts from a loaded draft on purpose: the old event's id, time and revision must all be
  // dropped, or the save would change that event instead of creating one.
  start_new_event_draft(draft);
  EXPECT_EQ(draft.title, kNewEventTitle);
  EXPECT_TRUE(event_editor_dirty(draft));
  EXPECT_EQ(editor_footer_status(draft), "Ungespeicherte Änderungen");
  EXPECT_TRUE(save_enabled(draft, true));
  EXPECT_FALSE(save_enabled(draft, false));
  const auto request = save_draft(draft);
  ASSERT_TRUE(request.has_value());
  const auto& save = std::get<admin_action::SaveEvent>(request->action);
  // An absent id asks for a new event. It goes with revision 0, because there is no saved state to
  // compare with.
  EXPECT_FALSE(save.event_space_id.has_value());
  EXPECT_FALSE(save.next_scheduled_at.has_value());
  EXPECT_EQ(save.expected_revision, 0);
}

// The last row breaks three rules at once and gets the label's message, so notice labels are
// checked before the schedule and the title. A refusal leaves its text in the draft's status.
TEST(EventEditorDraft, SaveRulesRefuseInOrder) {
  using Edit = std::function<void(EventEditorDraft&)>;
  // Builds a template from a label and a main text and leaves the second part of the localized
  // text empty.
  const auto notice = [](std::string label, std::string text) {
    return event_config::NoticeTemplate{std::move(label), event_config::LocalizedText{std::move(text), {}}};
  };
  struct Case {
    const char* name;
    Edit edit;
    std::optional<std::string> refusal;  // none: a Save
  };
  // The expected message is taken from the validator itself, so this test follows changes in its
  // wording. Dereferencing the result relies on the validator refusing a template with an empty
  // text.
  const std::string info_message = [&] {
    event_config::EventConfig config;
    config.notice_templates.push_back(notice("Pause", ""));
    return std::string(kListenerInformationPrefix) +
           std::string(*event_config::validate_listener_information(config.notice_templates, std::nullopt));
  }();
  // The title rows sit on the limit: 200 letters pass and 201 are refused. A blank schedule is
  // accepted because it means no scheduled time, while text that cannot be resolved to an instant
  // is refused.
  const Case cases[] = {
      {"untouched", [](EventEditorDraft&) {}, std::nullopt},
      {"title of 200 bytes", [](EventEditorDraft& d) { d.title = std::string(200, 'a'); }, std::nullopt},
      {"notice label blank", [&](EventEditorDraft& d) { d.config.notice_templates.push_back(notice("  ", "Gleich")); },
       std::string(kInvalidNoticeLabel)},
      {"notice label with line break",
       [&](EventEditorDraft& d) { d.config.notice_templates.push_back(notice("a\nb", "Gleich")); },
       std::string(kInvalidNoticeLabel)},
      {"notice text empty", [&](EventEditorDraft& d) { d.config.notice_templates.push_back(notice("Pause", "")); },
       info_message},
      {"schedule in the spring gap", [](EventEditorDraft& d) { d.schedule_text = "30.03.2025 02:30"; },
       std::string(kInvalidSchedule)},
      {"schedule blank", [](EventEditorDraft& d) { d.schedule_text = "   "; }, std::nullopt},
      {"title of 201 bytes", [](EventEditorDraft& d) { d.title = std::string(201, 'a'); }, std::string(kInvalidEvent)},
      {"title with a line break", [](EventEditorDraft& d) { d.title = "Gottes\ndienst"; }, std::string(kInvalidEvent)},
      {"title blank", [](EventEditorDraft& d) { d.title = " \t"; }, std::string(kInvalidEvent)},
      {"pre-roll above 10", [](EventEditorDraft& d) { d.config.translation_preroll_seconds = 11; },
       std::string(kInvalidEvent)},
      {"first failure wins",
       [&](EventEditorDraft& d) {
         d.title = "";
         d.schedule_text = "x";
         d.config.notice_templates.push_back(notice("", "Gleich"));
       },
       std::string(kInvalidNoticeLabel)},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh draft, so a status or pending id from one row cannot show up in the
    // next.
    EventEditorDraft draft = loaded_draft();
    c.edit(draft);
    const std::optional<command::Admin> request = save_draft(draft);
    if (c.refusal) {
      EXPECT_FALSE(request.has_value()) << c.name;
      EXPECT_EQ(draft.status, c.refusal) << c.name;
      // A refused save must leave no pending id. No request went out, so no outcome would ever
      // come to end the wait.
      EXPECT_FALSE(draft.pending_request.has_value()) << c.name;
    } else {
      EXPECT_TRUE(request.has_value()) << c.name << ": " << draft.status.value_or("");
    }
  }
}

TEST(EventEditorDraft, AccessPageSendsOnlyAcceptableCodes) {
  struct Case {
    bool code_required;
    const char* code;
    bool accepted;
  };
  // A required code has one to six ASCII letters or digits: "Z" and "123456" pass, "1234567" and
  // the empty code do not. When no code is required, the typed text is not checked at all. The
  // literal with the umlaut is split in two because the following b would otherwise be read as
  // another hex digit.
  const Case cases[] = {
      {true, "ab1C5", true}, {true, "Z", true},        {true, "123456", true}, {true, "1234567", false},
      {true, "", false},     {true, "a-b", false},     {true, "\xc3\xa4" "b", false}, {true, "ab 1", false},
      {false, "", true},     {false, "ignored", true},
  };
  for (const Case& c : cases) {
    EventEditorDraft draft = loaded_draft();
    // On page 3 save_draft builds a SetAccess request instead of a SaveEvent.
    draft.page = 3;
    draft.code_required = c.code_required;
    draft.new_code = core::SecretString(c.code);
    const std::optional<command::Admin> request = save_draft(draft);
    // Has to be fatal, because the request is dereferenced below for accepted codes.
    ASSERT_EQ(request.has_value(), c.accepted) << c.code;
    if (!c.accepted) {
      EXPECT_EQ(draft.status, std::string(kInvalidAccessCode)) << c.code;
      continue;
    }
    const auto& access = std::get<admin_action::SetAccess>(request->action);
    EXPECT_EQ(access.event_space_id, kSpaceId);
    EXPECT_EQ(access.expected_revision, 7);
    // Without a required code the request carries none, so the word "ignored" is never sent.
    ASSERT_EQ(access.access_code.has_value(), c.code_required) << c.code;
    if (c.code_required) {
      EXPECT_EQ(access.access_code->expose(), c.code);
    }
    // Holds for the row without a required code as well, where the text was typed but not used.
    EXPECT_EQ(draft.new_code.size(), 0U) << "the typed code is cleared after the request";
  }
  // A draft without a saved event has no access to set.
  EventEditorDraft draft = empty_event_draft(kScope);
  // Starting a new event leaves the draft without an event id, and SetAccess needs one. The empty
  // result comes without a status here, so callers cannot count on a message whenever no request
  // is returned.
  start_new_event_draft(draft);
  draft.page = 3;
  EXPECT_FALSE(save_draft(draft).has_value());
  EXPECT_FALSE(draft.status.has_value());
}

TEST(EventEditorDraft, AccessPageSavesOnlyWhenOnlyAccessChanged) {
  EventEditorDraft draft = loaded_draft();
  draft.page = 3;
  EXPECT_FALSE(save_enabled(draft, true));
  draft.code_required = true;
  EXPECT_TRUE(save_enabled(draft, true));
  // With the title and the access setting both changed, saving is off, since SetAccess would carry
  // only the access part and leave the title unsaved.
  draft.title = "Anders";
  EXPECT_FALSE(save_enabled(draft, true)) << "a changed title must be saved on its own page";
  draft.title = "Gottesdienst";
  // The access setting goes back to its loaded value, so the typed code is the only change left.
  // That alone counts as a change of access.
  draft.code_required = false;
  draft.new_code = core::SecretString("abc");
  EXPECT_TRUE(save_enabled(draft, true));
}

TEST(EventEditorDraft, StateChangeConfirmationBuildsSetState) {
  EventEditorDraft draft = loaded_draft();
  draft.state_change = StateChange::Deactivate;
  // Building the request also resets state_change to None. A second call therefore finds no open
  // question and returns nothing, which keeps one answer from being sent twice.
  const auto request = state_change_request(draft);
  ASSERT_TRUE(request.has_value());
  const auto& state = std::get<admin_action::SetState>(request->action);
  EXPECT_EQ(state.event_space_id, kSpaceId);
  EXPECT_EQ(state.expected_revision, 7);
  EXPECT_FALSE(state.active);
  EXPECT_EQ(draft.state_change, StateChange::None);
  EXPECT_FALSE(state_change_request(draft).has_value()) << "answered once";
}

// Builds on the default snapshot and swaps in the event list as a whole, since the shared list is
// const and cannot be edited in place.
RuntimeSnapshot snapshot_listing(std::vector<protocol::EventSpace> spaces) {
  RuntimeSnapshot s = snapshot_default();
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
  return s;
}

TEST(EventEditorDraft, FollowsTheOutcomeOfItsRequest) {
  const core::TimeZone zone = berlin();
  // A new event: the finished request names the created space, which is then loaded.
  {
    EventEditorDraft draft = empty_event_draft(kScope);
    start_new_event_draft(draft);
    // Set so that the load after the outcome has something to reset. If the flag stayed, the
    // editor would still act as if a channel were being added.
    draft.adding_channel = true;
    const auto request = save_draft(draft);
    ASSERT_TRUE(request);
    RuntimeSnapshot s = snapshot_listing({listed_space()});
    // The snapshot lists the event but reports no outcome for this request, so being listed is not
    // enough to end the wait.
    follow_request_outcome(draft, s, zone);
    EXPECT_TRUE(draft.pending_request) << "another request's outcome changes nothing";
    // The outcome names the request and the event. The first is matched with the pending id, the
    // second says which listed event to load into the draft.
    s.admin_success = AdminSuccess{request->request_id, kSpaceId};
    follow_request_outcome(draft, s, zone);
    EXPECT_FALSE(draft.pending_request);
    EXPECT_EQ(draft.event_id, kSpaceId);
    // The draft held the default title for new events, so this one can only come from the listed
    // event.
    EXPECT_EQ(draft.title, "Gottesdienst");
    EXPECT_FALSE(draft.adding_channel);
    EXPECT_FALSE(event_editor_dirty(draft));
  }
  // Saved, but the space is no longer listed: the wait ends and the draft stays.
  {
    EventEditorDraft draft = loaded_draft();
    draft.title = "Umbenannt";
    const auto request = save_draft(draft);
    ASSERT_TRUE(request);
    RuntimeSnapshot s = snapshot_listing({});
    s.admin_success = AdminSuccess{request->request_id, kSpaceId};
    // There is nothing to reload from, so the typed title stays and the status tells that the save
    // went through.
    follow_request_outcome(draft, s, zone);
    EXPECT_FALSE(draft.pending_request);
    EXPECT_EQ(draft.title, "Umbenannt");
    EXPECT_EQ(draft.status, std::string(kSavedButUnlisted));
  }
  // A new event saved while the list no longer shows it: the draft takes the created
  // event's id, so saving again asks to change that event, not to create another one.
  {
    EventEditorDraft draft = empty_event_draft(SessionScope{});
    start_new_event_draft(draft);
    const auto first = save_draft(draft);
    ASSERT_TRUE(first);
    RuntimeSnapshot s = snapshot_listing({});
    s.admin_success = AdminSuccess{first->request_id, kSpaceId};
    follow_request_outcome(draft, s, zone);
    EXPECT_EQ(draft.status, std::string(kSavedButUnlisted));
    ASSERT_EQ(draft.event_id, kSpaceId);
    draft.title = "Zweiter Stand";
    const auto second = save_draft(draft);
    ASSERT_TRUE(second);
    const auto* save = std::get_if<admin_action::SaveEvent>(&second->action);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->event_space_id, kSpaceId) << "a second save must not create another event";
  }
  // Failures: the runtime's text, else the unconfirmed sentence.
  for (const std::optional<std::string>& error : {std::optional<std::string>("Der Server lehnt ab."),
                                                 std::optional<std::string>()}) {
    EventEditorDraft draft = loaded_draft();
    draft.title = "Umbenannt";
    const auto request = save_draft(draft);
    ASSERT_TRUE(request);
    RuntimeSnapshot s = snapshot_listing({listed_space()});
    // The failure carries only the request's id. Its text travels separately in error_text and may
    // be absent, in which case the draft gets a fixed sentence.
    s.admin_failure = request->request_id;
    s.error_text = error;
    follow_request_outcome(draft, s, zone);
    EXPECT_FALSE(draft.pending_request);
    EXPECT_EQ(draft.status, error.value_or(std::string(kUnconfirmedAction)));
    EXPECT_EQ(draft.title, "Umbenannt");
  }
}

TEST(EventEditorDraft, MaySaveWhileAPreviewRunsOnlyOnTheChannelsPage) {
  struct Case {
    const char* name;
    std::uint8_t section;
    const char* capture;
    const char* member;  // "" for no stream member
    bool selected;
    bool may_save;
  };
  // With audio running, saving needs three things together: the channels page, the selected event
  // and a member that is only in preview. A member that is sending or connecting blocks the save
  // even on that page.
  const Case cases[] = {
      {"idle", 0, "stopped", "", true, true},
      {"capturing, general page", 0, "capturing", "preview", true, false},
      {"capturing, channels page", 2, "capturing", "preview", true, true},
      {"capturing, channels page, other event", 2, "capturing", "preview", false, false},
      {"sending, channels page", 2, "capturing", "sending", true, false},
      {"connecting, channels page", 2, "starting", "connecting", true, false},
  };
  for (const Case& c : cases) {
    EventEditorDraft draft = loaded_draft();
    // Both fields get the same number, so the rows say nothing about drafts where section and page
    // differ.
    draft.section = c.section;
    draft.page = c.section;
    RuntimeSnapshot s = snapshot_listing({listed_space()});
    s.stream_status.status = c.capture;
    if (*c.member != '\0') s.stream_status.members.push_back(StreamMember{.state = c.member});
    if (c.selected) s.selected_event_space_id = kSpaceId;
    EXPECT_EQ(editor_may_save(draft, s), c.may_save) << c.name;
  }
  EventEditorDraft draft = loaded_draft();
  RuntimeSnapshot s = snapshot_listing({listed_space()});
  draft.information.pending_removal = ui::PendingTemplateRemoval{};
  EXPECT_FALSE(editor_may_save(draft, s)) << "a template removal waits";
  // Cleared before the busy check, so that the next refusal does not rest on the waiting removal.
  draft.information.pending_removal.reset();
  s.busy = true;
  EXPECT_FALSE(editor_may_save(draft, s)) << "busy";
}

TEST(EventEditorDraft, NewSourcesAndChannelsStayWithinTheLimits) {
  event_config::EventConfig config = event_config::default_event_config();
  const std::size_t before = config.sources.size();
  const auto id = add_network_source(config);
  ASSERT_TRUE(id);
  // A copy, not a reference: the loop below grows the vector, and a reallocation would leave a
  // reference dangling.
  const event_config::InputSource added = config.sources.back();
  // The label counts on from the existing sources: with two sources before, the new one would be
  // "Eingang 3".
  EXPECT_EQ(added.label, fmt::format("Eingang {}", before + 1));
  EXPECT_EQ(added.input_kind, event_config::InputKind::Network);
  EXPECT_EQ(added.output_format, event_config::OutputFormat::Stereo);
  ASSERT_FALSE(config.ingest_templates.empty());
  // Adding a source also adds an import template tied to it by id, so the two lists have to stay
  // in step.
  EXPECT_EQ(config.ingest_templates.back().source_id, *id);
  EXPECT_EQ(config.ingest_templates.back().settings.profile, event_config::ImportProfile::IcecastListen);
  EXPECT_EQ(config.ingest_templates.back().settings.channels, 2);
  while (config.sources.size() < kMaxSources) config.sources.push_back(added);
  // At the limit the function returns nothing. The filler entries share one id, which is enough
  // here because the limit is about the number of entries.
  EXPECT_FALSE(add_network_source(config));

  event_config::EventConfig empty;
  EXPECT_FALSE(add_new_channel(empty)) << "no source to route from";
  const auto channel = add_new_channel(config);
  ASSERT_TRUE(channel);
  EXPECT_EQ(config.channels.back().label, "Neuer Sprachkanal");
  EXPECT_EQ(config.channels.back().language, "en");
  // A new channel is routed directly from the first source, which is why a configuration without
  // sources cannot get one.
  EXPECT_EQ(config.channels.back().route, event_config::ChannelRoute{event_config::DirectRoute{config.sources[0].id}});
  const event_config::ListenerChannel copy = config.channels.back();
  while (config.channels.size() < kMaxChannels) config.channels.push_back(copy);
  EXPECT_FALSE(add_new_channel(config));
}

}  // namespace
}  // namespace quarn::app::administration
