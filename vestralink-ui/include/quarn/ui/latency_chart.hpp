#pragma once

// A compact horizontal bar chart of translation delay per language channel, and the
// kit's way of writing a millisecond delay as seconds. The layout is worked out by the
// pure functions below; latency_chart only draws what they give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn::ui {

struct LatencyBar {
  std::string label;                                // the language as the row shows it
  std::optional<std::uint64_t> typical;             // ms since the start of speech
  std::optional<std::uint64_t> after_sentence_end;  // ms of that after the sentence ended
  std::optional<std::uint64_t> last;                // ms of the most recent segment
  std::size_t segments = 0;                         // how many segments the figures rest on
};

struct LatencyChart {
  std::vector<LatencyBar> rows;  // drawn in this order
  std::string empty_text;        // shown instead of the chart when there are no rows
};

// The delay in seconds with one decimal and a decimal comma: 1834 gives "1,8 s".
std::string format_seconds(std::uint64_t milliseconds);

// The axis end in whole seconds: the largest figure of all rows rounded up to a multiple
// of 5, at least 10.
std::uint64_t latency_axis_max(std::span<const LatencyBar> rows);

// Horizontal layout of a chart that is `available_width` wide, relative to its left edge.
// All lengths of the layout are points (before the interface scale).
struct LatencyColumns {
  float label_width = 0.0F;
  float bar_width = 0.0F;
  float bar_left = 0.0F;  // where the tracks start
};
LatencyColumns latency_columns(float available_width);

enum class TickAnchor { Left, Centre, Right };

struct LatencyTick {
  std::uint64_t seconds = 0;
  double fraction = 0.0;  // of the bar width, from the bar's start
  TickAnchor anchor = TickAnchor::Centre;
  std::string text;  // "10 s"
};

// The step between axis labels for an axis that ends at axis_max seconds.
std::uint64_t latency_axis_step(std::uint64_t axis_max);
std::vector<LatencyTick> latency_axis_ticks(std::uint64_t axis_max);

// What one row shows on its track, as offsets from the track's start (0 .. bar width).
struct LatencyRowMarks {
  std::optional<float> bar_end;      // none: nothing is drawn on the track
  std::optional<float> light_start;  // the part after the sentence end, to bar_end
  std::optional<float> tick;         // the most recent segment
  std::string value_text;            // format_seconds of the shown value, or "—"
  bool typical_present = false;      // the value text is bright only then
};
LatencyRowMarks latency_row_marks(const LatencyBar& bar, std::uint64_t axis_max, float bar_width);

// The row's hover text: the label and every figure ("nicht erfasst" when absent).
std::string latency_hover_text(const LatencyBar& bar);

// Draws the chart into the current layout over the available width, in the kit's faces;
// each row shows its hover text as a tooltip.
void latency_chart(const LatencyChart& chart);

}  // namespace quarn::ui
