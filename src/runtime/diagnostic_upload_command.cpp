// Sending the newest part of the local log, secrets removed, to the signed-in server.
// The upload's outcome belongs to its dialog, not to the runtime's error line: the arm
// always ends with success, keeps the server's summary or the failure kind for the
// dialog, and writes the log line that says what really happened.

#include <exception>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/updater/update_settings.hpp"
#include "quarn/protocol/diagnostic_log.hpp"
#include "quarn/protocol/diagnostics/diagnostic_upload.hpp"
#include "quarn/protocol/diagnostics/redact_secrets.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

constexpr std::string_view kUploadAppLabel = "quarn-native";

using UploadOutcome = std::expected<protocol::DiagnosticLogSummary, ErrorKind>;
using LogRead = std::expected<std::string, std::error_code>;

std::string build_os_label() { return fmt::format("{} {}", kUpdatePlatformName, kUpdateArchitecture); }

asio::awaitable<LogRead> read_log_job(std::filesystem::path logs) { co_return read_log_for_upload(logs); }

// The files are read on the blocking pool; a job that does not come back (no pool, an
// exception, a cancelled job) cannot be joined.
asio::awaitable<std::expected<LogRead, ErrorKind>> read_log_on_pool(const asio::any_io_executor& blocking,
                                                                     const std::filesystem::path& logs) {
  // An empty executor cannot run a job, so it is refused here.
  if (!blocking) co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  try {
    auto job = read_log_job(logs);
    // co_spawn with use_awaitable rethrows here what the job threw, and the catch below turns that
    // into RuntimeUnavailable. read_log_job holds its own copy of the path while it runs on the
    // other executor.
    LogRead read = co_await asio::co_spawn(blocking, std::move(job), asio::use_awaitable);
    co_return read;
  } catch (const std::exception&) {
    co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  }
}

// Local work comes first: reading the log and building the upload must succeed before the server
// is asked whether it takes logs, so an unreadable or blank log costs no request. A failure at any
// step ends the upload with one error kind.
asio::awaitable<UploadOutcome> upload_log(RuntimeState& state, const command::DiagnosticUpload& command) {
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  const std::filesystem::path logs = state.settings_folder / "logs";
  auto read = co_await read_log_on_pool(state.blocking, logs);
  // There are two layers of failure: the outer one means the job did not come back, the inner one
  // that the files could not be read. The inner error's text is logged below because
  // LogUnavailable does not carry it.
  if (!read) co_return std::unexpected(read.error());
  if (!*read) {
    log_record(LogLevel::Error, kTargetLogUpload, "Lokales Protokoll konnte nicht gelesen werden: {}",
               read->error().message());
    co_return std::unexpected(ErrorKind::LogUnavailable);
  }
  std::string& text = **read;
  // A log of nothing but white space is refused before the text is moved into the input.
  if (protocol::trim_white_space(text).empty()) co_return std::unexpected(ErrorKind::Invalid);

  protocol::DiagnosticUploadInput input;
  input.app = std::string(kUploadAppLabel);
  input.app_version = std::string(app_version());
  input.os = build_os_label();
  input.content = std::move(text);
  input.note = command.description;
  auto upload = protocol::build_diagnostic_upload(std::move(input));
  if (!upload) co_return std::unexpected(ErrorKind::Invalid);

  auto offered = co_await sender_client::diagnostic_logs_supported(*client);
  if (!offered) co_return std::unexpected(offered.error());
  if (!*offered) co_return std::unexpected(ErrorKind::ServerUpdateRequired);

  protocol::DiagnosticLogUpload body;
  // The fields come from the built upload, not from the input, so what goes out is what
  // build_diagnostic_upload returned.
  body.app = upload->app;
  body.app_version = upload->app_version;
  body.os = upload->os;
  body.note = upload->note;
  body.content = std::move(upload->content);
  // Counted in bytes on the content as it is sent, not on the log that was read. The summary has
  // to name the same number: 2048 bytes sent and 2047 reported ends with Invalid, and a negative
  // size is refused before the cast to unsigned.
  const std::size_t content_bytes = body.content.size();
  sender_client::ApiRequest request;
  request.method = sender_client::endpoints::kDiagnosticLogs.method;
  request.path = std::string(sender_client::endpoints::kDiagnosticLogs.path);
  request.timeout = std::chrono::seconds(60);
  request.body = protocol::diagnostic_log_upload_to_value(body);
  auto answer = co_await client->send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto summary = co_await sender_client::read_json_response<protocol::DiagnosticLogSummary>(*answer);
  if (!summary) co_return std::unexpected(summary.error());

  // The server must have stored what was sent.
  if (summary->id.is_nil() || summary->size_bytes < 0 ||
      static_cast<std::uint64_t>(summary->size_bytes) != content_bytes || summary->app != body.app) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  co_return std::move(*summary);
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::DiagnosticUpload& command) {
  auto outcome = co_await upload_log(state, command);
  if (outcome) {
    log_record(LogLevel::Info, kTargetLogUpload, "Protokoll an den Server gesendet ({} Zeilen, {} Fehler, {} Warnungen)",
               outcome->lines, outcome->errors, outcome->warnings);
  } else {
    log_error_kind("diagnostic_upload", outcome.error());
  }
  // The outcome is moved here, so the log lines above have to read it first. The request_id lets
  // the dialog match the outcome to its own request, and the description is dropped from the
  // command once it has been used.
  state.snapshot.diagnostic_upload = DiagnosticUploadResult{std::move(outcome), command.request_id};
  command.description.reset();
  co_return StepResult{};
}

}  // namespace quarn::app
