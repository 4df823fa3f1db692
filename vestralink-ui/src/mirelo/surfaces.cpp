/*
 * Draws the display widgets, from cards, alerts and badges to tables, progress bars and tooltips.
 * The simple ones reserve a rectangle with `hover_only`, paint if it is visible and turn the
 * interaction into a Response. Cards and alerts learn their height only once the text is laid out,
 * so they run the content first, paint the panel through a background layer, then reset the cursor
 * and reserve the whole block. Badges and tooltips are measured and painted by separate code, so a
 * change of padding or font must reach both.
 */
#include "quarn/ui/mirelo/surfaces.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/painters.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {
namespace {

struct SampleRow {
  std::string_view channel;
  std::string_view source;
  std::string_view delay;
  BadgeTone status;
};

constexpr SampleRow kSampleRows[] = {
    {"Russisch", "KI-Stimme", "1,8 s", BadgeTone::success},
    {"Englisch", "KI-Stimme", "2,1 s", BadgeTone::success},
    {"Ukrainisch", "Dolmetscher", "0,4 s", BadgeTone::warning},
    {"Farsi", "KI-Stimme", "–", BadgeTone::secondary},
};

std::string_view status_text(BadgeTone tone) {
  switch (tone) {
    case BadgeTone::success: return "Live";
    case BadgeTone::warning: return "Wartet";
    default: return "Aus";
  }
}

ImFont* badge_font() { return kit_font(text_size::kCaption, FontWeight::Medium); }

// The header passes a column width less 16 points, which can be negative in a narrow column; the
// lower bound of 1 catches that.
void draw_line_in(ImDrawList* draw, ImFont* font, float x, float max_width, const ImRect& row, ImU32 colour,
                  std::string_view text) {
  const std::string shown = detail::ellipsize(font, text, std::max(max_width, 1.0F));
  detail::draw_text(draw, font, ImVec2(x, row.GetCenter().y - font->FontSize * 0.5F), colour, shown);
}

}  // namespace

Response spinner() {
  const detail::Interaction item = detail::hover_only(pt(16.0F, 16.0F));
  // `paint_spinner` makes its own request, so the other branch repeats it to keep frames coming
  // while the spinner is out of view.
  if (item.visible) paint_spinner(ImGui::GetWindowDrawList(), item.rect.GetCenter(), pt(16.0F), palette::kMuted);
  else request_redraw_within(0.033);
  return detail::to_response(item);
}

Response muted_label(std::string_view text) {
  return detail::text_label(kit_font(text_size::kBody), palette::kMuted, text);
}

// Comes to 1 + 2 × 16 + 32 = 65 points. `card` adds this to its height after `card_footer` has
// run, so it must match the frame built there.
float card_footer_height() { return pt(1.0F) + 2.0F * pt(16.0F) + pt(32.0F); }

// Places the buttons from right to left, so buttons[0] stands at the right edge, and returns the
// index of the one clicked in this frame.
std::optional<std::size_t> card_footer(float width, float radius, std::span<const KitButton> buttons) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float margin = pt(16.0F);
  const float row_height = pt(32.0F);
  draw->AddRectFilled(start, ImVec2(start.x + width, start.y + pt(1.0F)), detail::styled(palette::kHairline));
  const ImRect frame(ImVec2(start.x, start.y + pt(1.0F)),
                     ImVec2(start.x + width, start.y + pt(1.0F) + 2.0F * margin + row_height));
  draw->AddRectFilled(frame.Min, frame.Max, detail::styled(with_alpha(palette::kRaised, 128)), radius,
                      ImDrawFlags_RoundCornersBottom);
  std::optional<std::size_t> clicked;
  // Right edge of the next button. At scale 1, from 384 a button 100 wide starts at 284 and the
  // next one ends at 276.
  float right = frame.Max.x - margin;
  const float row_top = frame.Min.y + margin;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const ImVec2 size = button_size(buttons[i]);
    ImGui::SetCursorScreenPos(ImVec2(right - size.x, row_top + (row_height - size.y) * 0.5F));
    if (button(buttons[i]).clicked) clicked = i;
    right -= size.x + pt(8.0F);
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(ImVec2(width, frame.Max.y - start.y));
  return clicked;
}

