#pragma once

// The statistics workspace: the period and filters an administrator chose, the open
// report tab and the view states of the day chart and the AI segment list. The main
// window owns it while the workspace is open; the page edits it and returns commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/statistics.hpp"

namespace quarn::app {

// The metric and the selected day of the overview's day chart.
struct DaysChartState {
  std::uint8_t metric = 0;  // 0 sessions, 1 listening time, 2 devices
  std::optional<core::Date> selected_day;
};

// What identifies an AI segment within the list (the source is not part of it).
struct SegmentKey {
  core::Uuid event_id;
  core::Uuid channel_id;
  core::Uuid utterance_id;
  friend bool operator==(const SegmentKey&, const SegmentKey&) = default;
};

// The usable AI segments of one loaded report, sorted, with the page and selection.
struct SegmentListState {
  std::vector<protocol::Segment> segments;
  // The report the list was built from. Weak, so the workspace keeps no report alive;
  // the control block it holds makes "the very same object" a safe comparison.
  std::weak_ptr<const protocol::Report> source;
  bool built = false;
  std::uint64_t left_out = 0;
  std::uint64_t page = 0;
  std::optional<SegmentKey> selection;
};

inline constexpr std::size_t kStatisticsPresetCustom = 5;
inline constexpr std::array<std::string_view, 6> kStatisticsPresetLabels = {
    "Heute", "Diese Woche", "Vorige Woche", "Dieser Monat", "Voriger Monat", "Individuell"};

struct StatisticsWorkspace {
  SessionScope scope;
  std::size_t preset = 1;
  std::string from_text;  // "%Y-%m-%d"
  std::string to_text;    // "%Y-%m-%d", the last day counted
  std::optional<core::Uuid> event_space_id;
  std::optional<core::Uuid> broadcast_id;
  std::optional<core::Uuid> channel_id;
  std::optional<std::string> language;  // a language facet's key
  std::optional<core::Uuid> seen_event_space;
  std::uint8_t tab = 0;  // the open report tab 0..4
  DaysChartState days_chart;
  SegmentListState segment_view;
};

}  // namespace quarn::app
