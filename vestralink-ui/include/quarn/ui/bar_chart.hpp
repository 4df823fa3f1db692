#pragma once

// One series of measurements as a list of selectable rows, each with its label, its
// value text and a thin bar whose length is the value against the series' largest. A
// value that was not recorded is not a zero: its row says "Nicht erfasst" and has no bar.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ui {

struct BarRow {
  std::optional<double> value;  // none: not recorded
  std::string label;
  std::string value_text;       // as the caller wants it shown
};

struct BarChart {
  std::optional<std::size_t> selected;
  std::string_view id;  // the scroll area's id derives from it
  std::span<const BarRow> rows;
  std::string_view empty_text;
};

inline constexpr float kBarRowHeight = 44.0F;
inline constexpr float kBarChartMaxHeight = 280.0F;

// Present, finite and not negative (-0 counts as 0).
bool bar_value_valid(const std::optional<double>& value);
// The largest valid value, 0 when there is none.
double bar_chart_max(std::span<const BarRow> rows);
// The bar's share of the track: value / max clamped to 0..1, 0 when max is 0.
double bar_fraction(double value, double max);
// "{label} · {value text}", or "· Nicht erfasst" for a value that is not valid.
std::string bar_row_text(const BarRow& row);
// The area's height for this many rows at this vertical item spacing (points).
float bar_chart_height(std::size_t rows, float item_spacing);

// Draws the chart; the index of the row activated in this frame (the last one wins).
std::optional<std::size_t> bar_chart(const BarChart& chart);

}  // namespace quarn::ui