// Runs title, description, body and footer in that order, and then paints the panel behind them,
// whose height is known at that point. A missing description or body is left out, and an empty
// `footer` adds no height.
std::optional<std::size_t> card(std::string_view title, std::optional<std::string_view> description,
                                const std::function<void()>& body, std::span<const KitButton> footer) {
  // At least 2, so that `inner` does not go below zero once the border pixels are taken off.
  const float available = std::max(ImGui::GetContentRegionAvail().x, 2.0F);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float radius = pt(14.0F);
  const float inner = available - 2.0F;  // inside the 1-pixel border
  std::optional<std::size_t> clicked;
  float bottom = start.y;
  {
    detail::BackgroundLayer background;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
    ImGui::SetCursorScreenPos(ImVec2(start.x + 1.0F, start.y + 1.0F + pt(16.0F)));
    {
      detail::ColumnScope column(start.x + 1.0F + pt(16.0F), std::max(inner - pt(32.0F), 1.0F));
      // This spacing serves the title and description, and the 12 pushed further down serves the
      // body. Both are popped together, while the zero spacing outside stays until the footer is
      // done.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4.0F)));
      detail::text_label(kit_font(text_size::kTitle, FontWeight::Medium), palette::kText, title);
      if (description) muted_label(*description);
      detail::vertical_space(pt(12.0F));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(12.0F)));
      if (body) body();
      ImGui::PopStyleVar(2);
    }
    bottom = ImGui::GetItemRectMax().y + pt(16.0F);
    if (!footer.empty()) {
      ImGui::SetCursorScreenPos(ImVec2(start.x + 1.0F, bottom));
      clicked = card_footer(inner, radius, footer);
      bottom += card_footer_height();
    }
    bottom += 1.0F;
    ImGui::PopStyleVar();
    ImDrawList* draw = background.finish();
    draw->AddRectFilled(start, ImVec2(start.x + available, bottom), detail::styled(palette::kPanel), radius);
    draw->AddRect(start, ImVec2(start.x + available, bottom), detail::styled(with_alpha(palette::kText, 26)), radius, 0,
                  1.0F);
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(ImVec2(available, bottom - start.y));
  return clicked;
}

// Neutral keeps the three defaults; the other tones replace fill, accent and icon together. An
// alpha of 115 out of 255 leaves their fill at about 45 per cent.
void alert(AlertTone tone, std::string_view title, std::string_view text) {
  ImU32 fill = palette::kPanel;
  ImU32 accent = palette::kText;
  KitIcon icon = KitIcon::info_circle;
  switch (tone) {
    case AlertTone::neutral: break;
    case AlertTone::danger:
      fill = with_alpha(palette::kDangerFill, 115), accent = palette::kDanger, icon = KitIcon::alert_circle;
      break;
    case AlertTone::success:
      fill = with_alpha(palette::kSuccessFill, 115), accent = palette::kSuccess, icon = KitIcon::check_circle;
      break;
    case AlertTone::warning:
      fill = with_alpha(palette::kWarningFill, 115), accent = palette::kWarning, icon = KitIcon::alert_circle;
      break;
  }
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float bottom = start.y;
  {
    detail::BackgroundLayer background;
    const ImVec2 cell(start.x + pt(10.0F), start.y + pt(8.0F));
    // The centre is 9 points down, half of the 18-point line that the height below allows for, so
    // the icon sits beside the title.
    paint_icon(ImGui::GetWindowDrawList(), ImVec2(cell.x + pt(8.0F), cell.y + pt(9.0F)), icon, pt(16.0F), accent);
    // Text starts 10 + 16 + 8 = 34 points in; with 10 kept free on the right, a 300-point alert
    // leaves it 256.
    const float text_left = cell.x + pt(16.0F) + pt(8.0F);
    ImGui::SetCursorScreenPos(ImVec2(text_left, cell.y));
    {
      detail::ColumnScope column(text_left, std::max(start.x + available - pt(10.0F) - text_left, 1.0F));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 2.0F));
      detail::text_label(kit_font(text_size::kBody, FontWeight::Medium), accent, title);
      detail::text_label(kit_font(text_size::kBody), palette::kMuted, text);
      ImGui::PopStyleVar();
    }
    // Allows at least 18 points of content, so short text cannot make the box lower than 8 + 18 +
    // 8 = 34.
    bottom = std::max(ImGui::GetItemRectMax().y, cell.y + pt(18.0F)) + pt(8.0F);
    ImDrawList* draw = background.finish();
    draw->AddRectFilled(start, ImVec2(start.x + available, bottom), detail::styled(fill), pt(10.0F));
    draw->AddRect(start, ImVec2(start.x + available, bottom), detail::styled(palette::kHairline), pt(10.0F), 0, pt(1.0F));
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(ImVec2(available, bottom - start.y));
}

// The order is fill, text, border, and a 0 for fill or border tells `paint_badge` to skip that
// part. A value outside the enum gets the secondary colours.
BadgeColours badge_colours(BadgeTone tone) {
  using namespace palette;
  switch (tone) {
    case BadgeTone::primary: return {kPrimary, kWhite, 0};
    case BadgeTone::secondary: return {kSelected, kText, 0};
    case BadgeTone::outline: return {0, kText, kHairline};
    case BadgeTone::danger: return {kDangerFill, kDanger, 0};
    case BadgeTone::success: return {kSuccessFill, kSuccess, 0};
    case BadgeTone::warning: return {kWarningFill, kWarning, 0};
  }
  return {kSelected, kText, 0};
}

