/*
 * Covers the way from a statistics report to a CSV file on disk: formatting single cells,
 * flattening nested values, laying out the document, saving it, and the asynchronous task that
 * joins these steps with a save dialog. sample_report and sample_query supply one small data set
 * that the layout, task and read-back tests share, so a change to it shifts the expected lines and
 * row numbers there. ExportFolder gives its tests a temporary folder for saving directly;
 * ExportTask adds a signed-in client and a dialog with a prepared answer. The last test has
 * Python's csv module parse a saved file.
 */
#include "quarn/app/statistics/export.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quarn/core/json/json.hpp"
#include "scoped_umask.hpp"
#include "signed_in_client.hpp"
#include "run_process.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using core::ErrorKind;

// Returns a value, so the fatal ASSERT macros cannot be used here; a parse failure is recorded and
// the test goes on with a default json::Value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

TEST(StatisticsExport, CellsAreQuotedAndGuarded) {
  struct Case {
    std::string_view json;
    std::string_view cell;
  };
  // Cells are quoted, with inner quotes doubled. An apostrophe goes in front when the text starts
  // with a tab or line feed, or when =, +, - or @ comes first after optional blanks, so that a
  // spreadsheet takes it as text and not as a formula: the number -3 becomes "'-3", while a-b
  // stays as it is. Arrays and objects are written as JSON into one cell, object keys in name
  // order.
  const Case cases[] = {
      {"null", R"("")"},
      {R"("")", R"("")"},
      {R"("Bühne")", R"("Bühne")"},
      {"124", R"("124")"},
      {"3600.0", R"("3600.0")"},
      {"1219.35", R"("1219.35")"},
      {"-3", R"("'-3")"},
      {"true", R"("true")"},
      {R"x("=SUM(A1)")x", R"x("'=SUM(A1)")x"},
      {R"(" -1")", R"("' -1")"},
      {R"("\u00a0+1")", "\"'\u00a0+1\""},  // U+00A0 no-break space
      {R"("@cmd")", R"("'@cmd")"},
      {R"("\tx")", "\"'\tx\""},
      {R"("\nx")", "\"'\nx\""},
      {R"("a-b")", R"("a-b")"},
      {R"("sagte \"ja\"")", R"("sagte ""ja""")"},
      {R"("zwei\nZeilen")", "\"zwei\nZeilen\""},
      {R"([1,"a"])", R"("[1,""a""]")"},
      {R"({"b":1,"a":2})", R"("{""a"":2,""b"":1}")"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_export_cell(parsed(c.json)), c.cell) << c.json;
}

TEST(StatisticsExport, FlatteningOpensObjectsOnly) {
  // Names are joined with dots and come out in name order, not input order. Arrays stay whole and
  // null counts as a value, so of this input just the empty object vanishes.
  const auto pairs = flatten_export_value("", parsed(R"({"b":{"y":1,"x":{}},"a":[1,{"k":2}],"c":null})"));
  ASSERT_EQ(pairs.size(), 3U);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_TRUE(pairs[0].second.is_array());
  EXPECT_EQ(pairs[1].first, "b.y");  // the empty object "b.x" gives nothing
  EXPECT_EQ(pairs[2].first, "c");
  EXPECT_TRUE(pairs[2].second.is_null());
  std::vector<std::string> lines;
  push_export_row(lines, {});
  EXPECT_EQ(lines, std::vector<std::string>{""});
}

protocol::Report sample_report() {
  auto report = protocol::read_report_text(R"({
    "as_of":"2026-01-05T13:03:27Z","from":"2026-01-04T23:00:00Z","to":"2026-01-05T23:00:00Z",
    "timezone":"Europe/Berlin",
    "summary":{"sessions":3,"devices":2,"seconds":90.5,"average_seconds":30.0,"peak_listeners":2},
    "live":{"listeners":1,"devices":1,"channels":[]},
    "daily":[],
    "facets":[{"kind":"language","key":"de","label":"=Deutsch","sessions":3,"devices":2,"seconds":90.5,
               "average_seconds":30.0}],
    "channels":[],"broadcasts":[],"feedback":null,"ai":null})");
  EXPECT_TRUE(report) << (report ? "" : report.error().message);
  return report.value_or(protocol::Report{});
}

protocol::StatisticsQuery sample_query() {
  protocol::StatisticsQuery query;
  // Midnight in Berlin is 23:00 UTC in winter, so these two instants, 86400 seconds apart, enclose
  // the local day 2026-01-05.
  query.from = core::Timestamp{1767567600, 0};  // 2026-01-04T23:00:00Z
  query.to = core::Timestamp{1767654000, 0};
  query.timezone = "Europe/Berlin";
  return query;
}

// Splits at CR LF alone, so a bare line feed inside a cell does not start a new line. Text that
// ends in CR LF yields an empty last element: "a\r\n" gives "a" and "".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

TEST(StatisticsExport, DocumentLayout) {
  auto csv = write_statistics_csv(sample_report(), sample_query());
  ASSERT_TRUE(csv);
  ASSERT_TRUE(csv->starts_with("\xEF\xBB\xBF\r\n\"query\"\r\n"));
  // The query block is in name order, while the report's own values after it put "to" before
  // "timezone". An empty line separates the sections, so an empty array shows two in a row: its
  // header and the separator. The last empty string is the header of the empty broadcasts; no line
  // break follows it.
  const std::vector<std::string> expected = {
      "\xEF\xBB\xBF",
      R"("query")",
      R"("from";"2026-01-04T23:00:00Z")",
      R"("timezone";"Europe/Berlin")",
      R"("to";"2026-01-05T23:00:00Z")",
      R"("as_of";"2026-01-05T13:03:27Z")",
      R"("from";"2026-01-04T23:00:00Z")",
      R"("to";"2026-01-05T23:00:00Z")",
      R"("timezone";"Europe/Berlin")",
      "",
      R"("summary")",
      R"("average_seconds";"30.0")",
      R"("devices";"2")",
      R"("peak_listeners";"2")",
      R"("seconds";"90.5")",
      R"("sessions";"3")",
      "",
      R"("live")",
      R"("channels";"[]")",
      R"("devices";"1")",
      R"("listeners";"1")",
      "",
      R"("daily")",
      "",  // an empty array: its header line is empty and no rows follow
      "",
      R"("facets")",
      R"("average_seconds";"devices";"key";"kind";"label";"seconds";"sessions")",
      R"("30.0";"2";"de";"language";"'=Deutsch";"90.5";"3")",
      "",
      R"("channels")",
      "",
      "",
      R"("broadcasts")",
      "",
  };
  EXPECT_EQ(split_lines(*csv), expected);
}

TEST(StatisticsExport, FeedbackAndAiSectionsAndSingleValues) {
  protocol::Report report = sample_report();
  report.feedback = protocol::Feedback{};
  report.feedback->comment_count = 7;
  report.ai = protocol::Ai{};
  report.ai->time_basis = "worker_input_arrival";
  report.ai->usage.push_back(protocol::Usage{});
  report.ai->usage.back().voice = "alloy";
  protocol::StatisticsQuery query = sample_query();
  query.language = "de";
  // A random id, so just the first 14 characters of its line, up to the opening quote of the
  // value, can be compared below.
  query.channel_id = core::Uuid::new_v4();
  auto csv = write_statistics_csv(report, query);
  ASSERT_TRUE(csv);
  const std::vector<std::string> lines = split_lines(*csv);
  // The query block in name order, filters included.
  EXPECT_EQ(lines[2].substr(0, 14), R"("channel_id";")");
  EXPECT_EQ(lines[3], R"("from";"2026-01-04T23:00:00Z")");
  EXPECT_EQ(lines[4], R"("language";"de")");
  const auto has = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has(R"("feedback.summary")"));
  EXPECT_TRUE(has(R"("ai.usage")"));
  EXPECT_TRUE(has(R"("ai.segments")"));
  // The single values close the document without an empty line before them.
  const std::vector<std::string> tail(lines.end() - 8, lines.end());
  // Values left at their defaults are still written, as false, 0 or an empty cell. A CR LF at the
  // end of the document would add an empty element and shift these eight lines.
  const std::vector<std::string> expected_tail = {
      R"("feedback.comment_count";"7")",    R"("ai.incomplete";"false")",
      R"("ai.unsupported_runs";"0")",        R"("ai.time_basis";"worker_input_arrival")",
      R"("ai.output_basis";"")",             R"("ai.scope";"")",
      R"("ai.listener_audibility_measured";"false")", R"("ai.invoice_cost";"")"};
  EXPECT_EQ(tail, expected_tail);
  EXPECT_EQ(lines[lines.size() - 10], R"("ai.segments")");  // its empty header line comes next
}

// A fresh folder for one test, removed with everything in it.
using testing::TempFolder;

class ExportFolder : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A file that cannot be opened reads as an empty string, so a missing file looks the same as an
  // empty one.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Has to be declared before folder, which is initialised from it.
  TempFolder temp;
  const std::filesystem::path& folder = temp.path();
};

// The CSV is the operator's document: the mode any new file of theirs gets.
TEST_F(ExportFolder, SavedFileGetsTheModeOfAnyNewFileOfTheUser) {
  // Each expected mode is 0666 without the bits of the umask: 0666 & ~027 is 0640.
  const struct {
    mode_t umask;
    unsigned mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    // One name per umask, because saving refuses a target that already exists.
    const auto target = folder / fmt::format("statistik-{:o}.csv", c.umask);
    {
      const quarn::test_support::ScopedUmask mask(c.umask);
      ASSERT_TRUE(save_export_file(target, "eins"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, which therefore have
    // to be off as well.
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
  }
}

TEST_F(ExportFolder, SavingNeverReplacesAndLeavesNoTemporaryFile) {
  const auto target = folder / "vestralink-statistik.csv";
  ASSERT_TRUE(save_export_file(target, "eins"));
  EXPECT_EQ(read(target), "eins");

  auto again = save_export_file(target, "zwei");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrorKind::ExportTargetExists);
  EXPECT_EQ(read(target), "eins");

  // A dangling link is a name that is taken, too.
  std::filesystem::create_symlink(folder / "nowhere", folder / "link.csv");
  // std::filesystem::exists follows links and would call this name free. The save has to refuse
  // it, and the list of names at the end shows that no file "nowhere" was created through it.
  auto linked = save_export_file(folder / "link.csv", "drei");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), ErrorKind::ExportTargetExists);

  auto missing = save_export_file(folder / "no-such-folder" / "x.csv", "vier");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrorKind::ExportFileUnavailable);
  auto bare = save_export_file("x.csv", "fünf");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), ErrorKind::ExportFileUnavailable);
  EXPECT_EQ(names(), (std::vector<std::string>{"link.csv", "vestralink-statistik.csv"}));
}

