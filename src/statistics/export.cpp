/*
 * Exports a statistics report as a CSV file at a place the user chooses. export_statistics_csv
 * runs the whole sequence: it checks the session, asks for the path, checks again, builds the
 * text, checks once more and writes the file. The dialog and the writing go to the blocking
 * executor, so the awaiting coroutine does not hold up its own. The text is built from the JSON
 * form of report and query, which is flattened into rows of quoted cells.
 * statistics_export_starter wraps all this as a function that starts a task.
 */
#include "quarn/app/statistics/export.hpp"

#include <array>
#include <exception>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/tasks/task_handle.hpp"
#include "quarn/core/atomic_file.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/unicode.hpp"

namespace quarn::app {

namespace asio = boost::asio;
namespace json = core::json;
using core::ErrorKind;

namespace {

// Tells spreadsheet programs that the file is UTF-8, so umlauts are read correctly.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The order here is the order of the blocks in the file. A dot leads into a nested object.
constexpr std::array<std::string_view, 13> kSections = {
    "summary",  "live",      "daily",           "facets",           "channels",          "broadcasts", "feedback.summary",
    "feedback.reasons", "feedback.channels", "feedback.comments", "ai.usage", "ai.latency", "ai.segments"};
// These become rows of key and value after the sections, without a title of their own.
constexpr std::array<std::string_view, 8> kSingleValues = {
    "feedback.comment_count", "ai.incomplete",   "ai.unsupported_runs",
    "ai.time_basis",          "ai.output_basis", "ai.scope",
    "ai.listener_audibility_measured", "ai.invoice_cost"};

// Follows a dotted path; every step needs an object with at least one member that
// holds the part.
const json::Value* walk(const json::Value& root, std::string_view path) {
  const json::Value* at = &root;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view part = path.substr(0, dot);
    if (!at->is_object() || at->as_object().empty()) return nullptr;
    at = at->find(part);
    if (at == nullptr) return nullptr;
    // For "feedback.reasons" the first round finds "feedback" and leaves "reasons"; the second
    // leaves an empty path, which ends the loop.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return at;
}

json::Value text(std::string_view value) { return json::Value(std::string(value)); }

void push_pair_rows(std::vector<std::string>& lines, const std::vector<ExportPair>& pairs) {
  for (const auto& [key, value] : pairs) {
    const std::array<json::Value, 2> cells = {text(key), value};
    push_export_row(lines, cells);
  }
}

// Writes a list as a table whose columns are the keys of all elements together. The elements {a:
// 1} and {b: 2} give the header a, b and the rows 1, empty and empty, 2. An element that is not an
// object lands in a column with an empty name.
void push_array_section(std::vector<std::string>& lines, const json::Array& elements) {
  std::vector<std::vector<ExportPair>> flat;
  flat.reserve(elements.size());
  json::Object keys;  // the union of keys, in byte order
  for (const json::Value& element : elements) {
    flat.push_back(flatten_export_value("", element));
    // The object serves as a sorted set: try_emplace leaves a key that is already there alone.
    // Header and rows both walk through it, which keeps the cells under their columns.
    for (const auto& pair : flat.back()) keys.try_emplace(pair.first);
  }
  std::vector<json::Value> header;
  header.reserve(keys.size());
  for (const auto& entry : keys) header.push_back(text(entry.first));
  push_export_row(lines, header);
  for (const auto& pairs : flat) {
    std::vector<json::Value> row;
    row.reserve(keys.size());
    for (const auto& entry : keys) {
      const json::Value* found = nullptr;
      for (const auto& pair : pairs) {
        if (pair.first == entry.first) {
          found = &pair.second;
          break;
        }
      }
      row.push_back(found != nullptr ? *found : json::Value());
    }
    push_export_row(lines, row);
  }
}

}  // namespace

// Turns one value into a quoted cell. Null becomes an empty cell, a string goes in without its
// JSON quotes and other values as JSON text.
std::string format_export_cell(const json::Value& value) {
  std::string cell;
  if (value.is_string()) {
    cell = value.as_string();
  } else if (!value.is_null()) {
    cell = json::to_text(value);
  }
  // A spreadsheet would run a cell that starts like a formula.
  const std::string_view lead = core::unicode::trim_white_space(cell);
  // Looks at the trimmed text, so leading spaces do not hide a formula. Negative numbers are
  // caught as well: -5 is written with an apostrophe in front.
  const bool formula = !lead.empty() && (lead.front() == '=' || lead.front() == '+' || lead.front() == '-' ||
                                         lead.front() == '@');
  // Tests the untrimmed cell, since trimming would already have removed these characters.
  const bool control = !cell.empty() && (cell.front() == '\t' || cell.front() == '\r' || cell.front() == '\n');
  std::string out = "\"";
  if (formula || control) out += '\'';
  for (const char c : cell) {
    // Inside a quoted cell a quote is doubled: a"b becomes a""b. Separators and line breaks need
    // no change there.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void push_export_row(std::vector<std::string>& lines, std::span<const json::Value> cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ';';
    line += format_export_cell(cells[i]);
  }
  lines.push_back(std::move(line));
}

// Joins nested names with dots: {a: {b: 1}} gives the single pair a.b and 1. Arrays are not opened
// but stay one value, which later becomes JSON text in its cell. An empty object gives no pair, so
// it leaves no trace in the file.
std::vector<ExportPair> flatten_export_value(std::string_view prefix, const json::Value& value) {
  std::vector<ExportPair> pairs;
  if (!value.is_object()) {
    pairs.emplace_back(std::string(prefix), value);
    return pairs;
  }
  for (const auto& [name, member] : value.as_object()) {
    const std::string key = prefix.empty() ? name : std::string(prefix) + "." + name;
    auto inner = flatten_export_value(key, member);
    for (auto& pair : inner) pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::expected<std::string, ErrorKind> write_statistics_csv(const protocol::Report& report,
                                                           const protocol::StatisticsQuery& query) {
  const json::Value r = protocol::report_to_value(report);
  const json::Value q = protocol::statistics_query_to_value(query);
  if (!r.is_object() || !q.is_object()) return std::unexpected(ErrorKind::Invalid);

  std::vector<std::string> lines;
  // The mark is an entry of its own, so the title "query" stands on the second line.
  lines.emplace_back(kByteOrderMark);
  const std::array<json::Value, 1> query_title = {text("query")};
  push_export_row(lines, query_title);
  for (const auto& [name, value] : q.as_object()) {
    const std::array<json::Value, 2> cells = {text(name), value};
    push_export_row(lines, cells);
  }
  for (const std::string_view name : {"as_of", "from", "to", "timezone"}) {
    const json::Value* member = r.find(name);
    // A missing member still gets its row, with an empty cell, so this block has the same four
    // rows in any export.
    const std::array<json::Value, 2> cells = {text(name), member != nullptr ? *member : json::Value()};
    push_export_row(lines, cells);
  }
  for (const std::string_view path : kSections) {
    const json::Value* section = walk(r, path);
    // Skipped before the blank line and the title are added, so an absent section leaves no empty
    // heading behind.
    if (section == nullptr || section->is_null()) continue;
    lines.emplace_back();
    const std::array<json::Value, 1> title = {text(path)};
    push_export_row(lines, title);
    if (section->is_array()) {
      push_array_section(lines, section->as_array());
    } else {
      push_pair_rows(lines, flatten_export_value("", *section));
    }
  }
  for (const std::string_view path : kSingleValues) {
    const json::Value* value = walk(r, path);
    // Unlike a section, a value that is present but null keeps its row, with an empty cell.
    if (value == nullptr) continue;
    const std::array<json::Value, 2> cells = {text(path), *value};
    push_export_row(lines, cells);
  }

  std::string csv;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined, not terminated, so the file does not end with a line break of its own.
    if (i > 0) csv += "\r\n";
    csv += lines[i];
  }
  return csv;
}

// Writes the finished text to a new file. A bare file name is refused because it would land in
// whatever the working directory is. An existing file is left as it is and reported with its own
// error, apart from other failures.
std::expected<void, ErrorKind> save_export_file(const std::filesystem::path& target, std::string_view bytes) {
  if (target.parent_path().empty() || !target.has_filename()) return std::unexpected(ErrorKind::ExportFileUnavailable);
  // The operator's document, not a file of the program's: the user's own mode for it.
  auto written = core::write_file_atomically(target, bytes, core::Replace::No, core::FileAccess::UserDefault);
  if (written) return {};
  if (written.error() == std::errc::file_exists) return std::unexpected(ErrorKind::ExportTargetExists);
  return std::unexpected(ErrorKind::ExportFileUnavailable);
}

// Checks that the user who started the export is still signed in on the same server. The lock is
// local to this check, so the answer holds only for that moment, and the caller has to ask again
// after each long wait.
asio::awaitable<std::expected<void, ErrorKind>> export_session_current(const sender_client::ApiClient& client,
                                                                         const SessionScope& scope) {
  sender_client::SessionLock lock = co_await client.lock_session();
  const sender_client::SessionSlot& slot = lock.slot();
  if (!slot || slot->user.id != scope.account_id || client.base_url_text() != scope.server_key) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  co_return std::expected<void, ErrorKind>{};
}

namespace {

using ChooserAnswer = std::expected<std::optional<std::filesystem::path>, ErrorKind>;

// Takes its arguments by value, as a coroutine starts later and must own what it uses; references
// to the caller's temporaries could be dead by then.
asio::awaitable<ChooserAnswer> ask_job(std::shared_ptr<FileDialog> dialog, SaveDialogRequest request) {
  co_return dialog->choose_save_path(request);
}

using SaveAnswer = std::expected<void, ErrorKind>;

asio::awaitable<SaveAnswer> save_job(std::filesystem::path target, std::string bytes) {
  co_return save_export_file(target, bytes);
}

}  // namespace

// Ends with the saved path, an empty state if the user closed the dialog, or an error. The report
// is held by shared pointer so that it lives on while the dialog is open, however long that takes.
asio::awaitable<StatisticsOutput> export_statistics_csv(SessionScope scope,
                                                        std::shared_ptr<const protocol::Report> report,
                                                        protocol::StatisticsQuery query,
                                                        sender_client::ApiClient client,
                                                        asio::any_io_executor blocking,
                                                        std::shared_ptr<FileDialog> dialog) {
  if (!report || !dialog || !blocking) co_return ErrorKind::ExportFileUnavailable;
  if (auto current = co_await export_session_current(client, scope); !current) co_return current.error();

  SaveDialogRequest request{std::string(kStatisticsExportTitle), std::string(kStatisticsExportName), "CSV", "csv"};
  ChooserAnswer answer = std::unexpected(ErrorKind::ExportFileUnavailable);
  try {
    auto job = ask_job(dialog, std::move(request));
    answer = co_await asio::co_spawn(blocking, std::move(job), asio::use_awaitable);
  } catch (const std::exception&) {
    co_return ErrorKind::ExportFileUnavailable;
  }
  if (!answer) co_return answer.error();
  const std::optional<std::filesystem::path>& chosen = *answer;
  // No path means that the user cancelled, which is not an error.
  if (!chosen) co_return std::monostate{};
  // The dialog may have been open for a long time, and the account can have changed meanwhile; in
  // that case no text is built.
  if (auto current = co_await export_session_current(client, scope); !current) co_return current.error();

  auto csv = write_statistics_csv(*report, query);
  if (!csv) co_return csv.error();
  // The last session check comes right before the file appears; the write itself is
  // one step (temporary file, flush, rename without replacing), so a session that
  // ends after this check still cannot leave a partial file.
  if (auto current = co_await export_session_current(client, scope); !current) co_return current.error();
  SaveAnswer saved;
  try {
    auto job = save_job(*chosen, std::move(*csv));
    saved = co_await asio::co_spawn(blocking, std::move(job), asio::use_awaitable);
  } catch (const std::exception&) {
    co_return ErrorKind::ExportFileUnavailable;
  }
  if (!saved) co_return saved.error();
  co_return *chosen;
}

StartStatisticsExport statistics_export_starter(std::shared_ptr<FileDialog> dialog) {
  return [dialog = std::move(dialog)](asio::any_io_executor executor, asio::any_io_executor blocking,
                                        SessionScope scope, std::shared_ptr<const protocol::Report> report,
                                        protocol::StatisticsQuery query, sender_client::ApiClient client) {
    auto body = export_statistics_csv(std::move(scope), std::move(report), std::move(query), std::move(client),
                                      std::move(blocking), dialog);
    return TaskHandle<StatisticsOutput>::spawn(executor, std::move(body));
  };
}

}  // namespace quarn::app
