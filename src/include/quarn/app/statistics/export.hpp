#pragma once

// The CSV export of a loaded statistics report: a semicolon-separated UTF-8 text with a
// byte-order mark line, every cell quoted, CR LF between lines; the query block, the
// report's period, one block per table section and a few single values. The file is
// written through an exclusive temporary file and appears only by a rename that never
// replaces an existing file.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/profiles/file_dialog.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_services.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/protocol/statistics.hpp"
#include "quarn/protocol/statistics_query.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

inline constexpr std::string_view kStatisticsExportTitle = "Statistik exportieren";
inline constexpr std::string_view kStatisticsExportName = "vestralink-statistik.csv";

using ExportPair = std::pair<std::string, core::json::Value>;

// One value as one quoted cell (formula guard, doubled quotes).
std::string format_export_cell(const core::json::Value& value);
// Appends one line of these cells; no cells is an empty line.
void push_export_row(std::vector<std::string>& lines, std::span<const core::json::Value> cells);
// Objects opened into dotted keys in name order; every other value is one pair.
std::vector<ExportPair> flatten_export_value(std::string_view prefix, const core::json::Value& value);
// The whole CSV text; `Invalid` when the report or the query has no JSON form.
std::expected<std::string, core::ErrorKind> write_statistics_csv(const protocol::Report& report,
                                                                 const protocol::StatisticsQuery& query);
// Writes the bytes to `target` without ever replacing a file there: `ExportTargetExists`
// when one exists, `ExportFileUnavailable` for every other failure; nothing is left
// behind on failure. The file gets the mode of any new file of the user's.
std::expected<void, core::ErrorKind> save_export_file(const std::filesystem::path& target, std::string_view bytes);

// Whether the client's session is still the one `scope` names; else `AccountChanged`.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> export_session_current(
    const sender_client::ApiClient& client, const SessionScope& scope);

// The export task: asks for the file (the dialog blocks, so it is asked on the blocking
// pool), writes it, and yields its path, no file (the dialog was dismissed) or the failure.
boost::asio::awaitable<StatisticsOutput> export_statistics_csv(SessionScope scope,
                                                               std::shared_ptr<const protocol::Report> report,
                                                               protocol::StatisticsQuery query,
                                                               sender_client::ApiClient client,
                                                               boost::asio::any_io_executor blocking,
                                                               std::shared_ptr<FileDialog> dialog);

// The runtime's starter of export tasks over this dialog.
StartStatisticsExport statistics_export_starter(std::shared_ptr<FileDialog> dialog);

}  // namespace quarn::app