// A save dialog that gives one answer and keeps what it was asked.
class AnsweringDialog : public FileDialog {
 public:
  // Keeps a reference to the caller's list, so the requests can be read after the dialog is gone;
  // the list has to outlive the dialog.
  AnsweringDialog(std::vector<SaveDialogRequest>& asked, std::optional<std::filesystem::path> answer)
      : asked_(asked), answer_(std::move(answer)) {}
  std::expected<std::optional<std::filesystem::path>, ErrorKind> choose_save_path(
      const SaveDialogRequest& request) override {
    asked_.push_back(request);
    return answer_;
  }

 private:
  std::vector<SaveDialogRequest>& asked_;
  std::optional<std::filesystem::path> answer_;
};

class ExportTask : public sender_client::testkit::SignedInClientTest {
 protected:
  // Runs the export task for the signed-in session (or the given scope) with a dialog
  // that answers `chosen`.
  StatisticsOutput export_with(std::optional<std::filesystem::path> chosen, bool other_account = false) {
    // Starts as an error that the tests do not expect, so a run that leaves early cannot pass for
    // a result.
    StatisticsOutput output = ErrorKind::Network;
    asio::thread_pool pool(1);
    run([&](sender_client::ApiClient api) -> asio::awaitable<void> {
      auto view = co_await api.current_account();
      EXPECT_TRUE(view.account);
      // ASSERT macros contain a plain return, which a coroutine does not allow; hence the soft
      // check and co_return.
      if (!view.account) co_return;
      SessionScope scope{view.server, other_account ? core::Uuid::new_v4() : view.account->user.id};
      auto dialog = std::make_shared<AnsweringDialog>(asked, chosen);
      auto report = std::make_shared<const protocol::Report>(sample_report());
      output = co_await export_statistics_csv(scope, report, sample_query(), api, pool.get_executor(), dialog);
    });
    // Waits for the work on the pool, which lives just for this call, before the result is handed
    // back.
    pool.join();
    return output;
  }
  std::vector<SaveDialogRequest> asked;
  TempFolder temp;
  const std::filesystem::path& folder = temp.path();
};

