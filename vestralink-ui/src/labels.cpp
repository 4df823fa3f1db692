/*
 * Draws short texts and small fixed compositions with ImGui and builds the strings that go into
 * them. The label functions all end in one text call, while the detail row and the brand mark
 * first take their space as a hover-only item and then paint into its rectangle. The string
 * helpers work on UTF-8 scalars rather than bytes and touch no ImGui state. The dialog scope and
 * the error banner adjust the current ImGui window directly, so they have to run between its Begin
 * and End. Measures are kept in points and become pixels through pt() at the point of use.
 */
#include "quarn/ui/labels.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "quarn/core/utf8.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "widget_support.hpp"

namespace quarn::ui {
namespace {

using mirelo::pt;
namespace palette = mirelo::palette;

// A single Unicode scalar, though several bytes long in UTF-8; ellipsize counts it as one
// character.
constexpr std::string_view kEllipsis = "…";

// Brand mark (points): the square, its radius and the four bars as (x, half length).
constexpr float kMarkSize = 28.0F;
constexpr float kMarkRadius = 6.0F;
constexpr float kBarWidth = 2.0F;
// Offsets run from the square's left edge, half lengths go both up and down from its middle: {15,
// 10} is a bar 20 points tall in the 28 point square.
constexpr std::pair<float, float> kBars[] = {{7.0F, 4.0F}, {11.0F, 7.5F}, {15.0F, 10.0F}, {19.0F, 6.0F}};

// Channel detail row (points).
constexpr float kInfoRowHeight = 36.0F;
constexpr float kInfoInset = 12.0F;
constexpr float kInfoLabelCentre = 11.0F;
constexpr float kInfoDetailCentre = 26.0F;
constexpr float kInfoValueCentre = 12.0F;
constexpr float kMarkerRadius = 4.0F;
constexpr float kMarkerGap = 10.0F;

constexpr float kErrorBannerWidth = 750.0F;

// Text left-aligned at x (or right-aligned when `right`), vertically centred on cy.
float centred_text(ImDrawList* draw, float size, ImU32 colour, std::string_view text, float x, float cy, bool right) {
  ImFont* font = mirelo::kit_font(size);
  const ImVec2 extent = detail::text_size(font, text);
  const float left = right ? x - extent.x : x;
  // Half the measured height is taken off because text is placed by its top left corner.
  detail::draw_text(draw, font, ImVec2(left, cy - extent.y * 0.5F), colour, text);
  return left;
}

// Zero, which the caller uses for "no previous character", ends no sentence.
bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

}  // namespace

void label_str(std::string_view text, float size, ImU32 colour) {
  detail::text_label(mirelo::kit_font(size), colour, text);
}

void label_string(const std::string& text, float size, ImU32 colour) { label_str(text, size, colour); }

void label_owned(std::string text, float size, ImU32 colour) { label_str(text, size, colour); }

void separator_line() { detail::hairline(palette::kHairline); }

// The group makes square and word one layout item, so a caller's SameLine or item query after the
// call applies to both.
void brand_mark(float size) {
  ImGui::BeginGroup();
  const detail::Interaction square = detail::hover_only(pt(kMarkSize, kMarkSize));
  const float x = square.rect.Min.x;
  const float cy = (square.rect.Min.y + square.rect.Max.y) * 0.5F;
  // Only the painting depends on visibility; the word below is submitted either way, so the layout
  // stays the same when the mark is scrolled out.
  if (square.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(square.rect.Min, square.rect.Max, detail::styled(palette::kSuccessFill), pt(kMarkRadius));
    for (const auto& [offset, half] : kBars) {
      draw->AddLine(ImVec2(x + pt(offset), cy - pt(half)), ImVec2(x + pt(offset), cy + pt(half)),
                    detail::styled(palette::kSuccess), pt(kBarWidth));
    }
  }
  // The word stands beside the square, centred on it.
  ImGui::SameLine();
  ImFont* font = mirelo::kit_font(size);
  constexpr std::string_view kWord = "vestralink";
  // SameLine has set x beside the square but y to the line's top. Only y is replaced: with the
  // square's middle at 50 and a word 16 pixels high, the text starts at 42.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, cy - detail::text_size(font, kWord).y * 0.5F));
  detail::text_label(font, ImGui::GetColorU32(ImGuiCol_Text), kWord, false);
  ImGui::EndGroup();
}

// Limits text to max_chars scalars with the ellipsis included: "Kanal" with a limit of 4 becomes
// "Kan…", and with a limit of 5 it is returned unchanged. A limit of 0 still gives the ellipsis
// alone for a text that is not empty.
std::string ellipsize(std::string_view text, std::size_t max_chars) {
  if (core::utf8::count_scalars(text) <= max_chars) return std::string(text);
  if (max_chars == 0) return std::string(kEllipsis);
  std::string out(core::utf8::truncate_scalars(text, max_chars - 1));
  out += kEllipsis;
  return out;
}

// Inserts a space where a sentence mark is directly followed by an uppercase letter: "Ja.Gut"
// becomes "Ja. Gut". "3.5" stays as it is, and so does "Ja. Gut", because there the character
// before the G is the space. Abbreviations are not told apart, so "z.B." becomes "z. B.".
std::string space_after_sentence_end(std::string_view text) {
  std::string out;
  // Room for one added space per eight bytes; a text that needs more only makes the string grow.
  out.reserve(text.size() + text.size() / 8);
  char32_t previous = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // The slice appended below relies on decode moving pos past the scalar it has read.
    const std::optional<char32_t> scalar = core::utf8::decode(text, pos);
    if (!scalar) {
      // Not UTF-8: copied byte by byte, and no sentence ends there.
      out.push_back(text[pos++]);
      previous = 0;
      continue;
    }
    // Tests the Unicode uppercase property, so letters such as Ä count as well as A to Z.
    if (ends_sentence(previous) && u_isUUppercase(static_cast<UChar32>(*scalar))) out.push_back(' ');
    out.append(text.substr(start, pos - start));
    previous = *scalar;
  }
  return out;
}

