// The glossary desk's rules without drawing: commands and their outcomes, the checks
// for unsaved input, the save bar's checks, the search and the term pop-up's apply.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/glossaries/glossary_desk.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {
namespace {

using protocol::Entry;

// Exercises the desk's functions on snapshots made by hand, with no runtime or server behind them.
// The outcome tests go one round: begin an action, put an outcome with its request id into the
// snapshot, poll, and compare the draft, the messages and the limit editor. The other tests call
// the functions for drafts, terms, imports and chosen files directly. Many rules stand in tables
// of cases, where the trace or message names the failing row. The ids below are made once per run,
// so that desks, snapshots and glossaries refer to the same account and glossary.
const Uuid kAccount = Uuid::new_v4();
const Uuid kDeskGlossaryId = Uuid::new_v4();

// Only the version and the entries vary. Two calls with the same arguments give equal content, so
// a draft made from one counts as level with a snapshot that holds the other.
protocol::Glossary glossary_at(std::int64_t version, std::vector<Entry> entries = {{"Segen", {{"en", "Blessing"}}}}) {
  protocol::Glossary g;
  g.summary.id = kDeskGlossaryId;
  g.summary.name = "Liturgie";
  g.summary.source_language = "de";
  g.summary.version = version;
  g.entries = std::move(entries);
  return g;
}

RuntimeSnapshot signed_in() {
  RuntimeSnapshot s;
  s.server_key = "https://server.example";
  s.account = protocol::User{};
  s.account->id = kAccount;
  return s;
}

// Takes the account from the constant and not from the snapshot, so it fits snapshots from
// signed_in() only.
GlossaryDesk desk_of(const RuntimeSnapshot& s) { return new_glossary_desk(SessionScope{s.server_key, kAccount}); }

TEST(BeginGlossaryAction, FreshVersion4IdsAndLimitFlags) {
  struct Case {
    const char* name;
    bool limit_editor_open;
    GlossaryAction action;
    bool limit_action;
    bool limit_reload;
  };
  // Setting the limit is always a limit action. A refresh is one only while the limit editor is
  // open, and then it also counts as a reload. Opening a glossary is neither, even with the editor
  // open.
  const std::vector<Case> cases = {
      {"refresh, editor closed", false, glossary_action::Load{}, false, false},
      {"set limit, editor closed", false, glossary_action::SetContextLimit{6000, 5000}, true, false},
      {"refresh from the editor", true, glossary_action::Load{}, true, true},
      {"set limit from the editor", true, glossary_action::SetContextLimit{6000, 5000}, true, false},
      {"open while the editor is open", true, glossary_action::Open{kDeskGlossaryId}, false, false},
  };
  const RuntimeSnapshot s = signed_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlossaryDesk desk = desk_of(s);
    // An old message, to show that beginning an action clears it.
    desk.status = "alt";
    if (c.limit_editor_open) desk.limit_editor = GlossaryLimitSlot{ui::new_glossary_limit_editor(6000), {}};
    // The same action is begun twice without a poll in between: each gets its own id, and the desk
    // waits for the later one.
    const command::Glossary first = begin_glossary_action(desk, c.action);
    const command::Glossary second = begin_glossary_action(desk, c.action);
    EXPECT_TRUE(desk.pending);
    EXPECT_NE(first.request_id, second.request_id);
    EXPECT_EQ(desk.pending_action_id, second.request_id);
    EXPECT_EQ(second.scope, desk.scope);
    const std::string text = second.request_id.to_string();
    // In the text form of a UUID, index 14 is the version digit, after 8 + 1 + 4 + 1 characters,
    // and index 19 holds the variant, which is 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(desk.limit_action, c.limit_action);
    EXPECT_EQ(desk.limit_reload, c.limit_reload);
    EXPECT_FALSE(desk.status);
  }
}

