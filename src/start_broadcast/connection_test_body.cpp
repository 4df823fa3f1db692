/*
 * Draws the body of the connection test dialog: an introduction, the latest result, the planned
 * upload and the footer buttons. It reads the snapshot, starts or cancels nothing itself and
 * returns the clicks for the caller to act on. The result and upload sections are separate
 * functions that work from plain inputs. Both take the required rate from the same plan, so the
 * verdict and the planned figure agree.
 */
#include "quarn/app/start_broadcast/connection_test_body.hpp"

#include <imgui.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/broadcast_texts.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// A snapshot with this server key gets a notice that its values are examples and no network was
// measured.
constexpr std::string_view kPreviewServerKey = "Beispieldaten";

void section_caption(std::string_view caption) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::label_str(caption, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
}

// A line the operator reads as the outcome.
void said(std::string_view text) { ui::said_label(text, 14.0F, palette::kText); }

}  // namespace

core::TimeZone berlin_zone() {
  // The static is initialised once, so the zone is looked up on the first call only. UTC stands in
  // if the name cannot be resolved.
  static const core::TimeZone zone = core::TimeZone::named("Europe/Berlin").value_or(core::TimeZone::utc());
  return zone;
}

// Shows exactly one state. The order matters: a running test hides the previous outcome, and an
// error or a cancellation is reported before any result is looked at.
void connection_test_result_section(std::string_view caption, const ConnectionResultInputs& in) {
  section_caption(caption);
  if (in.running) {
    // A running test may have no record to read yet, in which case the count shows 0 seconds.
    const std::uint64_t elapsed = in.record ? in.record->elapsed_secs : 0;
    said(in.cancelling ? std::string("Messung wird abgebrochen …")
                       : fmt::format("Messung läuft · {} Sekunden", elapsed));
    return;
  }
  if (in.record == nullptr) {
    said("Noch keine Messung für diese Veranstaltung und Eingangszuordnung.");
    return;
  }
  const ConnectionTestStatus& record = *in.record;
  if (record.error) {
    // This error gets its own sentence because it means that the server lacks the test, not that
    // the line is bad.
    said(*record.error == core::ErrorKind::ServerUpdateRequired
             ? std::string_view("Dieser Server bietet die Verbindungsprüfung noch nicht an.")
             : core::error_kind_message(*record.error));
    return;
  }
  if (record.cancelled) {
    said("Messung abgebrochen.");
    return;
  }
  if (!record.result) {
    said("Noch keine Messung vorhanden.");
    return;
  }
  const sender_client::ConnectionTestResult& result = *record.result;
  // Without a plan the requirement is 0. line_verdict then gives NothingNeeded, and the text only
  // says that the measurement is finished.
  const std::uint64_t required = in.plan ? required_send_rate(*in.plan) : 0;
  said(connection_verdict_text(line_verdict(result.upload.bits_per_second, required)));
  const std::string send = format_bitrate(result.upload.bits_per_second, result.upload.complete);
  const std::string receive = format_bitrate(result.download.bits_per_second, result.download.complete);
  const std::string rtt = fmt::format("{:.1f} ms", result.rtt_mean_ms);
  const std::string jitter = fmt::format("{:.1f} ms", result.jitter_ms);
  const std::array<ui::MetricTile, 4> tiles{{
      {"Senden", send, "Bestätigte Testbytes"},
      {"Empfangen", receive, "Tatsächlich empfangene Testbytes"},
      {"Antwortzeit", rtt, "Mittelwert aus fünf Rundreisen"},
      {"Schwankung", jitter, "Differenz aufeinanderfolgender Rundreisen"},
  }};
  ui::metric_grid(tiles);
  ui::said_help(measured_at_text(result.measured_at, in.zone));
}

// A planned rate of 0 is shown as a note that no local inputs are assigned, not as a rate.
void planned_upload_section(std::string_view heading, std::uint64_t planned) {
  section_caption(heading);
  said(planned_upload_text(planned));
  ui::help_text("Der Test misst die API-Verbindung. Icecast-Zugang und Audiohardware werden separat geprüft. "
                "Prüfdaten werden nicht aufgenommen oder an KI-Anbieter gesendet.");
}

ConnectionTestClicks connection_test_body(const ConnectionTestBodyInputs& in) {
  // The snapshot pointer is used without a check, so the caller has to set it.
  const RuntimeSnapshot& s = *in.snapshot;
  ui::label_str("Verbindung prüfen", 16.0F, palette::kText);
  ui::help_text("Sende- und Empfangsrate zum angemeldeten Vestralink-Server. Der Test läuft automatisch vor der "
                "Signalprüfung und kann hier wiederholt werden.");
  if (s.server_key == kPreviewServerKey) ui::help_text("Gestaltungsvorschau · Beispielwerte ohne Netzwerkmessung.");

  ConnectionResultInputs result;
  result.running = in.running;
  result.cancelling = in.cancel_requested;
  // A result that is no longer current is withheld, so the section says that there is no
  // measurement for this event and assignment.
  result.record = in.result_is_current ? &s.connection_test : nullptr;
  result.plan = in.plan;
  result.zone = in.zone;
  connection_test_result_section("Messung", result);
  planned_upload_section("Vorgesehene Übertragung", in.plan ? required_send_rate(*in.plan) : 0);

  // Affects only the label, which offers a repeat instead of a first run.
  const bool finished = in.result_is_current && s.connection_test.result != nullptr;
  const std::optional<StartPlan> plan = start_plan(s, s.selections);
  // A test needs a start plan for the saved selections, an idle app and no test already running,
  // besides the conditions in can_run_connection_test.
  const bool can_run = plan && !s.busy && !s.connection_test.running && can_run_connection_test(s);
  const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
      .secondary_label = in.running ? "Abbrechen" : "Schließen",
      .primary_label = finished ? "Erneut prüfen" : "Prüfung starten",
      .primary_enabled = !in.running && can_run,
      .secondary_enabled = !in.cancel_requested,
  });
  return ConnectionTestClicks{footer.primary_clicked, footer.secondary_clicked};
}

}  // namespace quarn::app
