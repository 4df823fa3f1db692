#pragma once

// The kit's passive pieces: spinner, muted label, card and card footer, alert, badge,
// avatar, the table preview, progress bar, skeleton placeholder and tooltip.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/response.hpp"

namespace quarn::ui::mirelo {

enum class BadgeTone : std::uint8_t { primary = 0, secondary = 1, outline = 2, danger = 3, success = 4, warning = 5 };
enum class AlertTone : std::uint8_t { neutral = 0, danger = 1, success = 2, warning = 3 };

struct TableColumn {
  std::string_view label;
  float weight = 1.0F;
};

Response spinner();
Response muted_label(std::string_view text);

// A framed surface across the available width; the footer, when buttons are given, is
// a card_footer of them (right to left). Returns the footer button clicked this frame.
std::optional<std::size_t> card(std::string_view title, std::optional<std::string_view> description,
                                const std::function<void()>& body, std::span<const KitButton> footer = {});
// The footer strip: a hairline, then a frame holding the buttons from the right edge
// leftwards (the first button sits at the right). Returns the button clicked.
std::optional<std::size_t> card_footer(float width, float radius, std::span<const KitButton> buttons);
float card_footer_height();

void alert(AlertTone tone, std::string_view title, std::string_view text);

struct BadgeColours {
  ImU32 fill;  // 0: none
  ImU32 text;
  ImU32 border;  // 0: none
};
BadgeColours badge_colours(BadgeTone tone);
ImVec2 badge_size(std::string_view text);
void paint_badge(ImDrawList* draw, ImVec2 min, std::string_view text, BadgeTone tone);
Response badge(std::string_view text, BadgeTone tone);

Response avatar(std::string_view initials, std::string_view name);

// Column i of a table W wide with weights w: left offset and width.
struct ColumnSpan {
  float left;
  float width;
};
std::vector<ColumnSpan> table_columns(std::span<const TableColumn> columns, float width);
// The preview over the fixed sample rows (at most 4).
void table(std::span<const TableColumn> columns, std::size_t rows);

float progress_fill(float width, float fraction);
Response progress(float fraction);

float skeleton_opacity(double time_seconds);
Response skeleton(float width, float height);

// Shows the text in the inverted tooltip look while the widget is hovered or focused.
void tooltip(const Response& on, std::string_view text);
// The tooltip's look drawn in place (for previews).
Response tooltip_sample(std::string_view text);
ImVec2 tooltip_sample_size(std::string_view text);

}  // namespace quarn::ui::mirelo
