/*
 * Pins down the JSON form of the glossary records in both directions: which texts the readers
 * accept, the exact message when they refuse, and the exact text the writers print. Reading is
 * tested with a full glossary, then edge cases, then a table of refusals, and the summary and
 * version texts below are shared by these tests. Writing goes through json::Value or appends
 * directly to a string, and a round trip ties both ways back to the reader. The readers check
 * shape and number ranges, not the glossary rules, so odd tags or a usage above its limit are read
 * as they stand.
 */
#include "quarn/protocol/glossary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::protocol;

namespace {

constexpr const char* kGlossary = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr const char* kAuthor = "12345678-9abc-4def-8123-456789abcdef";

// The parse result is dereferenced without a check, so the text must be a well-formed UUID.
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

// A text that is accepted yields "read", which matches no expected message, so an unexpected
// success shows up as an ordinary mismatch. Every instance has the same signature and fits the
// function pointer in the refusals table.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// Other tests embed this text or edit it by searching for "version":7, so a change to that field
// must be carried over there.
const std::string kSummaryText =
    std::string(R"({"id":")") + kGlossary +
    R"(","name":"Kirche","source_language":"de","version":7,"entry_count":2,)"
    R"("usage":[{"target_language":null,"characters":46,"limit":6000},{"target_language":"en","characters":80,"limit":6000}],)"
    R"("context_limit":6000})";

// The offset is deliberate: 10:00 at +01:00 is the same instant as 09:00 UTC, which is what the
// reading test compares with. The text must end with the closing brace of the record, because a
// refusal row cuts off the last character to add a field.
const std::string kVersionText =
    std::string(R"({"version":3,"created_at":"2024-03-05T10:00:00+01:00","created_by":")") + kAuthor +
    R"(","counts":{"new":2,"changed":1,"removed":0}})";

TEST(GlossaryRecords, GoldenGlossaryReads) {
  // The fields come in a different order from the one named in the reader's messages, and the
  // targets are unsorted, since neither order may matter. The second entry leaves out its targets
  // and must read as having none.
  auto glossary = read_glossary(std::string(R"({"versions":[)") + kVersionText + R"(],"summary":)" + kSummaryText +
                                R"(,"entries":[{"source":"Abendmahl","targets":{"fr":"Cène","en":"Communion"}},)"
                                R"({"source":"Segen"}]})");
  ASSERT_TRUE(glossary) << glossary.error().to_string();
  const GlossarySummary summary{
      uuid(kGlossary), "Kirche", "de", 7, 2, {{std::nullopt, 46, 6000}, {"en", 80, 6000}}, 6000};
  EXPECT_EQ(glossary->summary, summary);
  ASSERT_EQ(glossary->entries.size(), 2u);
  EXPECT_EQ(glossary->entries[0], (Entry{"Abendmahl", {{"en", "Communion"}, {"fr", "Cène"}}}));
  EXPECT_EQ(glossary->entries[1], (Entry{"Segen", {}}));
  const VersionInfo version{3, *core::Timestamp::parse_rfc3339("2024-03-05T09:00:00Z"), uuid(kAuthor), {2, 1, 0}};
  ASSERT_EQ(glossary->versions.size(), 1u);
  EXPECT_EQ(glossary->versions[0], version);

  // The same summary twice gives two elements: the list reader doesn't merge or refuse repeated
  // ids.
  auto list = read_glossary_summaries("[" + kSummaryText + "," + kSummaryText + "]");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->size(), 2u);
}

TEST(GlossaryRecords, AcceptedEdgeCases) {
  // Entry
  EXPECT_EQ(*read_entry(R"({"source":"a"})"), (Entry{"a", {}}));
  EXPECT_EQ(*read_entry(R"({"source":"a","targets":{}})"), (Entry{"a", {}}));
  // Targets are a map, where a repeated key is allowed and the later value wins. A repeated field
  // of a record is refused instead, as the policy rows below show.
  EXPECT_EQ(*read_entry(R"({"source":"a","targets":{"en":"first","en":"later"}})"), (Entry{"a", {{"en", "later"}}}));
  // Records can also be given as arrays in field order. The targets may be missing at the end
  // because they have a default.
  EXPECT_EQ(*read_entry(R"(["a"])"), (Entry{"a", {}}));
  EXPECT_EQ(*read_entry(R"(["a",{"x y":"b"}])"), (Entry{"a", {{"x y", "b"}}}));
  // ContextUsage
  EXPECT_EQ(*read_context_usage(R"({"characters":1,"limit":2})"), (ContextUsage{std::nullopt, 1, 2}));
  EXPECT_EQ(*read_context_usage(R"([null,1,2])"), (ContextUsage{std::nullopt, 1, 2}));
  // This is the largest unsigned 64-bit number, with a limit of 0 beside it: the reader doesn't
  // compare the two.
  EXPECT_EQ(*read_context_usage(R"(["en",18446744073709551615,0])"), (ContextUsage{"en", 18446744073709551615u, 0}));
  // GlossarySummary: a negative version is a version.
  std::string negative = kSummaryText;
  // The 11 is the length of "version":7 including its quotation marks. If the search found
  // nothing, replace would throw.
  negative.replace(negative.find(R"("version":7)"), 11, R"("version":-1)");
  EXPECT_EQ(read_glossary_summary(negative)->version, -1);
  // GlossaryPolicy: any uint64, object or one-element array.
  EXPECT_EQ(read_glossary_policy(R"({"context_characters":6000})")->context_characters, 6000u);
  EXPECT_EQ(read_glossary_policy(R"([6000])")->context_characters, 6000u);
  EXPECT_EQ(read_glossary_policy(R"({"context_characters":0})")->context_characters, 0u);
  EXPECT_EQ(read_glossary_policy(R"({"context_characters":18446744073709551615})")->context_characters,
            18446744073709551615u);
  // ChangeCounts, array form.
  EXPECT_EQ(*read_change_counts("[4,5,6]"), (ChangeCounts{4, 5, 6}));
}

