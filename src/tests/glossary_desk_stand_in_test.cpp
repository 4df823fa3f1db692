// The glossary desk against the stand-in server through the real command handler: the
// desk builds each command as the page and pop-ups do, the runtime sends it, and the
// desk takes the outcome from the snapshot. The request bodies are checked byte for
// byte.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broadcast_fixtures.hpp"
#include "quarn/app/glossaries/glossary_desk.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/protocol/glossary_import.hpp"
#include "signed_in_runtime.hpp"
#include "step_result.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using test_support::RecordedRequest;
using testkit::kGlossaryId;

// Sends desk commands one after another against prepared replies and then compares the writes the
// server recorded. The fixture serves version 5 of one glossary for reading; each test adds the
// reply to its own write before the coroutine starts. Inside the coroutine a test makes an action,
// from the draft or by hand, and hands it to run, which begins it, awaits the handler and lets the
// desk poll the outcome. The recorded requests are read after run_with_state has returned.
const std::string kGlossaryPath = fmt::format("glossaries/{}", kGlossaryId.to_string());
// None of the fixture's replies is set up for this id, so a draft that carries it has taken it
// from the reply to the POST.
const Uuid kCreatedId = testkit::uuid("c0000000-0000-4000-8000-000000000003");

class GlossaryDeskStandIn : public testkit::SignedInRuntimeTest {
 protected:
  GlossaryDeskStandIn() {
    serve("GET", "capabilities", 200, R"({"glossary_version":1})");
    // The tests pass the same 4000 themselves when they build a save action or an import preview.
    serve("GET", "glossary-policy", 200, R"({"context_characters":4000})");
    // List and detail come from the same builder with the same version, so the two replies agree.
    serve("GET", "glossaries", 200, testkit::json_text(std::vector{testkit::glossary(kGlossaryId, "de", 5).summary}));
    serve("GET", kGlossaryPath, 200, testkit::json_text(testkit::glossary(kGlossaryId, "de", 5)));
  }

  // One command of the desk through the handler, then the desk's poll.
  static asio::awaitable<void> run(GlossaryDesk& desk, RuntimeState& state, GlossaryAction action) {
    // Beginning the action gives the command its request id and marks the desk as pending; the
    // poll below accepts only an outcome for that id.
    command::Glossary command = begin_glossary_action(desk, std::move(action));
    // Expectations instead of assertions: a gtest ASSERT leaves with a plain return, which a
    // coroutine does not allow.
    EXPECT_TRUE(desk.pending);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result) << (result ? "" : core::error_kind_message(result.error()));
    // Has to follow the awaited handler, since the desk learns the outcome only from the snapshot.
    poll_glossary_result(desk, state.snapshot);
    EXPECT_FALSE(desk.pending);
  }

  // Leaves out the GET requests, so the tests can count and index their writes without regard to
  // what was loaded around them.
  std::vector<RecordedRequest> writes() const {
    std::vector<RecordedRequest> out;
    for (auto& r : sent()) {
      if (r.method != "GET") out.push_back(r);
    }
    return out;
  }
};

TEST_F(GlossaryDeskStandIn, NewGlossaryWithATypedTermIsCreatedAndBecomesTheDraft) {
  protocol::Glossary created = testkit::glossary(kCreatedId, "de", 1);
  // The reply holds the term in its cleaned form. The draft is rebuilt from it and therefore
  // counts as unchanged after the save.
  created.entries = {{"Friede", {{"en", "Peace"}}}};
  serve("POST", "glossaries", 200, testkit::json_text(created));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    GlossaryDesk desk = new_glossary_desk(testkit::scope_of(state));
    desk.draft = new_glossary_draft();
    desk.draft->name = "Liturgie";
    // No index means a new term, so applying it appends to the draft instead of replacing an
    // entry.
    TermEditor term = term_editor_from_entry(std::nullopt, protocol::Entry{});
    // The spaces here and the upper-case tag below are deliberate input: the request body must
    // show "Friede", "en" and "Peace".
    term.source = " Friede ";
    term.rows = {{"EN", "Peace "}};
    EXPECT_TRUE(apply_term_editor(term, *desk.draft));
    auto save = glossary_save_action(*desk.draft, 4000);
    EXPECT_TRUE(save);
    if (!save) co_return;
    co_await run(desk, state, std::move(*save));
    EXPECT_TRUE(desk.draft && desk.draft->id == kCreatedId);
    EXPECT_FALSE(desk.draft && glossary_draft_changed(*desk.draft));
  });
  const auto requests = writes();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/api/v1/glossaries");
  // The test never sets a language, so the "de" in the body is the one a new draft starts with. A
  // create carries no expected version.
  EXPECT_EQ(requests[0].body,
            R"({"entries":[{"source":"Friede","targets":{"en":"Peace"}}],"name":"Liturgie","source_language":"de"})");
}

