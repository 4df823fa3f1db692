/*
 * Draws a one-line status bar: entries from the left, an optional labelled group of pills with a
 * note, and a trailing entry held at the right edge. status_bar_layout works out the x positions
 * without painting, and takes the text measurer as a parameter. status_bar then paints from that
 * layout and registers the hover areas under the same clip rectangles. The trailing entry is
 * placed first, because its position sets the limit at which the other content is cut off.
 */
#include "quarn/ui/status_bar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::kit_font;
using mirelo::pt;

constexpr float kTitleSize = 12.0F;
constexpr float kDetailSize = 11.0F;
constexpr float kPillLabelSize = 12.0F;
constexpr float kPillTextSize = 11.0F;
constexpr float kNoteSize = 11.0F;
constexpr float kEdgeMargin = 16.0F;     // first entry from the left edge, trailing entry from the right
constexpr float kDividerGap = 16.0F;     // on either side of a divider
constexpr float kDividerInset = 8.0F;    // dividers stop short of the top and bottom
constexpr float kTextIndent = 10.0F;     // title after the dot's cell
constexpr float kDetailGap = 6.0F;
constexpr float kDotOffset = 3.0F;
constexpr float kDotRadius = 4.0F;
constexpr float kHoverHalfHeight = 11.0F;
constexpr float kHoverLead = 2.0F;       // the hover area starts a little before the dot
constexpr float kPillLabelGap = 8.0F;
constexpr float kPillPadding = 5.0F;     // text inset on both sides of a pill
constexpr float kPillHalfHeight = 9.0F;
constexpr float kPillGap = 5.0F;
constexpr float kNoteGap = 3.0F;
constexpr float kRadius = 4.0F;

// Uses the same kit font that text_at draws with, so the widths handed to status_bar_layout match
// what is painted.
float measured(std::string_view text, float size) { return detail::text_size(kit_font(size), text).x; }

// Text of one line, vertically centred on cy.
void text_at(ImDrawList* draw, float size, float x, float cy, ImU32 colour, std::string_view text) {
  ImFont* font = kit_font(size);
  detail::draw_text(draw, font, ImVec2(x, cy - detail::text_size(font, text).y * 0.5F), colour, text);
}

// A hover-only item over `area` as far as the painter's current clip leaves it; when
// nothing is left the item does not exist in this frame.
void hover_area(ImDrawList* draw, ImRect area, ImGuiID id, std::string_view label, bool with_tooltip) {
  // Both corners are clamped into the clip rectangle, so an area wholly outside it collapses to
  // zero size instead of inverting, and the size test below catches it.
  area.ClipWithFull(ImRect(draw->GetClipRectMin(), draw->GetClipRectMax()));
  if (area.GetWidth() <= 0.0F || area.GetHeight() <= 0.0F) return;
  // The item has to be added before the hover query and the record, since both refer to the last
  // item. NoNav keeps keyboard navigation from stopping here.
  if (!ImGui::ItemAdd(area, id, nullptr, ImGuiItemFlags_NoNav)) return;
  Response response;
  response.id = id;
  response.min = area.Min;
  response.max = area.Max;
  response.visible = true;
  response.hovered = ImGui::IsItemHovered();
  record_last_item(WidgetRole::Label, label);
  if (with_tooltip) mirelo::tooltip(response, label);
}

// The offsets here mirror status_item_width; change one without the other and the following
// entries overlap or drift apart.
void paint_item(ImDrawList* draw, const StatusItem& item, float x, float cy, float width, ImGuiID id) {
  const StatusToneColours tone = status_tone_colours(item.tone);
  draw->AddCircleFilled(ImVec2(x + pt(kDotOffset), cy), pt(kDotRadius), detail::styled(tone.accent), 16);
  const float title_x = x + pt(kTextIndent);
  text_at(draw, kTitleSize, title_x, cy, palette::kText, item.title);
  if (!item.detail.empty()) {
    const float detail_x = title_x + measured(item.title, kTitleSize) + pt(kDetailGap);
    text_at(draw, kDetailSize, detail_x, cy, palette::kFaint, item.detail);
  }
  const ImRect area(x - pt(kHoverLead), cy - pt(kHoverHalfHeight), x + width, cy + pt(kHoverHalfHeight));
  hover_area(draw, area, id, status_item_label(item), true);
}

void vertical_divider(ImDrawList* draw, float x, const Rect& rect) {
  draw->AddRectFilled(ImVec2(x, rect.y0 + pt(kDividerInset)), ImVec2(x + pt(1.0F), rect.y1 - pt(kDividerInset)),
                      detail::styled(palette::kHairline));
}

}  // namespace

// Pills use both colours, the dot of an entry only the accent. Neutral leaves the switch and
// shares the final return with values outside the enumeration.
StatusToneColours status_tone_colours(StatusTone tone) {
  switch (tone) {
    case StatusTone::Ok: return {palette::kSuccessFill, palette::kSuccess};
    case StatusTone::Warning: return {palette::kWarningFill, palette::kWarning};
    case StatusTone::Error: return {palette::kDangerFill, palette::kDanger};
    case StatusTone::Neutral: break;
  }
  return {palette::kSelected, palette::kFaint};
}

// Serves as both the accessibility name and the tooltip, so an entry cut off by the clip can still
// be read in full.
std::string status_item_label(const StatusItem& item) {
  if (item.detail.empty()) return item.title;
  return fmt::format("{} · {}", item.title, item.detail);
}