TEST(PollGlossaryResult, NonLimitOutcomes) {
  // What should have become of the typed-over draft: kept as typed, replaced by the loaded
  // glossary, or dropped.
  enum class Draft { Untouched, FromLoaded, Absent };
  struct Case {
    const char* name;
    std::uint8_t outcome;
    bool same_id;
    bool history_open;
    bool loaded;
    std::optional<std::string> error_text;
    bool still_pending;
    Draft draft;
    std::optional<std::string> status;
  };
  // An outcome counts only if it has the desk's request id and is not kNoOutcome; otherwise the
  // desk goes on waiting. A failure keeps the draft and shows the error text or a fixed sentence.
  // A success takes over what is loaded, even if that is nothing, unless the versions are open.
  const std::vector<Case> cases = {
      {"another command's outcome", ResultMarker::kSucceeded, false, false, true, {}, true, Draft::Untouched, {}},
      {"no outcome yet", ResultMarker::kNoOutcome, true, false, true, {}, true, Draft::Untouched, {}},
      {"failed with a text", ResultMarker::kFailed, true, false, true, "Konflikt", false, Draft::Untouched, "Konflikt"},
      {"failed without a text", ResultMarker::kFailed, true, false, true, {}, false, Draft::Untouched,
       "Die Aktion wurde nicht bestätigt."},
      {"succeeded: the loaded glossary", ResultMarker::kSucceeded, true, false, true, {}, false, Draft::FromLoaded, {}},
      {"succeeded with nothing loaded", ResultMarker::kSucceeded, true, false, false, {}, false, Draft::Absent, {}},
      {"succeeded while the versions are open", ResultMarker::kSucceeded, true, true, true, {}, false,
       Draft::Untouched, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = signed_in();
    GlossaryDesk desk = desk_of(s);
    // The draft is at the loaded version but typed over.
    desk.draft = glossary_draft_from_glossary(glossary_at(5));
    // The version stays 5 and only the name differs from the loaded glossary, so the name alone
    // tells later whether the draft was replaced.
    desk.draft->name = "Getippt";
    const GlossaryDraft typed = *desk.draft;
    desk.history_open = c.history_open;
    const command::Glossary sent = begin_glossary_action(desk, glossary_action::Load{});
    // Without this the snapshot has no open glossary, and a success then leaves the desk without a
    // draft.
    if (c.loaded) s.glossary_desk.open = std::make_shared<const protocol::Glossary>(glossary_at(5));
    // A marker with a foreign id stands for the outcome of some other command, which must not end
    // this wait.
    s.glossary_result = ResultMarker{c.same_id ? sent.request_id : Uuid::new_v4(), c.outcome};
    s.error_text = c.error_text;
    poll_glossary_result(desk, s);
    EXPECT_EQ(desk.pending, c.still_pending);
    EXPECT_EQ(desk.status, c.status);
    // The assertions guard the access to the draft, which one of the cases expects to be gone.
    switch (c.draft) {
      case Draft::Untouched: ASSERT_TRUE(desk.draft); EXPECT_EQ(desk.draft->name, typed.name); break;
      case Draft::FromLoaded: ASSERT_TRUE(desk.draft); EXPECT_EQ(desk.draft->name, "Liturgie"); break;
      case Draft::Absent: EXPECT_FALSE(desk.draft); break;
    }
  }
}

TEST(PollGlossaryResult, NewVersionWhileTheVersionsAreOpen) {
  RuntimeSnapshot s = signed_in();
  // Clean draft: it follows the restored version.
  GlossaryDesk desk = desk_of(s);
  desk.draft = glossary_draft_from_glossary(glossary_at(5));
  // This flag puts the poll under the rule tested here: the draft moves only if the loaded version
  // is new and the draft has no input of its own.
  desk.history_open = true;
  command::Glossary sent = begin_glossary_action(desk, glossary_action::RestoreVersion{kDeskGlossaryId, 2, 5});
  // Version 6 differs from the draft's 5, unlike the last case of the table above, where both are
  // at 5 and the draft simply stays.
  s.glossary_desk.open = std::make_shared<const protocol::Glossary>(glossary_at(6, {{"Friede", {}}}));
  s.glossary_result = ResultMarker::succeeded(sent.request_id);
  poll_glossary_result(desk, s);
  ASSERT_TRUE(desk.draft);
  EXPECT_EQ(desk.draft->version, 6);
  EXPECT_EQ(desk.draft->entries, (std::vector<Entry>{{"Friede", {}}}));
  EXPECT_FALSE(desk.status);

  // A draft with input is kept, and the desk says it is behind.
  desk.draft = glossary_draft_from_glossary(glossary_at(5));
  // Unsaved input: the draft now has two entries, Segen and Getippt.
  desk.draft->entries.push_back({"Getippt", {}});
  sent = begin_glossary_action(desk, glossary_action::RestoreVersion{kDeskGlossaryId, 2, 5});
  // The snapshot still holds version 6 from the first half; only the marker is renewed to fit the
  // second command.
  s.glossary_result = ResultMarker::succeeded(sent.request_id);
  poll_glossary_result(desk, s);
  // Taking over version 6 would lose the added term. The draft keeps its 5 and both entries, and
  // the message tells the user that it is out of date.
  EXPECT_EQ(desk.draft->version, 5);
  EXPECT_EQ(desk.draft->entries.size(), 2U);
  EXPECT_EQ(desk.status, std::string(kGlossaryDraftStale));
}

TEST(PollGlossaryResult, LimitOutcomes) {
  struct Case {
    const char* name;
    bool reload;
    std::uint8_t outcome;
    std::optional<std::uint64_t> policy;
    std::optional<std::string> error_text;
    bool editor_open_after;
    std::optional<std::string> text_after;
    std::optional<std::string> message;
  };
  // A successful reload fills the editor with the policy's figure, here 4500, or closes it if
  // there is no policy. A successful save closes it. A failure leaves it open with the typed 5000
  // and a message.
  const std::vector<Case> cases = {
      {"reload reopens with the new limit", true, ResultMarker::kSucceeded, 4500, {}, true, "4500", {}},
      {"reload without a policy closes", true, ResultMarker::kSucceeded, {}, {}, false, {}, {}},
      {"saved limit closes", false, ResultMarker::kSucceeded, 5000, {}, false, {}, {}},
      {"failure shows the text", false, ResultMarker::kFailed, 6000, "Konflikt", true, "5000", "Konflikt"},
      {"failure without a text", false, ResultMarker::kFailed, 6000, {}, true, "5000",
       std::string(kGlossaryLimitNotConfirmed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = signed_in();
    GlossaryDesk desk = desk_of(s);
    desk.draft = glossary_draft_from_glossary(glossary_at(5));
    // Typed input in the draft, to show that outcomes of limit actions pass it by.
    desk.draft->name = "Getippt";
    // Must be in place before the action begins, because a refresh is treated as a limit reload
    // only if the editor is open at that moment.
    desk.limit_editor = GlossaryLimitSlot{ui::new_glossary_limit_editor(6000), {}};
    desk.limit_editor->editor.text = "5000";
    GlossaryAction action = glossary_action::Load{};
    if (!c.reload) action = glossary_action::SetContextLimit{6000, 5000};
    const command::Glossary sent = begin_glossary_action(desk, action);
    if (c.policy) s.glossary_desk.policy = protocol::GlossaryPolicy{*c.policy};
    // An ordinary success would copy this glossary into the draft and overwrite the typed name.
    s.glossary_desk.open = std::make_shared<const protocol::Glossary>(glossary_at(5));
    s.glossary_result = ResultMarker{sent.request_id, c.outcome};
    s.error_text = c.error_text;
    poll_glossary_result(desk, s);
    EXPECT_FALSE(desk.pending);
    EXPECT_FALSE(desk.limit_action);
    EXPECT_EQ(desk.limit_editor.has_value(), c.editor_open_after);
    // The two closed cases have no text to compare; the check above has already covered that the
    // editor is gone.
    if (desk.limit_editor) {
      EXPECT_EQ(desk.limit_editor->editor.text, c.text_after);
      EXPECT_EQ(desk.limit_editor->message, c.message);
    }
    // Limit outcomes never touch the draft.
    EXPECT_EQ(desk.draft->name, "Getippt");
    EXPECT_FALSE(desk.status);
  }
}

TEST(GlossaryDeskChanges, EachKindOfInput) {
  const RuntimeSnapshot s = signed_in();
  GlossaryDesk desk = desk_of(s);
  // A desk without a draft has nothing to lose.
  EXPECT_FALSE(glossary_desk_has_changes(desk));
  desk.draft = glossary_draft_from_glossary(glossary_at(5));
  EXPECT_FALSE(glossary_desk_has_changes(desk));
  // Changing a single translation is enough.
  desk.draft->entries[0].targets["en"] = "Blessings";
  EXPECT_TRUE(glossary_desk_has_changes(desk));
  desk.draft = new_glossary_draft();  // never saved: changed at once
  EXPECT_TRUE(glossary_desk_has_changes(desk));
  // Back to a clean draft, so that each of the next results comes from the one pop-up that is
  // open.
  desk.draft = glossary_draft_from_glossary(glossary_at(5));
  // An open term pop-up counts as input even before anything is typed into it.
  desk.term_editor = term_editor_from_entry(std::nullopt, Entry{});
  EXPECT_TRUE(glossary_desk_has_changes(desk));
  desk.term_editor.reset();
  // The same goes for the import: a fresh one already counts here, although
  // glossary_import_has_input says no for it.
  desk.import = new_glossary_import();
  EXPECT_TRUE(glossary_desk_has_changes(desk));
  desk.import.reset();
  // The limit editor is the exception: open and untouched it does not count, but with a message on
  // it, it does.
  desk.limit_editor = GlossaryLimitSlot{ui::new_glossary_limit_editor(6000), {}};
  EXPECT_FALSE(glossary_desk_has_changes(desk));
  desk.limit_editor->message = "nicht bestätigt";
  EXPECT_TRUE(glossary_desk_has_changes(desk));
}

TEST(GlossaryDeskScope, ServerKeyAndAccount) {
  RuntimeSnapshot s = signed_in();
  const GlossaryDesk desk = desk_of(s);
  EXPECT_TRUE(glossary_desk_scope_matches(desk, s));
  RuntimeSnapshot other_server = s;
  // The keys are compared exactly, so a trailing slash alone makes it another server.
  other_server.server_key = "https://server.example/";
  EXPECT_FALSE(glossary_desk_scope_matches(desk, other_server));
  // The copy has its own account value, so the change of id leaves the first snapshot as it was.
  RuntimeSnapshot other_account = s;
  other_account.account->id = Uuid::new_v4();
  EXPECT_FALSE(glossary_desk_scope_matches(desk, other_account));
  // Without an account no desk matches, even if the server is the same.
  RuntimeSnapshot signed_out = s;
  signed_out.account.reset();
  EXPECT_FALSE(glossary_desk_scope_matches(desk, signed_out));
}

TEST(GlossarySaveAction, NameLanguageAndRules) {
  std::string umlauts;
  // The umlaut takes two bytes in UTF-8, so this name has 200 characters but 400 bytes.
  for (int i = 0; i < 200; ++i) umlauts += "ä";
  struct Case {
    const char* name;
    std::string glossary_name;
    std::string language;
    std::vector<Entry> entries;
    std::uint64_t limit;
    std::optional<std::string> refused;
  };
  // Name and language faults share one message, so a case with this text does not say which of the
  // two was refused.
  const std::string kCheck(kGlossaryNameOrLanguageInvalid);
  // The name is measured in bytes: 200 pass and 201 do not. A language tag may use both cases and
  // a hyphen, but one letter, a digit or an underscore is refused. Entries come next: "Segen" and
  // "SEGEN" count as the same source term, and a limit of 10 is too small for the single term.
  const std::vector<Case> cases = {
      {"plain", "Liturgie", "de", {{" Segen ", {{"EN", "Blessing"}}}}, 6000, {}},
      {"upper case and hyphen", "Liturgie", "PT-br", {}, 6000, {}},
      {"200 ASCII bytes", std::string(200, 'a'), "de", {}, 6000, {}},
      {"201 bytes", std::string(201, 'a'), "de", {}, 6000, kCheck},
      {"200 characters with umlauts", umlauts, "de", {}, 6000, kCheck},
      {"blank name", "  ", "de", {}, 6000, kCheck},
      {"control character", "Litur\u0085gie", "de", {}, 6000, kCheck},  // U+0085 next line
      {"single letter", "Liturgie", "d", {}, 6000, kCheck},
      {"digit", "Liturgie", "d1", {}, 6000, kCheck},
      {"underscore", "Liturgie", "pt_BR", {}, 6000, kCheck},
      {"rules after the name", "Liturgie", "de", {{"Segen", {}}, {"SEGEN", {}}}, 6000,
       "Quellbegriffe dürfen nicht mehrfach vorkommen"},
      {"context limit", "Liturgie", "de", {{"Segen", {}}}, 10, "Glossar überschreitet die Kontextgrenze einer Zielsprache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from version 7, which the save must later carry as its expected version.
    GlossaryDraft draft = glossary_draft_from_glossary(glossary_at(7));
    draft.name = c.glossary_name;
    draft.source_language = c.language;
    draft.entries = c.entries;
    auto action = glossary_save_action(draft, c.limit);
    if (c.refused) {
      // A refusal has no action to look into, so the case ends here.
      EXPECT_EQ(action, std::unexpected(*c.refused));
      continue;
    }
    ASSERT_TRUE(action);
    const auto& save = std::get<glossary_action::Save>(*action);
    EXPECT_EQ(save.name, c.glossary_name);
    EXPECT_EQ(save.source_language, c.language);  // as typed
    EXPECT_EQ(save.expected_version, 7);
    EXPECT_EQ(save.glossary_id, kDeskGlossaryId);
    // Name and language are sent unchanged, while entries are cleaned on the way, as with " Segen
    // " and "EN" in the first case. The expected list comes from the protocol's own function, so
    // this checks that the save uses it, not what the cleaned form looks like.
    EXPECT_EQ(save.entries, protocol::normalize_glossary_entries(c.entries).value());
  }
}

TEST(GlossaryEntryMatches, UnicodeLowerCaseOverSourceAndTranslations) {
  const Entry entry{"Abendmahl", {{"en", "Holy COMMUNION"}, {"ru", "Причастие"}}};
  struct Case {
    std::string search;
    bool matches;
  };
  // An empty search matches. Case is ignored on both sides: "communion" finds COMMUNION and "MAHL"
  // finds Abendmahl. The tags are not searched, so "ru" finds nothing although the entry has a
  // Russian translation.
  const std::vector<Case> cases = {
      {"", true},      {"abend", true},     {"communion", true}, {"прич", true},
      {"MAHL", true},  {"ru", false},       {"RU", false},       {"segen", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glossary_entry_matches(entry, c.search), c.matches) << c.search;
}

TEST(ApplyTermEditor, OutcomesAndTheDraftStaysSafe) {
  // Index 1 in the cases is Segen, the entry without translations.
  const std::vector<Entry> base = {{"Abendmahl", {{"en", "Communion"}}}, {"Segen", {}}};
  struct Case {
    const char* name;
    std::optional<std::size_t> index;
    std::string source;
    std::vector<TargetRow> rows;
    bool changed_meanwhile;
    std::optional<std::string> error;
    std::vector<Entry> after;
  };
  // A new term is cleaned and sorted in, so " Amen " lands between Abendmahl and Segen. Replacing
  // Segen by itself is not a duplicate, but giving it the source "abendmahl" is, whatever the
  // case. Each refused case expects the base list again.
  const std::vector<Case> cases = {
      {"new term appended and sorted", std::nullopt, " Amen ", {{"EN", "Amen"}}, false, {},
       {{"Abendmahl", {{"en", "Communion"}}}, {"Amen", {{"en", "Amen"}}}, {"Segen", {}}}},
      {"existing term replaced", 1, "Segen", {{"en", "Blessing"}}, false, {},
       {{"Abendmahl", {{"en", "Communion"}}}, {"Segen", {{"en", "Blessing"}}}}},
      {"languages differing in case", 1, "Segen", {{"en", "a"}, {"EN", "b"}}, false,
       "Eine Zielsprache darf nur einmal vorkommen", base},
      {"source of another entry", 1, "abendmahl", {}, false, "Quellbegriffe dürfen nicht mehrfach vorkommen", base},
      {"faulty term", std::nullopt, "\t", {}, false, "Begriffe dürfen keine Steuerzeichen enthalten", base},
      {"term changed meanwhile", 1, "Segen", {{"en", "Blessing"}}, true,
       "Quellbegriffe dürfen nicht mehrfach vorkommen", base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlossaryDraft draft = glossary_draft_from_glossary(glossary_at(3, base));
    TermEditor editor = term_editor_from_entry(c.index, c.index ? base[*c.index] : Entry{});
    // Source and rows are set after the editor was made, as typing would do, so the opened entry
    // it remembers is still the one from the base list.
    editor.source = c.source;
    editor.rows = c.rows;
    // Makes the remembered entry differ from the one in the draft, as if the draft had changed
    // while the pop-up was open. The apply must then not overwrite index 1; it ends in the
    // duplicate error for Segen instead.
    if (c.changed_meanwhile) editor.opened_entry = Entry{"Segen", {{"en", "alt"}}};
    // The return value and the error have to agree: true goes with no error, false with a text.
    EXPECT_EQ(apply_term_editor(editor, draft), !c.error.has_value());
    EXPECT_EQ(editor.error, c.error);
    // Checked after refusals too: a failed apply must leave no half-made entry in the draft.
    EXPECT_EQ(draft.entries, c.after);
  }
}

TEST(TermEditorFromEntry, RowsInTagOrderAndSnapshot) {
  // The translations are given with ru first, while the rows come out in the order of their tags.
  const TermEditor editor = term_editor_from_entry(2, Entry{"Segen", {{"ru", "b"}, {"en", "a"}}});
  EXPECT_EQ(editor.rows, (std::vector<TargetRow>{{"en", "a"}, {"ru", "b"}}));
  EXPECT_EQ(editor.saved_snapshot, R"(["Segen",[["en","a"],["ru","b"]]])");
  // An editor nobody has typed in must give exactly its saved snapshot; a difference between the
  // two texts is what marks input.
  EXPECT_EQ(term_draft_snapshot(editor), editor.saved_snapshot);
  GlossaryDraft draft = glossary_draft_from_glossary(glossary_at(1, {{"Segen", {{"en", "a\"b"}}}}));
  // The snapshot is JSON text of name, language and entries, so the quote in the translation is
  // escaped. The version is not part of it.
  EXPECT_EQ(draft.saved_snapshot, R"(["Liturgie","de",[{"source":"Segen","targets":{"en":"a\"b"}}]])");
}

TEST(GlossaryImportInput, WhatCountsAsInput) {
  GlossaryImportState import = new_glossary_import();
  // The default mapping is itself the measure: only a mapping that differs from it counts as
  // input.
  EXPECT_EQ(import.mapping, "Quelle, ru");
  EXPECT_FALSE(glossary_import_has_input(import));
  for (auto change : std::vector<void (*)(GlossaryImportState&)>{
           [](GlossaryImportState& i) { i.text = "x"; }, [](GlossaryImportState& i) { i.mapping = "Quelle, en"; },
           [](GlossaryImportState& i) { i.has_header = true; }, [](GlossaryImportState& i) { i.replace = true; }}) {
    // A fresh import for each change, so that every field has to count on its own.
    GlossaryImportState changed = new_glossary_import();
    change(changed);
    EXPECT_TRUE(glossary_import_has_input(changed));
  }
  import.text = "a\tb";
  import.mapping = " quelle ,RU";
  import.replace = true;
  // Column names are trimmed and the source column is found in any case, so " quelle " becomes the
  // source. The target tag is passed on as typed, here "RU".
  EXPECT_EQ(glossary_import_request(import),
            (protocol::GlossaryImportRequest{"a\tb",
                                             {protocol::ImportColumn::Source{}, protocol::ImportColumn::Target{"RU"}},
                                             false, protocol::ImportMode::Replace}));
}

TEST(GlossaryFilePoll, EachMessageOnTheImport) {
  // An import that waits for a file and still has the text, name and preview of an earlier one, so
  // each message shows what it keeps and what it replaces.
  const auto running = [] {
    GlossaryImportState import = new_glossary_import();
    import.text = "alt";
    import.file_name = "alt.tsv";
    import.preview = protocol::ImportPreview{};
    import.file_dialog = make_glossary_file_channel().receiver;
    return import;
  };
  GlossaryImportState import = running();
  // No message yet: the receiver must stay, or a file chosen later would never arrive.
  apply_glossary_file_poll(import, glossary_file_poll::Nothing{});
  EXPECT_TRUE(import.file_dialog);

  // Cancelling ends the wait and changes nothing else; it is not an error.
  apply_glossary_file_poll(import, GlossaryFileResult{glossary_file_result::Cancelled{}});
  EXPECT_FALSE(import.file_dialog);
  EXPECT_EQ(import.text, "alt");
  EXPECT_EQ(import.file_name, "alt.tsv");
  EXPECT_TRUE(import.preview);
  EXPECT_FALSE(import.error);

  import = running();
  // A failure adds its text, but the earlier text and its preview remain usable.
  apply_glossary_file_poll(import, GlossaryFileResult{glossary_file_result::Failed{"Die Datei ist größer als 2 MiB."}});
  EXPECT_EQ(import.error, "Die Datei ist größer als 2 MiB.");
  EXPECT_EQ(import.text, "alt");
  EXPECT_TRUE(import.preview);

  import = running();
  import.error = "alt";
  // A new file replaces name and text. The preview was made from the old text and has to go, and
  // the old error with it.
  apply_glossary_file_poll(import, GlossaryFileResult{GlossaryFile{"neu.tsv", "Segen\tBlessing"}});
  EXPECT_EQ(import.file_name, "neu.tsv");
  EXPECT_EQ(import.text, "Segen\tBlessing");
  EXPECT_FALSE(import.preview);
  EXPECT_FALSE(import.error);

  import = running();
  // The channel ended without a result. The wait is over, so the receiver is dropped and a fixed
  // sentence explains it.
  apply_glossary_file_poll(import, glossary_file_poll::Lost{});
  EXPECT_FALSE(import.file_dialog);
  EXPECT_EQ(import.error, "Die Dateiauswahl wurde nicht abgeschlossen.");
  EXPECT_EQ(import.text, "alt");
}

TEST(GlossaryDeskDemo, SampleGlossary) {
  const GlossaryState demo = glossary_desk_demo();
  // The three are dereferenced below, so the test stops here if one is missing.
  ASSERT_TRUE(demo.policy && demo.open && demo.glossaries);
  EXPECT_EQ(demo.policy->context_characters, 6000U);
  EXPECT_EQ(demo.open->summary.id.to_string(), "00000000-0000-0000-0000-00000000002a");
  EXPECT_EQ(demo.open->summary.version, 2);
  // The usage is worked out again from the sample's entries with the limit of 6000, so a change to
  // those entries needs a matching usage figure.
  EXPECT_EQ(demo.open->summary.usage, protocol::glossary_context_usage(demo.open->entries, 6000).value());
  ASSERT_EQ(demo.open->versions.size(), 2U);
  // The versions are listed newest first, and the first one is the version of the open glossary.
  EXPECT_EQ(demo.open->versions[0].version, 2);
  EXPECT_EQ(demo.open->versions[1].version, 1);
  EXPECT_EQ(demo.open->versions[1].counts, (protocol::ChangeCounts{3, 0, 0}));
  // The list holds just the open glossary's own summary, so list and detail cannot disagree.
  EXPECT_EQ(*demo.glossaries, std::vector{demo.open->summary});
  EXPECT_FALSE(demo.version_view);
}

}  // namespace
}  // namespace quarn::app
