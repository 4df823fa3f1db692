#pragma once

// The 24-segment level meter of the channel rows and the monitor output: a linear level
// shown in dB from −60 to +6.

#include <imgui.h>

#include <optional>
#include <string>

namespace quarn::app {

inline constexpr int kMeterSegments = 24;

// 20·log10(level) clamped to −60..+6; none for a level of 0 or below (no signal).
std::optional<float> level_db(float level);

// The whole part of clamp((dB + 60) / 60 · 24, 0, 24); none lit without a level.
int lit_segments(std::optional<float> db);

// "{:.0} dB", or "—" without a level.
std::string level_text(std::optional<float> db, std::string_view unit = "dB");

// 24 segments from x0 over `width` (pixels) between y0 and y1: segment width
// max((W − 34.5)/24, 0.5), step (W − 34.5)/24 + 1.5, in points scaled to pixels.
void draw_level_segments(ImDrawList* draw, float x0, float y0, float y1, float width, int lit, ImU32 lit_colour,
                         ImU32 dark_colour);

}  // namespace quarn::app