std::string source_row_label(std::size_t number, std::string_view label) {
  return fmt::format("Eingang A{} {}", number, label);
}

std::string event_row_label(std::string_view title) { return fmt::format("Veranstaltung {}", title); }

std::string channel_row_label(std::string_view label) { return fmt::format("Sprachkanal {}", label); }

void channel_info_row(std::string_view label, std::string_view detail, std::string_view value, ImU32 value_colour,
                      std::optional<ImU32> marker) {
  // The available width can turn negative in a very narrow window, hence the floor at zero.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const detail::Interaction row = detail::hover_only(ImVec2(width, pt(kInfoRowHeight)));
  if (!row.visible) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = row.rect.Min;
  const float left = top.x + pt(kInfoInset);
  centred_text(draw, mirelo::text_size::kCaption, palette::kMuted, label, left, top.y + pt(kInfoLabelCentre), false);
  centred_text(draw, mirelo::text_size::kSmall, palette::kFaint, detail, left, top.y + pt(kInfoDetailCentre), false);
  // The value is drawn before the marker because its left edge depends on the text's width; the
  // marker's centre sits 10 points left of that edge.
  const float value_left = centred_text(draw, mirelo::text_size::kBody, value_colour, value,
                                        row.rect.Max.x - pt(kInfoInset), top.y + pt(kInfoValueCentre), true);
  if (marker) {
    draw->AddCircleFilled(ImVec2(value_left - pt(kMarkerGap), top.y + pt(kInfoValueCentre)), pt(kMarkerRadius),
                          detail::styled(*marker));
  }
  // The row is recognised by its visible label, so rewording either label at the caller brings the
  // bottom line back unless these literals change too.
  if (label != "KI-Kanal" && label != "Quelle") {
    draw->AddRectFilled(ImVec2(top.x, row.rect.Max.y - pt(1.0F)), row.rect.Max, detail::styled(palette::kHairline));
  }
}

float dialog_body_width(float requested_width, float screen_width) {
  return dialog_content_width(requested_width, screen_width);
}

// Narrows the current window's content and work rectangles to the dialog body for the lifetime of
// the object. The screen size is divided by the scale because the two dialog functions are given
// points; pt() turns their results back into pixels.
DialogBodyScope::DialogBodyScope(float requested_width) : window_(ImGui::GetCurrentWindow()) {
  const ImVec2 screen = ImGui::GetMainViewport()->WorkSize;
  const float width = pt(dialog_body_width(requested_width, screen.x / mirelo::scale()));
  const float height = pt(dialog_body_max_height(screen.y / mirelo::scale()));
  const ImVec2 start = window_->DC.CursorPos;
  // Both corners have to be saved before the next assignment overwrites them, since the destructor
  // puts them back.
  content_max_ = window_->ContentRegionRect.Max;
  work_max_ = window_->WorkRect.Max;
  window_->ContentRegionRect.Max = window_->WorkRect.Max = ImVec2(start.x + width, start.y + height);
  // The body is that wide even when its items are narrower, so a host that sizes
  // itself to its content gets the full width.
  window_->DC.CursorMaxPos.x = std::max(window_->DC.CursorMaxPos.x, start.x + width);

  ImFont* body = mirelo::kit_font(mirelo::text_size::kBody);
  ImGui::PushFont(body);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 4.0F));
  // A framed widget is as tall as its font plus twice this padding: a 32 pixel field with a 14
  // pixel font gets 9 above and below. A font taller than the field gives zero instead of a
  // negative padding.
  const float frame_padding = std::max((pt(mirelo::kFieldHeight) - body->FontSize) * 0.5F, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, frame_padding));
}

// Undoes the constructor; the count of 2 has to match its PushStyleVar calls. The rectangles are
// restored through the stored window, while the style and font stacks need the scope to end before
// that window does.
DialogBodyScope::~DialogBodyScope() {
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  window_->ContentRegionRect.Max = content_max_;
  window_->WorkRect.Max = work_max_;
}

void error_banner_content(std::string_view text) {
  const float width = pt(kErrorBannerWidth);
  const float left = ImGui::GetCursorScreenPos().x;
  detail::ColumnScope column(left, width);
  detail::text_label(mirelo::kit_font(mirelo::text_size::kCaption), palette::kWarning, text);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // A short message would leave the content narrower than the banner; raising the furthest cursor
  // position makes a window that sizes itself to its content at least 750 points wide.
  window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, left + width);
}

}  // namespace quarn::ui
