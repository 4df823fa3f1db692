/*
 * Draws a chart of delays, one horizontal bar per row above a common axis in seconds. The chart
 * function derives the columns from the available width and the axis length from the largest
 * figure in the rows, then hands both to every row and to the axis so that bars and tick labels
 * line up. The layout functions work in points and do not call ImGui; the drawing helpers turn
 * their results into pixels at the cursor. Delays are held in milliseconds, the axis in whole
 * seconds, and a figure may be absent, which is kept apart from a measured zero.
 */
#include "quarn/ui/latency_chart.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {
namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

constexpr float kLabelSize = mirelo::text_size::kSmall;
constexpr float kValueSize = mirelo::text_size::kCaption;
constexpr float kAxisSize = mirelo::text_size::kSmall;
constexpr float kRowHeight = 30.0F;
constexpr float kAxisHeight = 16.0F;
constexpr float kTrackHalfHeight = 7.0F;
constexpr float kTrackRounding = 2.0F;
constexpr float kTickHalfHeight = 10.0F;
constexpr float kTickThickness = 1.5F;
constexpr float kMinLabelWidth = 60.0F;
constexpr float kMaxLabelWidth = 148.0F;
constexpr float kLabelShare = 0.3F;
constexpr float kLabelGap = 6.0F;     // between the label column and the tracks
constexpr float kValueColumn = 52.0F;  // right of the tracks, for the value text
constexpr float kValueGap = 12.0F;
// Keeps the track visible in a narrow window, at the price of a row wider than the space
// available.
constexpr float kMinBarWidth = 24.0F;

constexpr std::uint64_t kMinAxisSeconds = 10;
constexpr std::uint64_t kAxisMultiple = 5;
constexpr std::string_view kMissing = "—";
constexpr std::string_view kNotMeasured = "nicht erfasst";

// Where a delay lies on a track of bar_width for an axis of axis_max seconds; figures
// beyond the axis stop at its end.
float bar_offset(std::uint64_t milliseconds, std::uint64_t axis_max, float bar_width) {
  // 2500 ms on a 10 s axis is a quarter, so 50 on a track of 200; 12 s is held at 200. axis_max
  // must not be zero, which latency_row_marks checks before calling.
  const double fraction = static_cast<double>(milliseconds) / 1000.0 / static_cast<double>(axis_max);
  return static_cast<float>(std::min(fraction, 1.0) * bar_width);
}

// A measured 0 still reads as a figure, "0,0 s"; only an absent one gets the words.
std::string figure_text(const std::optional<std::uint64_t>& milliseconds) {
  return milliseconds ? format_seconds(*milliseconds) : std::string(kNotMeasured);
}

// Draws text at `size` points in the kit's face baked for it, anchored horizontally at
// `at` and centred vertically on it.
void draw_text(ImDrawList* draw, float size, ImVec2 at, TickAnchor anchor, ImU32 colour, std::string_view text,
               const ImVec4* clip = nullptr) {
  ImFont* font = mirelo::kit_font(size);
  const float pixels = pt(size);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // The unlimited width keeps the text on one line, matching the wrap width of 0 in the draw call.
  const ImVec2 extent = font->CalcTextSizeA(pixels, FLT_MAX, 0.0F, begin, end);
  float x = at.x;
  // Left needs no shift, since x is already the text's left edge.
  if (anchor == TickAnchor::Centre) x -= extent.x / 2.0F;
  if (anchor == TickAnchor::Right) x -= extent.x;
  draw->AddText(font, pixels, ImVec2(x, at.y - extent.y / 2.0F), colour, begin, end, 0.0F, clip);
}