// Leaves 8 points on either side of the text. The fixed height of 20 is twice the corner radius in
// `paint_badge`, which gives round ends.
ImVec2 badge_size(std::string_view text) {
  return ImVec2(detail::text_size(badge_font(), text).x + pt(16.0F), pt(20.0F));
}

void paint_badge(ImDrawList* draw, ImVec2 min, std::string_view text, BadgeTone tone) {
  const ImVec2 size = badge_size(text);
  const ImRect r(min, ImVec2(min.x + size.x, min.y + size.y));
  const BadgeColours colours = badge_colours(tone);
  const float radius = pt(10.0F);
  if (colours.fill != 0) draw->AddRectFilled(r.Min, r.Max, detail::styled(colours.fill), radius);
  if (colours.border != 0) draw->AddRect(r.Min, r.Max, detail::styled(colours.border), radius, 0, pt(1.0F));
  ImFont* font = badge_font();
  const ImVec2 text_extent = detail::text_size(font, text);
  detail::draw_text(draw, font,
                    ImVec2(r.GetCenter().x - text_extent.x * 0.5F, r.GetCenter().y - text_extent.y * 0.5F),
                    colours.text, text);
}

Response badge(std::string_view text, BadgeTone tone) {
  const detail::Interaction item = detail::hover_only(badge_size(text));
  if (item.visible) paint_badge(ImGui::GetWindowDrawList(), item.rect.Min, text, tone);
  return detail::to_response(item);
}

// The initials are drawn, while the name is what gets recorded for accessibility. The record comes
// straight after the item it describes and before the visibility check, so it does not depend on
// painting.
Response avatar(std::string_view initials, std::string_view name) {
  const detail::Interaction item = detail::hover_only(pt(32.0F, 32.0F));
  record_last_item(WidgetRole::Label, name);
  if (item.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre = item.rect.GetCenter();
    draw->AddCircleFilled(centre, pt(16.0F), detail::styled(palette::kSelected), 32);
    ImFont* font = kit_font(text_size::kCaption, FontWeight::Medium);
    const ImVec2 size = detail::text_size(font, initials);
    detail::draw_text(draw, font, ImVec2(centre.x - size.x * 0.5F, centre.y - size.y * 0.5F), palette::kText, initials);
  }
  return detail::to_response(item);
}

// Shares the width by weight: weights 2, 1, 1 over 400 give a unit of 100 and spans starting at 0,
// 200 and 300. A total of zero gives zero widths instead of a division by zero.
std::vector<ColumnSpan> table_columns(std::span<const TableColumn> columns, float width) {
  float total = 0.0F;
  for (const TableColumn& c : columns) total += c.weight;
  std::vector<ColumnSpan> spans;
  float before = 0.0F;
  for (const TableColumn& c : columns) {
    const float unit = total > 0.0F ? width / total : 0.0F;
    spans.push_back({before * unit, c.weight * unit});
    before += c.weight;
  }
  return spans;
}

// `rows` is cut to the four sample rows. The caller's columns set labels and widths, but the cell
// content goes by position, so a fifth column has a header and empty cells.
void table(std::span<const TableColumn> columns, std::size_t rows) {
  rows = std::min<std::size_t>(rows, std::size(kSampleRows));
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const std::vector<ColumnSpan> spans = table_columns(columns, width);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
  const float row_height = pt(40.0F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const detail::Interaction header = detail::hover_only(ImVec2(width, row_height));
  if (header.visible) {
    ImFont* font = kit_font(text_size::kBody, FontWeight::Medium);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      draw_line_in(draw, font, header.rect.Min.x + spans[i].left + pt(8.0F), spans[i].width - pt(16.0F), header.rect,
                   palette::kText, columns[i].label);
    }
    draw->AddRectFilled(ImVec2(header.rect.Min.x, header.rect.Max.y - pt(1.0F)), header.rect.Max,
                        detail::styled(palette::kHairline));
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const detail::Interaction row = detail::hover_only(ImVec2(width, row_height));
    // The row's height was reserved by `hover_only`, so skipping the paint does not shift the rows
    // after it.
    if (!row.visible) continue;
    if (row.hovered) draw->AddRectFilled(row.rect.Min, row.rect.Max, detail::styled(with_alpha(palette::kRaised, 128)));
    const SampleRow& sample = kSampleRows[r];
    for (std::size_t c = 0; c < spans.size(); ++c) {
      const float left = row.rect.Min.x + spans[c].left + pt(8.0F);
      const float cell_width = std::max(spans[c].width - pt(16.0F), 0.0F);
      // Text is shortened to fit, but the badge is not, so the clip cuts a badge wider than its
      // cell. Leaving the loop body before the matching pop would keep this clip in force.
      draw->PushClipRect(ImVec2(left, row.rect.Min.y), ImVec2(left + cell_width, row.rect.Max.y), true);
      ImFont* font = kit_font(text_size::kBody);
      switch (c) {
        case 0: draw_line_in(draw, font, left, cell_width, row.rect, palette::kText, sample.channel); break;
        case 1: draw_line_in(draw, font, left, cell_width, row.rect, palette::kMuted, sample.source); break;
        case 2: draw_line_in(draw, font, left, cell_width, row.rect, palette::kMuted, sample.delay); break;
        case 3: {
          const std::string_view text = status_text(sample.status);
          paint_badge(draw, ImVec2(left, row.rect.GetCenter().y - badge_size(text).y * 0.5F), text, sample.status);
          break;
        }
        default: break;
      }
      draw->PopClipRect();
    }
    if (r + 1 < rows) {
      draw->AddRectFilled(ImVec2(row.rect.Min.x, row.rect.Max.y - pt(1.0F)), row.rect.Max,
                          detail::styled(palette::kHairline));
    }
  }
  ImGui::PopStyleVar();
}