TEST_F(ExportTask, SavesTheChosenFileOrSaysWhyNot) {
  const auto target = folder / "auswertung.csv";
  StatisticsOutput saved = export_with(target);
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(saved));
  EXPECT_EQ(std::get<std::filesystem::path>(saved), target);
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].title, "Statistik exportieren");
  EXPECT_EQ(asked[0].file_name, "vestralink-statistik.csv");
  EXPECT_EQ(asked[0].filter_name, "CSV");
  EXPECT_EQ(asked[0].extension, "csv");
  std::ifstream in(target, std::ios::binary);
  // Nine bytes: three for the byte-order mark, two for CR LF and four for the opening quote and
  // "que".
  std::string head(9, '\0');
  in.read(head.data(), 9);
  EXPECT_EQ(head, "\xEF\xBB\xBF\r\n\"que");

  // The same name again: the file stays as it is.
  const auto before = std::filesystem::file_size(target);
  StatisticsOutput exists = export_with(target);
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(exists));
  EXPECT_EQ(std::get<ErrorKind>(exists), ErrorKind::ExportTargetExists);
  EXPECT_EQ(std::filesystem::file_size(target), before);

  StatisticsOutput dismissed = export_with(std::nullopt);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dismissed));

  // The earlier exports left their requests in the list, and the check below needs it to start
  // empty.
  asked.clear();
  StatisticsOutput other = export_with(folder / "fremd.csv", true);
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(other));
  EXPECT_EQ(std::get<ErrorKind>(other), ErrorKind::AccountChanged);
  EXPECT_TRUE(asked.empty());  // refused before the dialog opens
  EXPECT_FALSE(std::filesystem::exists(folder / "fremd.csv"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1U);
}