// Rows and axis are laid out in points (the pure functions) and drawn in pixels.
void draw_row(ImDrawList* draw, const LatencyBar& bar, std::uint64_t axis_max, const LatencyColumns& columns,
              float width) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // Takes the row's space as an ImGui item, after top_left was read because this moves the cursor
  // on. The hover test at the end refers to this item, so no other item may be submitted in
  // between. The floor of 1 keeps the item from having no width.
  ImGui::Dummy(ImVec2(std::max(pt(width), 1.0F), pt(kRowHeight)));
  const float y = top_left.y + pt(kRowHeight) / 2.0F;
  const float x0 = top_left.x + pt(columns.bar_left);
  const float track_top = y - pt(kTrackHalfHeight);
  const float track_bottom = y + pt(kTrackHalfHeight);
  const float rounding = pt(kTrackRounding);

  // A long language name ends with an ellipsis at its column rather than running under
  // the track (the hover text has it whole).
  const ImVec4 label_clip(top_left.x, top_left.y, top_left.x + pt(columns.label_width), top_left.y + pt(kRowHeight));
  const std::string label = detail::ellipsize(mirelo::kit_font(kLabelSize), bar.label, pt(columns.label_width));
  draw_text(draw, kLabelSize, ImVec2(top_left.x, y), TickAnchor::Left, palette::kMuted, label, &label_clip);
  draw->AddRectFilled(ImVec2(x0, track_top), ImVec2(x0 + pt(columns.bar_width), track_bottom), palette::kDarkFill,
                      rounding);

  // The marks are offsets in points from the track's left edge, so each one is scaled and added to
  // x0.
  const LatencyRowMarks marks = latency_row_marks(bar, axis_max, columns.bar_width);
  if (marks.bar_end) {
    const float end = x0 + pt(*marks.bar_end);
    // The order matters: the whole bar goes first, the lighter part is laid over its right end,
    // and the tick goes on top of both.
    draw->AddRectFilled(ImVec2(x0, track_top), ImVec2(end, track_bottom), palette::kSelected, rounding);
    if (marks.light_start) {
      draw->AddRectFilled(ImVec2(x0 + pt(*marks.light_start), track_top), ImVec2(end, track_bottom),
                          palette::kMuted, rounding);
    }
    if (marks.tick) {
      const float x = x0 + pt(*marks.tick);
      draw->AddLine(ImVec2(x, y - pt(kTickHalfHeight)), ImVec2(x, y + pt(kTickHalfHeight)), palette::kText,
                    pt(kTickThickness));
    }
  }
  // Anchored at the row's right edge, so values of different length line up there. A value that
  // stands in for a missing typical figure, or the dash, is drawn fainter.
  draw_text(draw, kValueSize, ImVec2(top_left.x + pt(width), y), TickAnchor::Right,
            marks.typical_present ? palette::kText : palette::kFaint, marks.value_text);

  if (ImGui::IsItemHovered()) {
    // Drawn as text, never as a format string: the label comes from the server.
    const std::string hover = latency_hover_text(bar);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover.data(), hover.data() + hover.size());
    ImGui::EndTooltip();
  }
}

void draw_axis(ImDrawList* draw, std::uint64_t axis_max, const LatencyColumns& columns, float width) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(std::max(pt(width), 1.0F), pt(kAxisHeight)));
  const float y = top_left.y + pt(kAxisHeight) / 2.0F;
  // Same origin and track width as in draw_row, which is what puts a tick below the bar position
  // it stands for.
  const float x0 = top_left.x + pt(columns.bar_left);
  for (const LatencyTick& tick : latency_axis_ticks(axis_max)) {
    const float x = x0 + static_cast<float>(tick.fraction) * pt(columns.bar_width);
    draw_text(draw, kAxisSize, ImVec2(x, y), tick.anchor, palette::kFaint, tick.text);
  }
}

}  // namespace

