/*
 * Checks the upload body and the summary answer for diagnostic logs. Uploads are turned into a
 * JSON value and printed, and one is read back. Summaries are read from one base text, which the
 * tests edit to add, drop or spoil single keys. Optional keys may be absent or null, and the array
 * form must give the same record as the object form.
 */
#include "quarn/protocol/diagnostic_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn::protocol;
using quarn::core::Timestamp;
using quarn::core::Uuid;
namespace json = quarn::core::json;

namespace {

// Swaps the first match of `from` in its own copy, so the base text stays intact for the next
// case. `from` must occur in the text: otherwise find gives npos and replace throws
// std::out_of_range.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Holds the required keys alone; the account keys and the note are left out on purpose. The line
// breaks inside the raw string are plain JSON whitespace.
constexpr const char* kSummary = R"({"id":"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","created_at":"2025-03-09T17:00:00Z",
    "app":"Quarn","app_version":"1.5.5","os":"linux","size_bytes":2048,
    "sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","lines":20,"errors":1,"warnings":2})";

TEST(DiagnosticLogUpload, ValueAlwaysCarriesTheNote) {
  // A missing note must still be printed as `"note":null`. The printed keys come in byte order, so
  // `content` stands before `note` and `os`.
  const DiagnosticLogUpload without{"Quarn", "1.5.5", "linux", std::nullopt, "line 1\nline 2\n"};
  EXPECT_EQ(json::to_text(diagnostic_log_upload_to_value(without)),
            R"({"app":"Quarn","app_version":"1.5.5","content":"line 1\nline 2\n","note":null,"os":"linux"})");

  const DiagnosticLogUpload with_note{"Quarn", "1.5.5", "windows", "Ton bricht ab \"Saal 2\"", "x"};
  const json::Value v = diagnostic_log_upload_to_value(with_note);
  EXPECT_EQ(json::to_text(v),
            R"({"app":"Quarn","app_version":"1.5.5","content":"x","note":"Ton bricht ab \"Saal 2\"","os":"windows"})");
  EXPECT_EQ(*json::read_value<DiagnosticLogUpload>(v), with_note);
}

TEST(DiagnosticLogSummary, OptionalAccountAndNote) {
  auto bare = read_diagnostic_log_summary(kSummary);
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_FALSE(bare->note);
  EXPECT_FALSE(bare->user_id);
  EXPECT_FALSE(bare->username);
  EXPECT_FALSE(bare->display_name);
  EXPECT_EQ(bare->size_bytes, 2048);
  EXPECT_EQ(bare->warnings, 2);

  // The new keys go in front of `"app":`, a pattern that does not match `"app_version":` because
  // of its closing quote. `Note` differs from `note` in case, so it counts as an unknown key and
  // is skipped like `server`.
  auto full = read_diagnostic_log_summary(
      with(kSummary, R"("app":)",
           R"("user_id":"0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d","username":"regie","display_name":null,"note":"n",)"
           R"("Note":"ignored","server":{"region":["eu"]},"app":)"));
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->user_id, *Uuid::parse("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"));
  EXPECT_EQ(full->username, "regie");
  EXPECT_FALSE(full->display_name);
  EXPECT_EQ(full->note, "n");

  // The array form has no keys, so each absent optional needs a null in its place: three for the
  // account after the time, one for the note after the system.
  auto array_form = read_diagnostic_log_summary(
      R"(["3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","2025-03-09T17:00:00Z",null,null,null,"Quarn","1.5.5","linux",)"
      R"(null,2048,"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",20,1,2])");
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(*array_form, *bare);
}

TEST(DiagnosticLogSummary, RefusedAnswers) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The last case stops after `errors`, so it has 13 entries where 14 are needed. Each of the
  // others changes one key of the base text, so its message can be traced to that change.
  const std::vector<Case> cases = {
      {with(kSummary, R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)", ""),
       "missing field `sha256`"},
      {with(kSummary, R"("lines":20)", R"("lines":-20.5)"), "invalid type: floating point `-20.5`, expected i64"},
      {with(kSummary, R"("os":"linux")", R"("os":null)"), "invalid type: null, expected a string"},
      {with(kSummary, R"("errors":1)", R"("errors":1,"errors":1)"), "duplicate field `errors`"},
      {R"(["3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","2025-03-09T17:00:00Z",null,null,null,"Quarn","1.5.5","linux",)"
       R"(null,2048,"abc",20,1])",
       "invalid length 13, expected struct DiagnosticLogSummary with 14 elements"},
  };
  for (const auto& c : cases) {
    auto summary = read_diagnostic_log_summary(c.text);
    // error() may be used only after a failed read, so an accepted text ends the test here.
    ASSERT_FALSE(summary) << c.text;
    EXPECT_EQ(summary.error().message, c.message) << c.text;
  }
}

}  // namespace
