#pragma once

// The strip at the bottom of the main window: status entries (a coloured dot, a title
// and an optional detail), a group of coloured pills under a heading, a note, and one
// entry at the right end. The window builds it from the snapshot every frame; the
// widget only paints it and lets the entries show their full text on hover. What does
// not fit is cut at the trailing entry's divider, never wrapped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "quarn/ui/panels.hpp"

namespace quarn::ui {

enum class StatusTone : std::uint8_t { Ok = 0, Warning = 1, Error = 2, Neutral = 3 };

struct StatusToneColours {
  ImU32 fill;
  ImU32 accent;
};
StatusToneColours status_tone_colours(StatusTone tone);

struct StatusItem {
  std::string title;
  std::string detail;  // empty: none
  StatusTone tone = StatusTone::Neutral;
};

struct StatusPill {
  std::string text;
  StatusTone tone = StatusTone::Neutral;
};

struct StatusBar {
  std::vector<StatusItem> items;
  std::string pill_label;  // empty: no pill group and no note
  std::vector<StatusPill> pills;
  std::string note;  // empty: none
  StatusItem trailing;
};

// Where the bar's parts go, in pixels of the bar's rectangle. Worked out from the text
// widths alone, so that the rules can be checked without drawing.
struct StatusBarLayout {
  struct Entry {
    std::size_t index = 0;
    float x = 0.0F;
    float width = 0.0F;
  };
  struct Pill {
    std::size_t index = 0;
    float x0 = 0.0F;
    float x1 = 0.0F;
    bool hoverable = false;  // its right edge is not beyond the limit
  };
  float trailing_x = 0.0F;
  float trailing_width = 0.0F;
  float limit = 0.0F;  // everything but the trailing entry and its divider is cut here
  float trailing_divider = 0.0F;
  std::vector<Entry> entries;    // the entries that start before the limit, in order
  std::vector<float> dividers;   // after the entries (may lie beyond the limit: cut away)
  std::optional<float> pill_label_x;
  std::vector<Pill> pills;
  std::optional<float> note_x;
};

// Width in pixels of a text at a size in points (the kit's face for that size).
using TextWidth = std::function<float(std::string_view text, float size)>;

// The width of one entry: 10 + title at 12 pt, plus 6 + detail at 11 pt when it has one.
float status_item_width(const StatusItem& item, const TextWidth& width);
StatusBarLayout status_bar_layout(const StatusBar& bar, const Rect& rect, const TextWidth& width);

// Paints the bar into `rect` (pixels), clipped to it and to the current clip area.
// Entries and pills only react to hovering; nothing is returned.
void status_bar(const StatusBar& bar, const Rect& rect);

// The hover text and accessible name of an entry: "{title} · {detail}", or the title.
std::string status_item_label(const StatusItem& item);

}  // namespace quarn::ui