// Python's csv module (the reader spreadsheets and scripts use) reads the file back
// cell for cell: the byte-order mark, ";" between cells, CR LF between lines, quotes
// doubled inside quoted cells and a line break kept inside its cell.
TEST_F(ExportFolder, PythonsCsvReaderReadsTheCellsBack) {
  protocol::Report report = sample_report();
  report.facets[0].label = "sagt \"ja\";\nneue Zeile";
  auto csv = write_statistics_csv(report, sample_query());
  ASSERT_TRUE(csv);
  const auto file = folder / "statistik.csv";
  ASSERT_TRUE(save_export_file(file, *csv));
  const auto out = folder / "rows.txt";
  // newline='' leaves line breaks to the csv reader, utf-8-sig takes off the byte-order mark, and
  // repr writes a line feed as \n, so each row fills one line of rows.txt.
  constexpr const char* kScript =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "    rows = list(csv.reader(f, delimiter=';'))\n"
      "with open(sys.argv[2], 'w', encoding='utf-8') as o:\n"
      "    for row in rows:\n"
      "        o.write(repr(row) + '\\n')\n";
  std::vector<std::string> args = {"python3", "-c", kScript, file.string(), out.string()};
  std::vector<char*> argv;
  // The pointers lead into args, so that vector must stay unchanged until the process is started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 could not read the file";
  std::ifstream in(out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 28U);
  EXPECT_EQ(rows[0], "[]");  // the byte-order mark line is empty once the mark is taken
  EXPECT_EQ(rows[1], "['query']");
  EXPECT_EQ(rows[2], "['from', '2026-01-04T23:00:00Z']");
  // Empty lines count as rows too, read as []: the one before the summary is row 9.
  EXPECT_EQ(rows[10], "['summary']");
  EXPECT_EQ(rows[11], "['average_seconds', '30.0']");
  EXPECT_EQ(rows[26], "['average_seconds', 'devices', 'key', 'kind', 'label', 'seconds', 'sessions']");
  // In this raw string \n is a backslash and an n, just as repr writes them.
  EXPECT_EQ(rows[27], R"(['30.0', '2', 'de', 'language', 'sagt "ja";\nneue Zeile', '90.5', '3'])");
}

}  // namespace
}  // namespace quarn::app