// Seconds with one decimal and a decimal comma: 12340 becomes "12,3 s". The format ignores the
// locale and writes a dot, so the replacement has exactly one place to hit.
std::string format_seconds(std::uint64_t milliseconds) {
  std::string text = fmt::format("{:.1f} s", static_cast<double>(milliseconds) / 1000.0);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// Smallest multiple of 5 s that holds every figure present, but at least 10: a largest figure of
// 12000 ms gives 15, while 10000 ms or no figure gives 10. The result is therefore never zero, and
// the code that divides by it can rely on that.
std::uint64_t latency_axis_max(std::span<const LatencyBar> rows) {
  std::uint64_t largest = 0;
  for (const LatencyBar& row : rows) {
    for (const auto& figure : {row.typical, row.after_sentence_end, row.last}) {
      if (figure) largest = std::max(largest, *figure);
    }
  }
  // Whole multiples of 5 s, counted without floating point so no figure rounds down.
  constexpr std::uint64_t kMultipleMs = kAxisMultiple * 1000;
  // Rounds up by testing the remainder; adding 4999 before the division could wrap for a huge
  // figure.
  const std::uint64_t multiples = largest / kMultipleMs + (largest % kMultipleMs != 0 ? 1 : 0);
  return std::max(multiples * kAxisMultiple, kMinAxisSeconds);
}

// Splits the width in points. With 400 available, the label takes 30 percent, 120, the track
// starts at 126 and gets 400 - 120 - 52 - 12 = 216. The label share stays between 60 and 148, so
// on wide windows the extra space goes to the track.
LatencyColumns latency_columns(float available_width) {
  LatencyColumns columns;
  columns.label_width = std::clamp(kLabelShare * available_width, kMinLabelWidth, kMaxLabelWidth);
  columns.bar_width = std::max(available_width - columns.label_width - kValueColumn - kValueGap, kMinBarWidth);
  columns.bar_left = columns.label_width + kLabelGap;
  return columns;
}

// Distance between ticks in seconds. Above 30 it is a sixtieth of the axis, rounded up, times ten:
// 60 gives 10 and 65 gives 20.
std::uint64_t latency_axis_step(std::uint64_t axis_max) {
  if (axis_max <= 10) return 2;
  if (axis_max <= 30) return 5;
  // About six labels, on whole tens of seconds.
  return (axis_max / 60 + (axis_max % 60 != 0 ? 1 : 0)) * 10;
}

std::vector<LatencyTick> latency_axis_ticks(std::uint64_t axis_max) {
  std::vector<LatencyTick> ticks;
  // An axis of length zero has no ticks, and the fraction below would divide by zero.
  if (axis_max == 0) return ticks;
  const std::uint64_t step = latency_axis_step(axis_max);
  for (std::uint64_t t = 0; t <= axis_max; t += step) {
    LatencyTick tick;
    tick.seconds = t;
    tick.fraction = static_cast<double>(t) / static_cast<double>(axis_max);
    // The outer labels are anchored inwards so they do not stick out of the track. An axis of 15
    // has ticks at 0, 5, 10 and 15, the last one right-aligned; an axis of 35 steps by 10 and
    // stops at 30, which stays centred.
    tick.anchor = t == 0 ? TickAnchor::Left : (t >= axis_max ? TickAnchor::Right : TickAnchor::Centre);
    tick.text = fmt::format("{} s", t);
    ticks.push_back(std::move(tick));
    if (axis_max - t < step) break;  // the next step would pass the end (and could wrap)
  }
  return ticks;
}

LatencyRowMarks latency_row_marks(const LatencyBar& bar, std::uint64_t axis_max, float bar_width) {
  LatencyRowMarks marks;
  marks.typical_present = bar.typical.has_value();
  // The typical delay sets the bar; without it the part after the sentence end takes its place,
  // and typical_present tells the drawing code which case it has.
  const std::optional<std::uint64_t> shown = bar.typical ? bar.typical : bar.after_sentence_end;
  // A row that has only a last figure ends here too, so it shows the dash and no tick.
  if (!shown || axis_max == 0) {
    marks.value_text = std::string(kMissing);
    return marks;
  }
  marks.value_text = format_seconds(*shown);
  marks.bar_end = bar_offset(*shown, axis_max, bar_width);
  if (bar.after_sentence_end) {
    // The part after the sentence end is the bar's tail: 6000 typical with 1500 after the end
    // makes it start at 4500. If that part is as long as the bar or longer, it starts at 0 and
    // covers the whole bar; the comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t before_end = *shown > *bar.after_sentence_end ? *shown - *bar.after_sentence_end : 0;
    marks.light_start = bar_offset(before_end, axis_max, bar_width);
  }
  if (bar.last) marks.tick = bar_offset(*bar.last, axis_max, bar_width);
  return marks;
}

// Gives the figures as measured, including those the track cuts off at the axis end. The label is
// an argument and not part of the format, so braces in it are printed as they are.
std::string latency_hover_text(const LatencyBar& bar) {
  return fmt::format("{}\nTypisch ab Sprechbeginn: {}\nDavon nach Satzende: {}\nZuletzt: {}\n{} Abschnitte", bar.label,
                     figure_text(bar.typical), figure_text(bar.after_sentence_end), figure_text(bar.last),
                     bar.segments);
}

void latency_chart(const LatencyChart& chart) {
  if (chart.rows.empty()) {
    mirelo::FontScope body(mirelo::text_size::kBody);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kMuted);
    ImGui::TextUnformatted(chart.empty_text.data(), chart.empty_text.data() + chart.empty_text.size());
    ImGui::PopStyleColor();
    return;
  }
  // Back from pixels to points, because latency_columns and the row drawing expect points.
  const float width = ImGui::GetContentRegionAvail().x / mirelo::scale();  // in points
  const LatencyColumns columns = latency_columns(width);
  const std::uint64_t axis_max = latency_axis_max(chart.rows);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const LatencyBar& row : chart.rows) draw_row(draw, row, axis_max, columns, width);
  draw_axis(draw, axis_max, columns, width);
}

}  // namespace quarn::ui
