#pragma once

// The statistics workspace page: heading, period and filter rows, refresh and export,
// the status lines and the report body. It reads the snapshot's statistics state and
// returns at most one command per frame, which the main window sends.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/core/time.hpp"

namespace quarn::app {

inline constexpr std::string_view kStatisticsDateMessage =
    "Bitte gültige Datumsangaben verwenden. Der Zeitraum darf höchstens 366 Tage umfassen.";
inline constexpr std::string_view kStatisticsFilterChanged =
    "Filter geändert · Mit Aktualisieren die passenden Daten laden.";

// What the page shows below its filter row, worked out from the workspace and the
// snapshot's statistics state.
struct StatisticsPageView {
  enum class Body { DateMessage, FilterChanged, Loading, NotProvided, Report, NothingLoaded, Error };
  Body body = Body::DateMessage;
  std::string text;  // the line shown for every body but Report
  bool refresh_enabled = false;
  std::string_view refresh_label;
  bool show_export = false;  // only for the loaded selection
  bool export_enabled = false;
  std::string_view export_label;
  std::optional<std::string> saved_line;  // "Gespeichert: …"
};
StatisticsPageView statistics_page_view(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot);

// Nothing (and no command) when the workspace belongs to another session. `now` gives
// today's date for the period presets.
std::optional<command::Statistics> statistics_workspace_ui(StatisticsWorkspace& workspace,
                                                           const RuntimeSnapshot& snapshot,
                                                           const core::Timestamp& now);

// The texts the closed filter selects show.
std::string statistics_space_text(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot);
std::string statistics_broadcast_text(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot);
std::string statistics_channel_text(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot);

// Whether the loaded report answers the workspace's event choice (both none, or equal),
// so its broadcasts and channels may be offered.
bool statistics_report_matches_space(const StatisticsWorkspace& workspace, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