float progress_fill(float width, float fraction) {
  // std::clamp would pass NaN through, so it is replaced first. Infinity also becomes an empty
  // bar, while 1.5 is clamped to a full one.
  if (!std::isfinite(fraction)) fraction = 0.0F;
  return width * std::clamp(fraction, 0.0F, 1.0F);
}

Response progress(float fraction) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const detail::Interaction item = detail::hover_only(ImVec2(width, pt(4.0F)));
  if (item.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(item.rect.Min, item.rect.Max, detail::styled(palette::kSelected), pt(2.0F));
    const float fill = progress_fill(width, fraction);
    if (fill > 0.0F) {
      draw->AddRectFilled(item.rect.Min, ImVec2(item.rect.Min.x + fill, item.rect.Max.y),
                          detail::styled(palette::kSuccess), pt(2.0F));
    }
  }
  return detail::to_response(item);
}

float skeleton_opacity(double time_seconds) { return static_cast<float>(0.75 + 0.25 * std::cos(2.0 * time_seconds)); }

// `width` and `height` are unscaled points, as `pt` is applied here. The redraw request does not
// wait for the visibility check, so an off-screen placeholder asks for about 20 frames a second as
// well.
Response skeleton(float width, float height) {
  const detail::Interaction item = detail::hover_only(pt(width, height));
  request_redraw_within(0.050);
  if (item.visible) {
    ImGui::GetWindowDrawList()->AddRectFilled(item.rect.Min, item.rect.Max,
                                              detail::styled(scaled(palette::kSelected, skeleton_opacity(ImGui::GetTime()))),
                                              pt(8.0F));
  }
  return detail::to_response(item);
}

namespace {

// In points, before scaling. Measuring and painting must use the same wrap, or the lines would
// break differently from the space reserved.
constexpr float kTooltipWrap = 320.0F;

ImFont* tooltip_font() { return kit_font(text_size::kCaption); }

}  // namespace

// Call it after the widget, with that widget's Response from the same frame; nothing is shown
// without hover or focus.
void tooltip(const Response& on, std::string_view text) {
  if (!on.hovered && !on.focused) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(12.0F, 6.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, pt(8.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, palette::kText);
  ImGui::BeginTooltip();
  const ImVec2 size = detail::text_size(tooltip_font(), text, pt(kTooltipWrap));
  // Drawing to the draw list reserves no space, so this item is what gives the tooltip window its
  // size.
  const detail::Interaction item = detail::hover_only(size);
  detail::draw_text(ImGui::GetWindowDrawList(), tooltip_font(), item.rect.Min, palette::kTooltipText, text,
                    pt(kTooltipWrap));
  ImGui::EndTooltip();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// Adds twice the 12 and 6 points of padding that `tooltip` pushes: text of 100 × 14 at scale 1
// gives 124 × 26.
ImVec2 tooltip_sample_size(std::string_view text) {
  const ImVec2 size = detail::text_size(tooltip_font(), text, pt(kTooltipWrap));
  return ImVec2(size.x + pt(24.0F), size.y + pt(12.0F));
}

// Paints the tooltip's look in the normal layout, without a window and regardless of hover.
Response tooltip_sample(std::string_view text) {
  const detail::Interaction item = detail::hover_only(tooltip_sample_size(text));
  if (item.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(item.rect.Min, item.rect.Max, detail::styled(palette::kText), pt(8.0F));
    detail::draw_text(draw, tooltip_font(), ImVec2(item.rect.Min.x + pt(12.0F), item.rect.Min.y + pt(6.0F)),
                      palette::kTooltipText, text, pt(kTooltipWrap));
  }
  return detail::to_response(item);
}

}  // namespace quarn::ui::mirelo