TEST(GlossaryRecords, Refusals) {
  struct Case {
    std::string text;
    std::string (*read)(std::string_view);
    const char* message;
  };
  std::string summary_fourth = std::string(R"({"summary":)") + kSummaryText + R"(,"entries":[],"versions":[],"x":1})";
  // Where a text has several faults, the message shows which one is met first. The object with
  // "Name" also lacks required fields, but the unknown field is reported. With only a target
  // language given, the missing characters are named before the missing limit. One past the
  // largest unsigned 64-bit number is read as floating point, so its message shows a rounded value
  // and a type error rather than a range error.
  const std::vector<Case> cases = {
      // Entry
      {R"({"source":"a","targets":null})", refusal<Entry>, "invalid type: null, expected a map"},
      {R"({"source":"a","targets":{"en":5}})", refusal<Entry>, "invalid type: integer `5`, expected a string"},
      {R"({"source":"a","note":"x"})", refusal<Entry>, "unknown field `note`, expected `source` or `targets`"},
      {R"([])", refusal<Entry>, "invalid length 0, expected struct Entry with 2 elements"},
      {R"(["a",{},1])", refusal<Entry>, "trailing characters"},
      // ContextUsage
      {R"({"characters":1})", refusal<ContextUsage>, "missing field `limit`"},
      {R"({"target_language":"en"})", refusal<ContextUsage>, "missing field `characters`"},
      {R"({"characters":-1,"limit":2})", refusal<ContextUsage>, "invalid value: integer `-1`, expected u64"},
      {R"({"characters":1.5,"limit":2})", refusal<ContextUsage>, "invalid type: floating point `1.5`, expected u64"},
      {R"(["en",1])", refusal<ContextUsage>, "invalid length 2, expected struct ContextUsage with 3 elements"},
      {R"([1,2,3])", refusal<ContextUsage>, "invalid type: integer `1`, expected a string"},
      // Glossary
      {summary_fourth, refusal<Glossary>, "unknown field `x`, expected one of `summary`, `entries`, `versions`"},
      {std::string(R"({"summary":)") + kSummaryText + R"(,"entries":[{"source":"a"},{"targets":{}}],"versions":[]})",
       refusal<Glossary>, "missing field `source`"},
      // GlossarySummary
      {std::string(R"({"id":")") + kGlossary +
           R"(","name":"n","source_language":"de","version":1,"entry_count":-1,)"
           R"("usage":[],"context_limit":1})",
       refusal<GlossarySummary>, "invalid value: integer `-1`, expected u64"},
      {std::string(R"({"id":")") + kGlossary +
           R"(","name":"n","source_language":"de","version":1.0,"entry_count":1,)"
           R"("usage":[],"context_limit":1})",
       refusal<GlossarySummary>, "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","Name":"n"})", refusal<GlossarySummary>,
       "unknown field `Name`, expected one of `id`, `name`, `source_language`, `version`, `entry_count`, `usage`, "
       "`context_limit`"},
      // VersionInfo
      {std::string(R"({"version":3,"created_at":"2024-03-05T10:00:00Z","counts":{"new":0,"changed":0,"removed":0}})"),
       refusal<VersionInfo>, "missing field `created_by`"},
      {kVersionText.substr(0, kVersionText.size() - 1) + R"(,"comment":"x"})", refusal<VersionInfo>,
       "unknown field `comment`, expected one of `version`, `created_at`, `created_by`, `counts`"},
      {std::string(R"({"version":3,"created_at":"2024-03-05T10:00:00Z","created_by":")") + kAuthor +
           R"(","counts":{"new":2,"changed":1}})",
       refusal<VersionInfo>, "missing field `removed`"},
      // ChangeCounts
      {R"({"new":1,"changed":1,"removed":1,"moved":1})", refusal<ChangeCounts>,
       "unknown field `moved`, expected one of `new`, `changed`, `removed`"},
      {R"({"new":-2,"changed":1,"removed":1})", refusal<ChangeCounts>, "invalid value: integer `-2`, expected u64"},
      // GlossaryPolicy
      {R"({})", refusal<GlossaryPolicy>, "missing field `context_characters`"},
      {R"({"context_characters":6000,"context_characters":6000})", refusal<GlossaryPolicy>,
       "duplicate field `context_characters`"},
      {R"({"context_characters":6000,"max":1})", refusal<GlossaryPolicy>,
       "unknown field `max`, expected `context_characters`"},
      {R"({"context_characters":-1})", refusal<GlossaryPolicy>, "invalid value: integer `-1`, expected u64"},
      {R"({"context_characters":6000.5})", refusal<GlossaryPolicy>,
       "invalid type: floating point `6000.5`, expected u64"},
      {R"({"context_characters":18446744073709551616})", refusal<GlossaryPolicy>,
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"([])", refusal<GlossaryPolicy>, "invalid length 0, expected struct GlossaryPolicy with 1 element"},
  };
  // The input text is printed with a failure, since these rows have no name.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