TEST_F(GlossaryDeskStandIn, ImportedTermsAreSavedAsTheDraftsEntries) {
  // The entries in this reply are the builder's, not the imported ones, so after the save only the
  // version is compared.
  serve("PUT", kGlossaryPath, 200, testkit::json_text(testkit::glossary(kGlossaryId, "de", 6)));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    GlossaryDesk desk = new_glossary_desk(testkit::scope_of(state));
    co_await run(desk, state, glossary_action::Open{kGlossaryId});
    EXPECT_TRUE(desk.draft && desk.draft->version == 5);
    if (!desk.draft) co_return;

    GlossaryImportState import = new_glossary_import();
    import.text = "Begriff\tEnglisch\r\nSegen\tBlessing\r\nabendmahl\tLord's \"Supper\"\r\n";
    import.mapping = "Quelle, EN";
    import.has_header = true;
    // With the header line skipped two rows remain. "abendmahl" ends up as "Abendmahl" in the
    // request, and the quotes inside the translation are kept as part of the text.
    auto preview = protocol::preview_glossary_import(desk.draft->entries, glossary_import_request(import), 4000);
    EXPECT_TRUE(preview && preview->ready);
    if (!preview) co_return;
    // The preview returns the resulting list separately; it reaches the server only because it is
    // put into the draft and saved.
    desk.draft->entries = preview->entries;
    auto save = glossary_save_action(*desk.draft, 4000);
    EXPECT_TRUE(save);
    if (!save) co_return;
    co_await run(desk, state, std::move(*save));
    EXPECT_EQ(desk.draft->version, 6);
  });
  const auto requests = writes();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "PUT");
  // A save of entries sends the complete list, and expected_version is the 5 the draft was opened
  // at.
  EXPECT_EQ(requests[0].body,
            R"({"change":{"entries":[{"source":"Abendmahl","targets":{"en":"Lord's \"Supper\""}},)"
            R"({"source":"Segen","targets":{"en":"Blessing"}}],"kind":"entries"},"expected_version":5,"name":"Liturgie"})");
}

TEST_F(GlossaryDeskStandIn, RestoreWhileTheVersionsPopUpIsOpenLoadsTheNewVersionIntoTheDraft) {
  protocol::Glossary older = testkit::glossary(kGlossaryId, "de", 2);
  older.entries = {{"Segen", {}}};
  serve("GET", kGlossaryPath + "/versions/2", 200, testkit::json_text(older));
  // Restoring version 2 does not go back in number: the reply is a new version 6 with the entries
  // of version 2.
  protocol::Glossary restored = testkit::glossary(kGlossaryId, "de", 6);
  restored.entries = older.entries;
  serve("PUT", kGlossaryPath, 200, testkit::json_text(restored));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    GlossaryDesk desk = new_glossary_desk(testkit::scope_of(state));
    co_await run(desk, state, glossary_action::Open{kGlossaryId});
    // With the versions open, a successful outcome no longer replaces the draft as a matter of
    // course; it depends on whether the loaded version is a new one.
    desk.history_open = true;
    co_await run(desk, state, glossary_action::OpenVersion{kGlossaryId, 2});
    // Looking at a stored version leaves the draft alone.
    EXPECT_EQ(desk.draft->version, 5);
    EXPECT_EQ(desk.draft->entries, testkit::glossary(kGlossaryId, "de", 5).entries);
    // 2 is the version to bring back and 5 the one expected to be current, as the request body
    // below shows.
    co_await run(desk, state, glossary_action::RestoreVersion{kGlossaryId, 2, 5});
    EXPECT_TRUE(desk.history_open);
    EXPECT_EQ(desk.draft->version, 6);
    EXPECT_EQ(desk.draft->entries, older.entries);
    // The draft had no unsaved input, so it follows the restored version, counts as saved and gets
    // no message.
    EXPECT_FALSE(glossary_draft_changed(*desk.draft));
    EXPECT_FALSE(desk.status);
  });
  const auto requests = writes();
  ASSERT_EQ(requests.size(), 1U);
  // The request names only the stored version and carries no entries.
  EXPECT_EQ(requests[0].body, R"({"change":{"kind":"restore","version":2},"expected_version":5,"name":"Liturgie"})");
}

}  // namespace
}  // namespace quarn::app
