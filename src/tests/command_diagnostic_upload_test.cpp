/*
 * Runs the diagnostic upload command against a scripted server and checks the outcome in the
 * snapshot, the requests received and the lines the command logged. The fixture starts with a
 * server that accepts uploads, so a test writes its log files, changes a route where a failure is
 * wanted and then calls upload(), which copies the outcome out of the coroutine. Routes, recorded
 * requests and the command's own log last as long as the fixture and add up over several uploads
 * in one test.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/core/json/json.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

constexpr std::size_t kFourMiB = 4 * 1024 * 1024;
constexpr std::string_view kUploadPath = "/api/v1/diagnostic-logs";
constexpr std::string_view kSummaryId = "5f0e7a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b";

// The line, error and warning counts are fixed and do not follow the uploaded text. The success
// test gets the extra member unknown too, so a reader has to tolerate it.
std::string summary_json(std::size_t size, std::string_view id = kSummaryId, std::string_view app = "quarn-native") {
  return fmt::format(
      R"({{"id":"{}","created_at":"2024-03-05T09:00:00Z","app":"{}","app_version":"1.5.4","os":"linux x86_64",)"
      R"("size_bytes":{},"sha256":"ab12","lines":3,"errors":1,"warnings":2,"unknown":true}})",
      id, app, size);
}

// The uploaded content, read back from the request body.
std::string content_of(const RecordedRequest& request) {
  // An unreadable body or one without a text content gives an empty string. Every text ends with
  // that, so a caller using ends_with also needs a lower bound on the size.
  auto body = json::read<json::Value>(request.body);
  if (!body || !body->is_object()) return {};
  const json::Value* content = body->find("content");
  return content && content->is_string() ? content->as_string() : std::string();
}

class UploadCommand : public testkit::SignedInRuntimeTest {
 public:  // the case tables arrange the server through these
  using testkit::SignedInRuntimeTest::serve;

  // The logger gets /dev/null as its stderr, so whatever it writes there is dropped and only its
  // file is left to check.
  UploadCommand() {
    null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The arm's own lines go to a log of their own, apart from the files it uploads.
    logger_ = std::make_unique<DiagnosticLogger>(DiagnosticLogger::Options{
        .logs_folder = folder / "own-log", .run_id = "0a1b2c3d", .stderr_fd = null_fd_, .clock = {}});
    detail::install_logger(logger_.get());
    // An ofstream makes no folders, so without this write_log would write nothing and report
    // nothing.
    std::filesystem::create_directories(logs());
    serve("GET", "capabilities", 200, R"({"diagnostic_logs_version":1})");
    answer_with_size_delta(0);
  }
  // Only a raw pointer was installed and logger_ keeps ownership, so the logger is uninstalled
  // while it still exists and before its descriptor is closed.
  ~UploadCommand() override {
    detail::install_logger(nullptr);
    ::close(null_fd_);
  }

  std::filesystem::path logs() const { return folder / "logs"; }

  // Replaces a file of the same name. The stream is a temporary, so the text is flushed and the
  // file closed when the call returns; binary mode keeps the byte count exact.
  void write_log(std::string_view name, std::string_view text) const {
    std::ofstream(logs() / name, std::ios::binary) << text;
  }

  // The server stores what it gets and reports its size, off by `delta`.
  void answer_with_size_delta(long delta) {
    // The size is that of the decoded content, not of the body: abcd with a newline counts 5
    // bytes, and a delta of 1 makes the answer say 6. The lambda holds delta by value because the
    // route outlives this call.
    server.route("POST", std::string(kUploadPath), [delta](const RecordedRequest& request) {
      return ScriptedResponse::json(201, summary_json(content_of(request).size() + delta));
    });
  }

  // "LEVEL message" of each line the arm wrote.
  std::vector<std::string> own_lines() const {
    // Reads the file from the start on each call, so the newest line is last. A missing file gives
    // an empty list and a line that is no JSON is skipped, but a record must have both members.
    std::vector<std::string> out;
    std::ifstream file(folder / "own-log" / "quarn.log");
    std::string line;
    while (std::getline(file, line)) {
      auto record = json::read<json::Value>(line);
      if (!record) continue;
      out.push_back(record->find("level")->as_string() + " " + record->find("message")->as_string());
    }
    return out;
  }

  std::vector<RecordedRequest> uploads() const {
    std::vector<RecordedRequest> out;
    for (auto& r : sent()) {
      if (r.path() == kUploadPath) out.push_back(r);
    }
    return out;
  }

  // Runs one upload on a state whose blocking pool is the test's.
  DiagnosticUploadResult upload(std::optional<std::string> note, bool with_pool = true,
                                const std::function<void(RuntimeState&)>& arrange = {}) {
    // Stands until the snapshot delivers a result. The test without a pool expects this same
    // error, so the check on diagnostic_upload below is what tells a real result from none.
    DiagnosticUploadResult out{std::unexpected(ErrorKind::RuntimeUnavailable), {}};
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      if (with_pool) state.blocking = pool_.get_executor();
      if (arrange) arrange(state);
      RuntimeCommand command = command::DiagnosticUpload{note, request_id};
      auto result = co_await testkit::handle(state, std::move(command));
      EXPECT_TRUE(result);  // the upload's outcome is the dialog's, never the loop's
      EXPECT_TRUE(state.snapshot.diagnostic_upload);
      // A plain if and not ASSERT_TRUE, because that macro contains a plain return, which a
      // coroutine may not have.
      if (state.snapshot.diagnostic_upload) out = *state.snapshot.diagnostic_upload;
      EXPECT_FALSE(state.snapshot.error_text);
    });
    return out;
  }

  static inline const core::Uuid request_id = core::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();

 private:
  int null_fd_ = -1;
  std::unique_ptr<DiagnosticLogger> logger_;
  // Declared last and so destroyed first: its destructor stops and joins the thread before logger_
  // goes.
  asio::thread_pool pool_{1};
};

TEST_F(UploadCommand, SendsTheCurrentFileWithTheBuildsLabels) {
  // Two lines with one error, while the answer claims 3 lines, 1 error and 2 warnings. The logged
  // success line has to repeat the answer's figures.
  const std::string text = "{\"level\":\"INFO\",\"message\":\"eins\"}\n{\"level\":\"ERROR\",\"message\":\"zwei\"}\n";
  write_log("quarn.log", text);
  const auto done = upload(std::string("   "));
  EXPECT_EQ(done.request_id, request_id);
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.outcome->size_bytes, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(done.outcome->id, core::Uuid::parse(kSummaryId).value());

  const auto sent_uploads = uploads();
  ASSERT_EQ(sent_uploads.size(), 1U);
  // Compared as text, so member order counts. The blank note must be present as null, not left
  // out.
  const std::string expected =
      fmt::format(R"({{"app":"quarn-native","app_version":"1.5.4","content":{},"note":null,"os":"linux x86_64"}})",
                  json::to_text(json::Value(text)));
  EXPECT_EQ(sent_uploads[0].body, expected);
  EXPECT_EQ(own_lines(), (std::vector<std::string>{"INFO Protokoll an den Server gesendet (3 Zeilen, 1 Fehler, 2 Warnungen)"}));
}

TEST_F(UploadCommand, AFiveMiBLogIsSentFromTheFirstWholeLineOfItsLastFourMiB) {
  // Lines of changing length, so the cut falls inside a line.
  std::string joined;
  // A line has 14 bytes plus 40 to 239 times x: number 0 has 54 bytes, number 1 has 91 and the
  // longest has 253.
  for (int i = 0; joined.size() < 5 * 1024 * 1024; ++i) {
    joined += fmt::format("line {:07} {}\n", i, std::string(40 + (i * 37) % 200, 'x'));
  }
  // Splits at line ends into three parts of about 1.7 MiB, the oldest in quarn.2.log and the
  // newest in quarn.log. The last 4 MiB begin about 1 MiB into the text, inside the oldest part,
  // so the upload has to join all three files in that order.
  const std::size_t third = joined.size() / 3;
  const std::size_t first_break = joined.find('\n', third) + 1;
  const std::size_t second_break = joined.find('\n', 2 * third) + 1;
  write_log("quarn.2.log", joined.substr(0, first_break));
  write_log("quarn.1.log", joined.substr(first_break, second_break - first_break));
  write_log("quarn.log", joined.substr(second_break));

  const auto done = upload(std::string("Ton fällt aus"));
  ASSERT_TRUE(done.outcome.has_value());
  const auto sent_uploads = uploads();
  ASSERT_EQ(sent_uploads.size(), 1U);
  const std::string content = content_of(sent_uploads[0]);
  EXPECT_LE(content.size(), kFourMiB);
  // Moving on to the next whole line costs at most 253 bytes, so 300 missing would mean that whole
  // lines were lost.
  EXPECT_GT(content.size(), kFourMiB - 300);
  ASSERT_TRUE(joined.ends_with(content));
  EXPECT_EQ(joined[joined.size() - content.size() - 1], '\n');  // no half line in front
  EXPECT_TRUE(content.starts_with("line "));
}

TEST_F(UploadCommand, RedactionThatLengthensTheLogStillFitsTheLimit) {
  // Under 4 MiB as written, far over it once every short token reads "[entfernt]".
  std::string text;
  while (text.size() < kFourMiB - 1024) text += "token=ab\n";
  // The loop stops at 465,920 lines of 9 bytes, 4,193,280 in all. Redacted, a line has 17 bytes
  // and the text 7,920,640, so a limit applied only before redaction would be exceeded.
  write_log("quarn.log", text);
  const auto done = upload(std::nullopt);
  ASSERT_TRUE(done.outcome.has_value()) << core::error_kind_name(done.outcome.error());
  const auto sent_uploads = uploads();
  ASSERT_EQ(sent_uploads.size(), 1U);
  const std::string content = content_of(sent_uploads[0]);
  EXPECT_LE(content.size(), kFourMiB);
  EXPECT_TRUE(content.starts_with("token=[entfernt]\n"));
  EXPECT_EQ(content.find("token=ab"), std::string::npos);
}

TEST_F(UploadCommand, EveryFailureIsTheDialogsOutcomeAndLoggedAsIt) {
  struct Case {
    const char* name;
    std::function<void(UploadCommand&)> arrange;
    ErrorKind kind;
    bool sends_upload;
    std::optional<std::string> note = std::nullopt;
  };
  // Rows up to the unreadable capability document stop before the POST; the integer 1 is accepted
  // as version, but 1.0 is not. The rows after them spoil the answer to the POST. The last is
  // stopped by its note, still 2001 characters long once trimmed.
  const std::vector<Case> cases = {
      {"no capability document", [](UploadCommand& t) { t.serve("GET", "capabilities", 404, "{}"); },
       ErrorKind::ServerUpdateRequired, false},
      {"capability absent", [](UploadCommand& t) { t.serve("GET", "capabilities", 200, "{}"); },
       ErrorKind::ServerUpdateRequired, false},
      {"capability 2", [](UploadCommand& t) { t.serve("GET", "capabilities", 200, R"({"diagnostic_logs_version":2})"); },
       ErrorKind::ServerUpdateRequired, false},
      {"capability 1.0",
       [](UploadCommand& t) { t.serve("GET", "capabilities", 200, R"({"diagnostic_logs_version":1.0})"); },
       ErrorKind::ServerUpdateRequired, false},
      {"capability document unreadable", [](UploadCommand& t) { t.serve("GET", "capabilities", 200, "nope"); },
       ErrorKind::Server, false},
      {"stored size differs", [](UploadCommand& t) { t.answer_with_size_delta(1); }, ErrorKind::Invalid, true},
      {"nil id",
       [](UploadCommand& t) {
         // The size 5 is right for the log text written below, so the nil id is what gets this
         // answer refused.
         t.serve("POST", "diagnostic-logs", 201, summary_json(5, "00000000-0000-0000-0000-000000000000"));
       },
       ErrorKind::Invalid, true},
      {"another app", [](UploadCommand& t) { t.serve("POST", "diagnostic-logs", 201, summary_json(5, kSummaryId, "quarn")); },
       ErrorKind::Invalid, true},
      {"summary unreadable", [](UploadCommand& t) { t.serve("POST", "diagnostic-logs", 201, R"({"id":1})"); },
       ErrorKind::Server, true},
      {"refused as invalid", [](UploadCommand& t) { t.serve("POST", "diagnostic-logs", 422, "{}"); }, ErrorKind::Invalid,
       true},
      {"rate limited", [](UploadCommand& t) { t.serve("POST", "diagnostic-logs", 429, "{}"); }, ErrorKind::RateLimited,
       true},
      {"server error", [](UploadCommand& t) { t.serve("POST", "diagnostic-logs", 503, "{}"); }, ErrorKind::Server, true},
      {"note of 2001 characters", [](UploadCommand&) {}, ErrorKind::Invalid, false,
       "  " + std::string(2001, 'n') + "  "},
  };
  write_log("quarn.log", "abcd\n");
  for (const auto& c : cases) {
    // Uploads of earlier rows are still recorded, so the difference is what counts.
    const auto before = uploads().size();
    c.arrange(*this);
    const auto done = upload(c.note);
    EXPECT_FALSE(done.outcome.has_value()) << c.name;
    if (!done.outcome) {
      EXPECT_EQ(done.outcome.error(), c.kind) << c.name;
    }
    EXPECT_EQ(uploads().size(), before + (c.sends_upload ? 1 : 0)) << c.name;
    const auto lines = own_lines();
    const std::string level(core::log_level_name(core::error_kind_log_level(c.kind)));
    EXPECT_EQ(lines.empty() ? "" : lines.back(),
              fmt::format("{} Befehl diagnostic_upload fehlgeschlagen: {}", level, core::error_kind_name(c.kind)))
        << c.name;
    // Puts back both routes a row may have replaced; otherwise the next row could fail for this
    // row's reason.
    serve("GET", "capabilities", 200, R"({"diagnostic_logs_version":1})");
    answer_with_size_delta(0);
  }
  // No success line was written for any of them.
  for (const auto& line : own_lines()) EXPECT_EQ(line.find("gesendet"), std::string::npos) << line;
  EXPECT_TRUE(logs_own_outcome(RuntimeCommand(command::DiagnosticUpload{})));
  EXPECT_FALSE(logs_own_outcome(RuntimeCommand(command::Logout{})));
}

// Each of these failures is settled before the first request, even the one for the capabilities,
// as the empty sent() at the end shows.
TEST_F(UploadCommand, LocalProblemsEndBeforeAnyRequest) {
  // No file at all: the text is empty.
  auto empty = upload(std::nullopt);
  EXPECT_EQ(empty.outcome.error(), ErrorKind::Invalid);
  write_log("quarn.log", " \n\t\n");
  auto blank = upload(std::nullopt);
  EXPECT_EQ(blank.outcome.error(), ErrorKind::Invalid);

  write_log("quarn.log", "abcd\n");
  auto signed_out = upload(std::nullopt, true, [](RuntimeState& state) { state.api_client.reset(); });
  EXPECT_EQ(signed_out.outcome.error(), ErrorKind::Unauthorized);
  auto no_pool = upload(std::nullopt, false);
  EXPECT_EQ(no_pool.outcome.error(), ErrorKind::RuntimeUnavailable);

  // A folder in place of a rotated file: it exists but cannot be read.
  std::filesystem::create_directory(logs() / "quarn.1.log");
  auto unreadable = upload(std::nullopt);
  EXPECT_EQ(unreadable.outcome.error(), ErrorKind::LogUnavailable);
  const auto lines = own_lines();
  // Guards the index below. A read failure leaves two lines, first the cause and then the general
  // failure.
  ASSERT_GE(lines.size(), 2U);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("ERROR Lokales Protokoll konnte nicht gelesen werden: ")) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "ERROR Befehl diagnostic_upload fehlgeschlagen: LogUnavailable");
  EXPECT_TRUE(sent().empty());
}

TEST_F(UploadCommand, ASecondUploadReplacesTheFirstOutcome) {
  write_log("quarn.log", "abcd\n");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    asio::thread_pool pool(1);
    state.blocking = pool.get_executor();
    const auto first_id = core::Uuid::new_v4();
    const auto second_id = core::Uuid::new_v4();
    RuntimeCommand first = command::DiagnosticUpload{std::nullopt, first_id};
    auto one = co_await testkit::handle(state, std::move(first));
    EXPECT_TRUE(one);
    EXPECT_TRUE(state.snapshot.diagnostic_upload && state.snapshot.diagnostic_upload->outcome.has_value());
    // Changed between the two commands, so a first outcome that was wrongly kept would show as a
    // success.
    serve("POST", "diagnostic-logs", 500, "{}");
    RuntimeCommand second = command::DiagnosticUpload{std::nullopt, second_id};
    auto two = co_await testkit::handle(state, std::move(second));
    EXPECT_TRUE(two);
    EXPECT_TRUE(state.snapshot.diagnostic_upload);
    if (!state.snapshot.diagnostic_upload) co_return;
    EXPECT_EQ(state.snapshot.diagnostic_upload->request_id, second_id);
    EXPECT_FALSE(state.snapshot.diagnostic_upload->outcome.has_value());
    pool.join();
  });
}

}  // namespace
}  // namespace quarn::app