std::string printed(const json::Value& v) { return json::to_text(v); }

TEST(GlossaryWriters, BodiesPrintInByteOrder) {
  const Entry communion{"Abendmahl", {{"fr", "Cène"}, {"en", "Communion"}}};
  struct Case {
    const char* name;
    json::Value value;
    const char* text;
  };
  // Three columns are listed for a text with two, which shows that the writer prints the request
  // without matching one against the other.
  GlossaryImportRequest import{"Quelle\tEN\nSegen\tBlessing",
                               {ImportColumn::Source{}, ImportColumn::Target{"en"}, ImportColumn::Ignore{}},
                               true,
                               ImportMode::Replace};
  // Object keys print in byte order, not in the order of the struct's fields: "change" comes
  // before "expected_version" and "name". In the import row the real tab and line break of the
  // input become the two-character escapes \t and \n, which the raw string spells out. The largest
  // unsigned number must keep all its digits, which a detour through floating point would lose.
  const std::vector<Case> cases = {
      {"restore", save_glossary_request_to_value({7, "Kirche", GlossaryChange::Restore{3}}),
       R"({"change":{"kind":"restore","version":3},"expected_version":7,"name":"Kirche"})"},
      {"entries", save_glossary_request_to_value({-2, "K", GlossaryChange::Entries{{communion}}}),
       R"({"change":{"entries":[{"source":"Abendmahl","targets":{"en":"Communion","fr":"Cène"}}],"kind":"entries"},)"
       R"("expected_version":-2,"name":"K"})"},
      {"import", glossary_change_to_value(GlossaryChange::Import{import}),
       R"({"kind":"import","request":{"columns":[{"kind":"source"},{"kind":"target","language":"en"},)"
       R"({"kind":"ignore"}],"has_header":true,"mode":"replace","text":"Quelle\tEN\nSegen\tBlessing"}})"},
      {"new without terms", new_glossary_request_to_value({"Neu", "de", {}}),
       R"({"entries":[],"name":"Neu","source_language":"de"})"},
      {"merge import", glossary_import_request_to_value({"", {}, false, ImportMode::Merge}),
       R"({"columns":[],"has_header":false,"mode":"merge","text":""})"},
      {"target column", import_column_to_value(ImportColumn::Target{"pt-BR"}),
       R"({"kind":"target","language":"pt-BR"})"},
      {"source column", import_column_to_value(ImportColumn::Source{}), R"({"kind":"source"})"},
      {"policy", glossary_policy_to_value({18446744073709551615u}), R"({"context_characters":18446744073709551615})"},
      {"entry without targets", entry_to_value({"Segen", {}}), R"({"source":"Segen","targets":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(c.value), c.text) << c.name;
}

TEST(GlossaryWriters, EntryTextAndRoundTrip) {
  const Entry entry{"\"Zitat\"", {{"zh", "引用"}, {"en", "quote"}, {"en-GB", "quote"}}};
  std::string out = "[";
  // The entry is appended to what the string already holds, so the opening bracket has to survive.
  // Tags come out in byte order, with "en" before the longer "en-GB".
  write_entry(out, entry);
  EXPECT_EQ(out, R"([{"source":"\"Zitat\"","targets":{"en":"quote","en-GB":"quote","zh":"引用"}})");
  std::string empty;
  write_entry(empty, Entry{"x", {}});
  EXPECT_EQ(empty, R"({"source":"x","targets":{}})");

  // What is written reads back as the same entry, from text and from the value.
  EXPECT_EQ(*read_entry(out.substr(1)), entry);
  // The second way back skips the text and reads straight from the value, so both forms of input
  // must agree on the record.
  EXPECT_EQ(*json::read_value<Entry>(entry_to_value(entry)), entry);
  EXPECT_EQ(*json::read_value<GlossaryPolicy>(glossary_policy_to_value({6000})), GlossaryPolicy{6000});
}

TEST(GlossaryContextText, MeasuredForm) {
  EXPECT_EQ(glossary_context_text({{"Abendmahl"}, {}}), R"({"terms":["Abendmahl"],"translation_terms":[]})");
  EXPECT_EQ(glossary_context_text({{"a\"b", "ж"}, {{"a\"b", "x\\y"}}}),
            R"({"terms":["a\"b","ж"],"translation_terms":[{"source":"a\"b","target":"x\\y"}]})");
}

}  // namespace
