/*
 * Turns a linear audio level into a clamped decibel value, a count of lit segments and a text, and
 * draws the segment bar. An empty value stands for no signal and ends as zero lit segments and a
 * dash.
 */
#include "quarn/app/live_channels/level_meter.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

using ui::mirelo::pt;

std::optional<float> level_db(float level) {
  // The negated test also catches NaN, which level <= 0 would let through to the logarithm.
  if (!(level > 0.0F)) return std::nullopt;
  return std::clamp(20.0F * std::log10(level), -60.0F, 6.0F);
}

int lit_segments(std::optional<float> db) {
  if (!db) return 0;
  // -30 dB lights half of the segments, 0 dB and above light them all; a part segment is cut off.
  const float lit = std::clamp((*db + 60.0F) / 60.0F * static_cast<float>(kMeterSegments), 0.0F,
                               static_cast<float>(kMeterSegments));
  return static_cast<int>(lit);
}

std::string level_text(std::optional<float> db, std::string_view unit) {
  if (!db) return "—";
  // A value that rounds to zero from below reads "0", not "-0".
  const float shown = std::round(*db) == 0.0F ? 0.0F : *db;
  return fmt::format("{:.0f} {}", shown, unit);
}

void draw_level_segments(ImDrawList* draw, float x0, float y0, float y1, float width, int lit, ImU32 lit_colour,
                         ImU32 dark_colour) {
  const float raw = (width - pt(34.5F)) / static_cast<float>(kMeterSegments);
  const float segment = std::max(raw, pt(0.5F));
  const float step = raw + pt(1.5F);
  for (int k = 0; k < kMeterSegments; ++k) {
    const float x = x0 + static_cast<float>(k) * step;
    draw->AddRectFilled(ImVec2(x, y0), ImVec2(x + segment, y1), k < lit ? lit_colour : dark_colour, pt(1.0F));
  }
}

}  // namespace quarn::app