// With pt() leaving sizes unchanged, a title 40 wide and a detail 30 wide give 10 + 40 + 6 + 30 =
// 86; without the detail the result is 50.
float status_item_width(const StatusItem& item, const TextWidth& width) {
  float w = pt(kTextIndent) + width(item.title, kTitleSize);
  if (!item.detail.empty()) w += pt(kDetailGap) + width(item.detail, kDetailSize);
  return w;
}

StatusBarLayout status_bar_layout(const StatusBar& bar, const Rect& rect, const TextWidth& width) {
  StatusBarLayout layout;
  layout.trailing_width = status_item_width(bar.trailing, width);
  // For a bar from 0 to 600 and a trailing width of 86 this gives 498, so the limit is 482 and the
  // divider sits at 490. In a bar too narrow for the trailing entry the left margin wins; the
  // limit then falls back to the left edge and no other entry is placed.
  layout.trailing_x = std::max(rect.x0 + pt(kEdgeMargin), rect.x1 - pt(kEdgeMargin) - layout.trailing_width);
  layout.limit = layout.trailing_x - pt(kDividerGap);
  layout.trailing_divider = layout.trailing_x - pt(kDividerInset);

  const bool pill_group = !bar.pill_label.empty();
  float x = rect.x0 + pt(kEdgeMargin);
  // An entry only has to start before the limit. Its end may cross it, and the clip in status_bar
  // cuts off the rest.
  for (std::size_t i = 0; i < bar.items.size() && x < layout.limit; ++i) {
    const float w = status_item_width(bar.items[i], width);
    layout.entries.push_back({i, x, w});
    x += w;
    // A divider is added only when something follows. An entry ending at 102 puts it at 118 and
    // the next entry at 134.
    if (pill_group || i + 1 < bar.items.size()) {
      x += pt(kDividerGap);
      layout.dividers.push_back(x);
      x += pt(kDividerGap);
    }
  }
  // Leaves the label and note positions unset and the pill list empty, which status_bar takes as
  // nothing to paint.
  if (!pill_group || x >= layout.limit) return layout;

  layout.pill_label_x = x;
  x += width(bar.pill_label, kPillLabelSize) + pt(kPillLabelGap);
  for (std::size_t i = 0; i < bar.pills.size(); ++i) {
    const float x1 = x + width(bar.pills[i].text, kPillTextSize) + 2.0F * pt(kPillPadding);
    // Pills past the limit stay in the layout, but only one that fits whole can be hovered. With a
    // limit of 482, a pill from 440 to 480 qualifies; the next one starts at 485 and does not.
    layout.pills.push_back({i, x, x1, x1 <= layout.limit});
    x = x1 + pt(kPillGap);
  }
  // Comes on top of the gap already added after the last pill, 5 + 3 = 8 in total.
  if (!bar.note.empty()) layout.note_x = x + pt(kNoteGap);
  return layout;
}

void status_bar(const StatusBar& bar, const Rect& rect) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min(rect.x0, rect.y0);
  const ImVec2 max(rect.x1, rect.y1);
  const float cy = (rect.y0 + rect.y1) * 0.5F;
  draw->PushClipRect(min, max, true);
  draw->AddRectFilled(min, max, detail::styled(palette::kRaised), pt(kRadius));
  draw->AddRect(min, max, detail::styled(palette::kHairline), pt(kRadius), 0, pt(1.0F));

  const StatusBarLayout layout = status_bar_layout(bar, rect, measured);
  // Painted before the narrower clip is pushed, because this entry lies to the right of the limit
  // and would otherwise be cut away.
  paint_item(draw, bar.trailing, layout.trailing_x, cy, layout.trailing_width, ImGui::GetID("status-trailing"));
  vertical_divider(draw, layout.trailing_divider, rect);

  // Intersected with the bar's own clip. hover_area reads the same rectangle, so hidden parts of
  // an entry do not react to the mouse either.
  draw->PushClipRect(min, ImVec2(layout.limit, rect.y1), true);
  ImGui::PushID("status-item");
  for (const StatusBarLayout::Entry& entry : layout.entries) {
    // The ID comes from the index, so two entries with the same title stay distinct.
    paint_item(draw, bar.items[entry.index], entry.x, cy, entry.width, ImGui::GetCurrentWindow()->GetID(static_cast<int>(entry.index)));
  }
  ImGui::PopID();
  for (const float x : layout.dividers) vertical_divider(draw, x, rect);

  if (layout.pill_label_x) text_at(draw, kPillLabelSize, *layout.pill_label_x, cy, palette::kMuted, bar.pill_label);
  ImGui::PushID("status-pill");
  for (const StatusBarLayout::Pill& placed : layout.pills) {
    const StatusPill& pill = bar.pills[placed.index];
    const StatusToneColours tone = status_tone_colours(pill.tone);
    const ImRect box(placed.x0, cy - pt(kPillHalfHeight), placed.x1, cy + pt(kPillHalfHeight));
    draw->AddRectFilled(box.Min, box.Max, detail::styled(tone.fill), pt(kRadius));
    text_at(draw, kPillTextSize, placed.x0 + pt(kPillPadding), cy, tone.accent, pill.text);
    if (placed.hoverable) hover_area(draw, box, detail::text_id(pill.text), pill.text, false);
  }
  ImGui::PopID();
  if (layout.note_x) text_at(draw, kNoteSize, *layout.note_x, cy, palette::kFaint, bar.note);

  draw->PopClipRect();
  draw->PopClipRect();
}

}  // namespace quarn::ui
