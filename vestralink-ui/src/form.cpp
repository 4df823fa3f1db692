/*
 * Draws the form controls of the UI on top of ImGui: text, secret, number and select fields,
 * buttons, settings rows, boxes, tables and the dialog footer. The text, number and select fields
 * set font and padding, call a stock ImGui widget under an ID scope, then read the last item's
 * state into a Response. Buttons and settings rows are hit-tested by detail::interact and painted
 * by hand. Sizing rules sit in functions that draw nothing; metric_columns and footer_layout work
 * in unscaled units, so their callers divide by the UI scale first and convert results with pt().
 */
#include "quarn/ui/form.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/theme.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "secret_edit_state.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

using mirelo::FontScope;
using mirelo::FontWeight;
using mirelo::kit_font;
using mirelo::pt;
namespace palette = mirelo::palette;

namespace {

// Stands in for a cell whose row is shorter than the header, see table_cells.
constexpr std::string_view kMissingCell = "—";

// Reads ImGui's state for the most recently submitted item, so it must run before another widget
// is submitted. The caller supplies `changed`, because that comes from the widget's own return
// value.
Response last_item_response(bool changed) {
  Response r;
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.changed = changed;
  r.hovered = ImGui::IsItemHovered();
  r.focused = ImGui::IsItemActive() || detail::keyboard_focused(r.id);
  r.lost_focus = ImGui::IsItemDeactivated();
  r.clicked = ImGui::IsItemClicked();
  r.visible = ImGui::IsItemVisible();
  return r;
}

// Frame padding that centres a line of the current font in a field at least `height` high.
ImVec2 field_padding(float min_vertical, float height) {
  // Depends on the current font size, so the FontScope must be in place before this is called.
  // With height 0 the second term is negative and min_vertical wins, which is how text_area gets
  // its padding.
  return ImVec2(pt(10.0F), std::max(pt(min_vertical), (pt(height) - ImGui::GetFontSize()) * 0.5F));
}

// The focus look of fields: the accent line inside the edge and the ring outside it.
void paint_field_focus(bool focused) {
  if (!focused) return;
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  detail::paint_focus_ring(ImGui::GetWindowDrawList(), rect, ImGui::GetStyle().FrameRounding, palette::kSuccess);
}

// An ImGui width: 0 would mean "the default width", so a zero-wide field gets one pixel.
float item_width(float width) { return std::max(width, 1.0F); }

// Doubles each percent sign so that a suffix can be appended to a printf format and still print
// literally: "%d" with the suffix " %" becomes "%d %%" and shows 50 as "50 %".
std::string printf_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Common body of the number_field overloads. The value is brought into range before the widget
// sees it, while `changed` reports what DragScalar did, so a correction made by the first clamp is
// not announced as an edit.
template <typename T>
Response number_field_of(std::string_view name, T& value, T minimum, T maximum, double speed, std::string_view suffix,
                         float width, ImGuiDataType type, const char* number_format) {
  // std::clamp is undefined when the lower bound exceeds the upper one, so reversed bounds are
  // swapped first: 10 and 2 are treated as 2 to 10.
  if (minimum > maximum) std::swap(minimum, maximum);
  value = std::clamp(value, minimum, maximum);
  FontScope font(mirelo::text_size::kBody);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(9.0F, mirelo::kFieldHeight));
  ImGui::SetNextItemWidth(item_width(field_width(pt(width), ImGui::GetContentRegionAvail().x)));
  const std::string format = std::string(number_format) + printf_escaped(suffix);
  // The widget label is the fixed "##number", so the name pushed here is what tells one number
  // field from another in the same window. It must be popped after the widget.
  detail::push_text_id(name);
  const bool changed = mirelo::with_widget_fill([&] {
    // AlwaysClamp also holds values typed into the field with Ctrl+click to the bounds; without it
    // ImGui clamps just the dragging.
    return ImGui::DragScalar("##number", type, &value, static_cast<float>(drag_speed(speed)), &minimum, &maximum,
                             format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  });
  ImGui::PopID();
  ImGui::PopStyleVar();
  record_last_item(WidgetRole::NumericDrag, name, std::nullopt, static_cast<double>(value));
  paint_field_focus(ImGui::IsItemActive());
  return last_item_response(changed);
}

// A button's resting and hovered fill. Zero in `hovered` makes plain_button keep the resting fill.
struct ToneColours {
  ImU32 fill;  // 0: none
  ImU32 hovered;
};

// Maps a tone to its fills. The toolbar flag matters for Dark alone, which is one step lighter
// there. The return after the switch gives a value outside the enumerators the Secondary colours.
ToneColours action_tone(ButtonTone tone, bool toolbar) {
  switch (tone) {
    case ButtonTone::Primary: return {palette::kPrimary, palette::kPrimaryHighlight};
    case ButtonTone::Dark:
      return toolbar ? ToneColours{palette::kRaised, palette::kSelected} : ToneColours{palette::kDarkFill, palette::kRaised};
    case ButtonTone::Frameless: return {0, 0};
    case ButtonTone::Secondary: return {palette::kSelected, palette::kInputBorder};
  }
  return {palette::kSelected, palette::kInputBorder};
}

// The house button: label centred, fill by tone (the disabled fill #2a2a2d whatever the
// tone), focus ring from the keyboard.
Response plain_button(std::string_view label, ImVec2 size, ImU32 fill, ImU32 hovered_fill, bool enabled) {
  FontScope font(mirelo::text_size::kBody);
  ImGui::BeginDisabled(!enabled);
  const ImGuiID id = detail::text_id(label);
  detail::Interaction item = detail::interact(id, size);
  record_last_item(WidgetRole::Button, label);
  if (item.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float radius = ImGui::GetStyle().FrameRounding;
    // Disabled wins over hover, and a hovered fill of 0 falls back to the resting fill. A
    // frameless button therefore paints no background while enabled but does get one when
    // disabled.
    const ImU32 colour = !enabled ? palette::kSelected : ((item.hovered || item.held) && hovered_fill != 0) ? hovered_fill : fill;
    if (colour != 0) draw->AddRectFilled(item.rect.Min, item.rect.Max, detail::styled(colour), radius);
    const ImVec2 text = detail::text_size(ImGui::GetFont(), label);
    // Half of the spare room goes to each side: a 60 pixel label in a 100 pixel button starts 20
    // pixels in. A label wider than the button gives a negative offset and sticks out equally left
    // and right.
    const ImVec2 pos(item.rect.Min.x + (item.rect.GetWidth() - text.x) * 0.5F,
                     item.rect.Min.y + (item.rect.GetHeight() - text.y) * 0.5F);
    // A button without a fill has no background to change, so its text turns white as the hover
    // cue.
    const ImU32 text_colour = (fill == 0 && item.hovered && enabled) ? palette::kWhite : palette::kText;
    detail::draw_text(draw, ImGui::GetFont(), pos, text_colour, label);
    if (item.focused) detail::paint_focus_ring(draw, item.rect, radius, palette::kSuccess);
  }
  ImGui::EndDisabled();
  return detail::to_response(item, enabled);
}

// Measures with the scaled font and divides the scale out again, so callers can add unscaled
// padding and convert the sum once with pt(). Passing the result straight to ImGui would give the
// wrong size on a scaled display.
float label_width(std::string_view label, float size) {
  return detail::text_size(kit_font(size), label).x / mirelo::scale();
}

// Takes the whole available width, which is already in pixels and so is not passed through pt().
// The same colour serves as both fills, so hovering does not change the background.
Response full_width_button(std::string_view label, ImU32 fill, bool enabled) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  return plain_button(label, ImVec2(width, pt(mirelo::kFieldHeight)), fill, fill, enabled);
}

// Sized like a non-frameless action_button: 32 units around the label and at least 100 wide, so a
// label of 50 gives 100 and one of 90 gives 122.
Response discard_button(bool enabled) {
  const float width = std::max(label_width(kDiscardLabel, mirelo::text_size::kBody) + 32.0F, 100.0F);
  return plain_button(kDiscardLabel, pt(width, mirelo::kFieldHeight), palette::kSelected, palette::kInputBorder,
                      enabled);
}

// Shared by switch_field and checkbox_field: allocation, toggling and the text block.
struct SettingsRow {
  detail::Interaction item;
  SettingsRowLayout layout{};
  bool changed = false;
};

// Lays out and hit-tests a row spanning the available width, so a click on the text toggles the
// value just as one on the glyph does. The value is flipped here, before the callers paint, so the
// glyph shows the new state in the same frame. glyph, gap and description_gap are unscaled.
SettingsRow settings_row(bool& value, std::string_view title, std::optional<std::string_view> description,
                         float glyph, float gap, float description_gap) {
  SettingsRow row;
  const float available = ImGui::GetContentRegionAvail().x;
  ImFont* title_font = kit_font(mirelo::text_size::kBody);
  ImFont* description_font = kit_font(mirelo::text_size::kCaption);
  // Text heights depend on the wrap width, and the final layout depends on the text heights. This
  // first call passes zero heights and keeps just wrap_width; the second call below uses the
  // measured heights.
  const float wrap = settings_row_layout(available, pt(glyph), pt(gap), 0.0F, std::nullopt, 0.0F).wrap_width;
  const float title_height = detail::text_size(title_font, title, wrap).y;
  std::optional<float> description_height;
  if (description) description_height = detail::text_size(description_font, *description, wrap).y;
  row.layout = settings_row_layout(available, pt(glyph), pt(gap), title_height, description_height, pt(description_gap));

  const bool enabled = layout_enabled();
  row.item = detail::interact(detail::text_id(title), ImVec2(std::max(available, 0.0F), row.layout.row_height));
  if (enabled) {
    const bool activated = row.item.pressed;
    // The keys count when no press was seen, so a press and a key in one frame cannot flip the
    // value twice and cancel out. Passing false turns key repeat off, so holding Space toggles
    // once.
    const bool keyed = !activated && row.item.focused &&
                       (ImGui::IsKeyPressedMap(ImGuiKey_Space, false) || ImGui::IsKeyPressedMap(ImGuiKey_Enter, false));
    if (activated || keyed) {
      value = !value;
      row.changed = true;
    }
  }
  // Recorded after the toggle, so the record carries the new value.
  record_last_item(WidgetRole::Checkbox, title, value);
  return row;
}

// Paints the text block that settings_row measured. Here description_gap is in pixels, whereas
// settings_row takes it unscaled; the callers pass 8 or 6 there and pt() of the same number here,
// and the two must agree or the text drifts from the centred position.
void draw_settings_text(const SettingsRow& row, float left, std::string_view title,
                        std::optional<std::string_view> description, float description_gap) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* title_font = kit_font(mirelo::text_size::kBody);
  ImFont* description_font = kit_font(mirelo::text_size::kCaption);
  const float top = row.item.rect.Min.y + row.layout.text_top;
  detail::draw_text(draw, title_font, ImVec2(left, top), palette::kText, title, row.layout.wrap_width);
  if (description) {
    const float title_height = detail::text_size(title_font, title, row.layout.wrap_width).y;
    detail::draw_text(draw, description_font, ImVec2(left, top + title_height + description_gap), palette::kMuted,
                      *description, row.layout.wrap_width);
  }
}

}  // namespace

// --- pure layout rules ---------------------------------------------------------------

float field_width(float width, float available) {
  // An infinite or NaN width means "fill the available space". Otherwise the request is capped:
  // 300 in a space of 200 gives 200, and a negative result becomes 0.
  const float w = std::isfinite(width) ? std::min(width, available) : available;
  return std::max(w, 0.0F);
}

// Keeps the box between two and eight lines high: 1 becomes 2 and 20 becomes 8. Longer text
// scrolls inside the box.
int text_area_rows(int rows) { return std::clamp(rows, 2, 8); }

// Zero, negative, infinite and NaN speeds are replaced by 1.0.
double drag_speed(double speed) { return (std::isfinite(speed) && speed > 0.0) ? speed : 1.0; }

// A tile needs 172 units plus a gap of 8, and the last tile in a row has no gap, hence the added
// 8. At 352 the result is 360 / 180 = 2 columns, at 351 it is 1. There is at least one column
// however narrow the space, so metric_grid's loop always advances.
int metric_columns(float available) {
  return std::max(1, static_cast<int>(std::floor((available + 8.0F) / 180.0F)));
}

// Fits a row to the header: missing cells show the dash and surplus cells are dropped. The views
// point into `row`, which must outlive the result and stay unmodified.
std::vector<std::string_view> table_cells(std::span<const std::string> row, std::size_t header_count) {
  std::vector<std::string_view> cells;
  cells.reserve(header_count);
  for (std::size_t i = 0; i < header_count; ++i) cells.push_back(i < row.size() ? std::string_view(row[i]) : kMissingCell);
  return cells;
}

// Decides how buttons and status share the footer, in unscaled units. With labels of 50 and 80 the
// buttons are 68 + 32 = 100 and 80 + 32 = 112 wide, 222 together with the gap of 10. A status of
// 100 then needs 100 + 222 + 24 = 346, so in 400 units it fits beside the buttons and gets 400 -
// 222 - 16 = 162 to itself.
FooterLayout footer_layout(float available, float primary_label, std::optional<float> secondary_label,
                           std::optional<float> status) {
  FooterLayout out;
  out.primary_width = std::max(primary_label, 68.0F) + 32.0F;
  out.secondary_width = secondary_label ? std::max(*secondary_label, 68.0F) + 32.0F : 0.0F;
  const float gap = secondary_label ? 10.0F : 0.0F;
  out.buttons = out.primary_width + out.secondary_width + gap;
  out.overflow = (status ? *status : 0.0F) + out.buttons + 24.0F > available;
  // Independent of overflow: a footer below 360 units is narrow even when its contents would fit,
  // and that alone rules out an inline status.
  out.narrow = available < 360.0F;
  out.inline_status = !out.narrow && status.has_value() && !out.overflow;
  if (out.inline_status) {
    out.status_width = std::max(available - out.buttons - 16.0F, 0.0F);
  } else {
    // Rounded to the nearest 1/32 of a unit and never negative.
    out.spacer = std::round(std::max(available - out.buttons - 8.0F, 0.0F) * 32.0F) / 32.0F;
  }
  return out;
}

// Works in pixels, so callers scale their arguments first; the minimum row height is scaled here.
// At scale 1, a title of 18 and a description of 14 with a gap of 8 make 40, so the row is 44 high
// and the text starts 2 down. Text taller than the minimum stretches the row and starts at 0.
SettingsRowLayout settings_row_layout(float available, float glyph, float gap, float title_height,
                                      std::optional<float> description_height, float description_gap) {
  SettingsRowLayout out;
  // Stays at least one pixel, because ImGui's text functions take a wrap width of 0 as "do not
  // wrap".
  out.wrap_width = std::max(available - glyph - gap, 1.0F);
  out.text_height = title_height + (description_height ? *description_height + description_gap : 0.0F);
  out.row_height = std::max(out.text_height, pt(44.0F));
  out.text_top = std::max((out.row_height - out.text_height) * 0.5F, 0.0F);
  return out;
}

// --- text ------------------------------------------------------------------------------

void help_text(std::string_view text) {
  detail::vertical_space(pt(6.0F));
  detail::text_label(kit_font(mirelo::text_size::kBody), palette::kMuted, text);
  detail::vertical_space(pt(6.0F));
}

void muted_label(std::string_view text) { detail::text_label(kit_font(mirelo::text_size::kBody), palette::kMuted, text); }

// --- text fields -----------------------------------------------------------------------

Response text_input(std::string& text, std::string_view name, float width, std::size_t limit) {
  FontScope font(mirelo::text_size::kBody);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(9.0F, mirelo::kFieldHeight));
  ImGui::SetNextItemWidth(item_width(field_width(pt(width), ImGui::GetContentRegionAvail().x)));
  detail::push_text_id(name);
  // The callback runs on edits, so text that arrives longer than the limit is not touched until
  // the user types. It gets a pointer to the local `limit`, which is enough because ImGui calls it
  // within InputText. The std::string overload resizes `text` itself.
  const bool changed = ImGui::InputText("##text", &text, ImGuiInputTextFlags_CallbackEdit, detail::limit_characters, &limit);
  ImGui::PopID();
  ImGui::PopStyleVar();
  record_last_item(WidgetRole::TextField, name);
  paint_field_focus(ImGui::IsItemActive());
  return last_item_response(changed);
}

// Edits a secret through a temporary buffer and copies it back just when the text changed. Nothing
// may return between filling the buffer and wiping it, or the plain text would be freed as it
// stands.
Response password_input(core::SecretString& secret, bool reveal, std::string_view name, std::size_t limit) {
  FontScope font(mirelo::text_size::kBody);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(9.0F, mirelo::kFieldHeight));
  ImGui::SetNextItemWidth(item_width(ImGui::GetContentRegionAvail().x));

  // ImGui edits a plain char buffer: the frame's copy lives in a scratch buffer that is
  // wiped before it is freed, and the secret itself only ever lives in its SecretString.
  const std::size_t capacity = std::max(limit * 4, secret.size()) + 1;
  secret.reserve(capacity);  // so that taking the edit back never has to grow it
  // The trailing parentheses zero the buffer, which leaves the copied secret NUL-terminated as
  // InputText requires.
  std::unique_ptr<char[]> scratch(new char[capacity]());
  std::copy_n(secret.data(), secret.size(), scratch.get());

  // Without NoUndoRedo, ImGui would keep pieces of earlier text in its undo history while the
  // field is edited.
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_NoUndoRedo | ImGuiInputTextFlags_CallbackEdit;
  if (!reveal) flags |= ImGuiInputTextFlags_Password;
  detail::push_text_id(name);
  const bool changed =
      ImGui::InputText("##secret", scratch.get(), capacity, flags, detail::limit_characters, &limit);
  ImGui::PopID();
  ImGui::PopStyleVar();
  const ImGuiID id = ImGui::GetItemID();
  if (changed) {
    secret.clear();
    // The buffer is larger than the text, so the length comes from the terminator, with the
    // capacity as upper bound.
    secret.append(std::string_view(scratch.get(), strnlen(scratch.get(), capacity)));
  }
  // Must follow the append above, which still reads the buffer. A plain memset just before the
  // free could be dropped by the optimiser; explicit_bzero is not.
  explicit_bzero(scratch.get(), capacity);
  detail::guard_secret_edit(id);
  // Named only: the text is never part of the record.
  record_last_item(WidgetRole::TextField, name);
  paint_field_focus(ImGui::IsItemActive());
  return last_item_response(changed);
}

Response text_area(std::string& text, std::string_view name, int rows, std::size_t limit) {
  FontScope font(mirelo::text_size::kBody);
  const ImVec2 padding = field_padding(9.0F, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  // Padding counts at both top and bottom: four rows of 20 pixels with 9 pixels of padding give
  // 98.
  const float height = static_cast<float>(text_area_rows(rows)) * ImGui::GetTextLineHeight() + 2.0F * padding.y;
  detail::push_text_id(name);
  const bool changed =
      ImGui::InputTextMultiline("##text", &text, ImVec2(item_width(ImGui::GetContentRegionAvail().x), height),
                                ImGuiInputTextFlags_CallbackEdit, detail::limit_characters, &limit);
  ImGui::PopID();
  ImGui::PopStyleVar();
  record_last_item(WidgetRole::TextField, name);
  paint_field_focus(ImGui::IsItemActive());
  return last_item_response(changed);
}

// --- numeric and select fields ------------------------------------------------------------

Response number_field(std::string_view name, std::int32_t& value, std::int32_t minimum, std::int32_t maximum,
                      double speed, std::string_view suffix, float width) {
  // The format has to match the ImGui data type, here a 32-bit integer.
  return number_field_of(name, value, minimum, maximum, speed, suffix, width, ImGuiDataType_S32, "%d");
}

Response number_field(std::string_view name, std::int64_t& value, std::int64_t minimum, std::int64_t maximum,
                      double speed, std::string_view suffix, float width) {
  // ImGui's S64 is a signed long long, hence %lld even where std::int64_t is a long.
  return number_field_of(name, value, minimum, maximum, speed, suffix, width, ImGuiDataType_S64, "%lld");
}

Response number_field(std::string_view name, double& value, double minimum, double maximum, double speed,
                      std::string_view suffix, float width) {
  // std::clamp lets NaN through because its comparisons are false, so it is replaced before the
  // shared code runs. Infinities go to the minimum too, rather than to the nearest bound.
  if (!std::isfinite(value)) value = minimum;
  // The format also sets the precision: ImGui rounds dragged values to what it displays, here two
  // decimals.
  return number_field_of(name, value, minimum, maximum, speed, suffix, width, ImGuiDataType_Double, "%.2f");
}

// Draws a combo whose entries come from add_options, called while the list is open. The callback
// handles the choice itself, so the returned Response never reports a change.
Response select_field(std::string_view id_salt, std::string_view name, std::string_view selected_text, float width,
                      float height, float font_size, const std::function<void()>& add_options) {
  FontScope font(font_size);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(0.0F, height));
  ImGui::SetNextItemWidth(item_width(field_width(pt(width), ImGui::GetContentRegionAvail().x)));
  detail::push_text_id(id_salt);
  // The shown choice is often outside text (an event's title): ImGui would hide what
  // follows a "##" in a combo's preview, so the face is drawn here as plain text.
  ImDrawList* face = ImGui::GetWindowDrawList();
  // Position, size, colour and font are captured before BeginCombo. Once the list opens, the popup
  // is the current window and its draw list and cursor would be returned instead, and the tall
  // frame padding is popped before the text is drawn.
  const ImVec2 face_min = ImGui::GetCursorScreenPos();
  const float face_width = ImGui::CalcItemWidth();
  const float face_height = ImGui::GetFrameHeight();
  const float face_padding = ImGui::GetStyle().FramePadding.x;
  const ImU32 face_colour = ImGui::GetColorU32(ImGuiCol_Text);
  ImFont* face_font = ImGui::GetFont();
  const float face_size = ImGui::GetFontSize();
  // Only the closed face: the entries of the open list are drawn after the fill ends.
  const bool open = mirelo::with_widget_fill([] { return ImGui::BeginCombo("##select", ""); });
  ImGui::PopStyleVar();
  {
    // The arrow takes a square as wide as the field is high. A face of 200 by 36 with a padding of
    // 10 leaves 200 - 36 - 20 = 144 pixels for the text.
    const ImVec2 clip_max(face_min.x + face_width - face_height, face_min.y + face_height);
    // A choice longer than the face ends with an ellipsis before the arrow, not cut mid-letter.
    const std::string shown =
        detail::ellipsize(face_font, selected_text, std::max(face_width - face_height - 2.0F * face_padding, 0.0F));
    face->PushClipRect(face_min, clip_max, true);
    face->AddText(face_font, face_size,
                  ImVec2(face_min.x + face_padding, face_min.y + (face_height - face_size) * 0.5F), face_colour,
                  shown.data(), shown.data() + shown.size());
    face->PopClipRect();
  }
  // EndCombo may be called just when BeginCombo returned true.
  if (open) {
    // The entries keep the house spacing, not the field's tall padding.
    if (add_options) add_options();
    ImGui::EndCombo();
  }
  ImGui::PopID();
  record_last_item(WidgetRole::ComboBox, name);
  // The focus look follows the open list, since the field has no editing state of its own.
  paint_field_focus(open);
  return last_item_response(false);
}

// --- buttons ---------------------------------------------------------------------------------

Response action_button(std::string_view label, ButtonTone tone, bool enabled) {
  const ToneColours colours = action_tone(tone, false);
  const float text = label_width(label, mirelo::text_size::kBody);
  // Frameless buttons hug their label, others have a minimum: a label of 50 gives 70 when
  // frameless and 100 otherwise.
  const float width = tone == ButtonTone::Frameless ? text + 20.0F : std::max(text + 32.0F, 100.0F);
  return plain_button(label, pt(width, mirelo::kFieldHeight), colours.fill, colours.hovered, enabled);
}

Response toolbar_button(std::string_view label, ButtonTone tone) {
  const ToneColours colours = action_tone(tone, true);
  // Tighter than action_button and without a minimum width, so short labels make short buttons.
  const float width = label_width(label, mirelo::text_size::kBody) + 24.0F;
  return plain_button(label, pt(width, 32.0F), colours.fill, colours.hovered, true);
}

// --- settings rows -------------------------------------------------------------------------------

Response switch_field(bool& value, std::string_view title, std::optional<std::string_view> description) {
  const bool enabled = layout_enabled();
  // The 36 reserved for the glyph is the width of the track drawn below, so the wrapped text stops
  // 12 units short of it.
  SettingsRow row = settings_row(value, title, description, 36.0F, 12.0F, 8.0F);
  if (row.item.visible) {
    draw_settings_text(row, row.item.rect.Min.x, title, description, pt(8.0F));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float a = enabled ? 1.0F : 0.4F;
    const ImVec2 centre(row.item.rect.Max.x - pt(18.0F), row.item.rect.GetCenter().y);
    const ImRect track(centre.x - pt(18.0F), centre.y - pt(10.0F), centre.x + pt(18.0F), centre.y + pt(10.0F));
    const ImU32 track_colour = mirelo::scaled(value ? palette::kMuted : palette::kSelected, a);
    // Drawn without the layout's own fading: the 40 % above is the disabled look.
    draw->AddRectFilled(track.Min, track.Max, track_colour, pt(10.0F));
    // The knob sits 10 units in from either end, the same as the track's corner radius, so it is
    // concentric with the rounded end.
    const float knob_x = value ? track.Max.x - pt(10.0F) : track.Min.x + pt(10.0F);
    draw->AddCircleFilled(ImVec2(knob_x, centre.y), pt(6.0F), mirelo::scaled(palette::kText, a), 24);
    if (row.item.focused) {
      draw->AddRect(ImVec2(track.Min.x - pt(3.0F), track.Min.y - pt(3.0F)),
                    ImVec2(track.Max.x + pt(3.0F), track.Max.y + pt(3.0F)), palette::kText, pt(12.0F), 0, pt(1.5F));
    }
  }
  Response r = detail::to_response(row.item, enabled);
  // to_response is not given the toggle, so the flag is carried over from the row.
  r.changed = row.changed;
  return r;
}

Response checkbox_field(bool& value, std::string_view title, std::optional<std::string_view> description) {
  const bool enabled = layout_enabled();
  SettingsRow row = settings_row(value, title, description, 18.0F, 10.0F, 6.0F);
  if (row.item.visible) {
    // 28 is the 18 unit box plus the 10 unit gap passed to settings_row; change them together.
    draw_settings_text(row, row.item.rect.Min.x + pt(28.0F), title, description, pt(6.0F));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float title_height =
        detail::text_size(kit_font(mirelo::text_size::kBody), title, row.layout.wrap_width).y;
    // The box is centred on the title, not on the whole row, so a description below does not pull
    // it down.
    const ImVec2 centre(row.item.rect.Min.x + pt(9.0F), row.item.rect.Min.y + row.layout.text_top + title_height * 0.5F);
    const ImRect box(centre.x - pt(9.0F), centre.y - pt(9.0F), centre.x + pt(9.0F), centre.y + pt(9.0F));
    draw->AddRectFilled(box.Min, box.Max, detail::styled(value ? palette::kSelected : palette::kDarkFill), pt(4.0F));
    draw->AddRect(box.Min, box.Max, detail::styled(row.item.focused ? palette::kText : palette::kHairline), pt(4.0F), 0,
                  pt(1.0F));
    if (value) {
      // The tick's three corners, measured from the top left of the 18 unit box.
      const ImVec2 points[] = {ImVec2(box.Min.x + pt(4.0F), box.Min.y + pt(9.0F)),
                               ImVec2(box.Min.x + pt(8.0F), box.Min.y + pt(13.0F)),
                               ImVec2(box.Min.x + pt(14.0F), box.Min.y + pt(5.0F))};
      draw->AddPolyline(points, 3, detail::styled(palette::kText), ImDrawFlags_None, pt(1.5F));
    }
  }
  Response r = detail::to_response(row.item, enabled);
  r.changed = row.changed;
  return r;
}

// --- boxes and containers ----------------------------------------------------------------------------

bool hint(std::string_view text, std::optional<std::string_view> action_label) {
  // Draws a framed note with an optional button and returns whether that button was clicked. The
  // frame's height is known after the contents are laid out, so the contents go first and
  // BackgroundLayer lets the fill be added beneath them.
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  bool clicked = false;
  ImRect frame;
  {
    detail::BackgroundLayer background;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 8.0F));
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + pt(8.0F)));
    {
      detail::ColumnScope column(start.x + pt(10.0F), std::max(available - pt(20.0F), 1.0F));
      detail::text_label(kit_font(mirelo::text_size::kCaption), palette::kText, text);
      if (action_label) {
        const bool enabled = layout_enabled();
        const float width = label_width(*action_label, mirelo::text_size::kBody) + 32.0F;
        clicked = plain_button(*action_label, pt(width, mirelo::kFieldHeight), palette::kSelected,
                               palette::kInputBorder, enabled)
                      .clicked;
      }
    }
    ImGui::PopStyleVar();
    // The bottom comes from the last item, the button if there is one and otherwise the text, plus
    // the same 8 units of margin as at the top.
    frame = ImRect(start, ImVec2(start.x + available, ImGui::GetItemRectMax().y + pt(8.0F)));
    ImDrawList* draw = background.finish();
    draw->AddRectFilled(frame.Min, frame.Max, detail::styled(palette::kDarkFill), pt(6.0F));
    draw->AddRect(frame.Min, frame.Max, detail::styled(palette::kHairline), pt(6.0F), 0, pt(1.0F));
  }
  // The contents moved the cursor by hand. Going back to the start and reporting the frame as one
  // item makes the layout continue below it.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(frame.GetSize());
  return clicked;
}

Response disclosure(std::string_view id_salt, std::string_view label, const std::function<void()>& add_contents) {
  const ImGuiID id = detail::text_id(id_salt);
  // A string_view need not be NUL-terminated, so the label is copied for the C string call.
  const std::string text(label);
  const bool open =
      ImGui::TreeNodeBehavior(id, ImGuiTreeNodeFlags_CollapsingHeader, text.c_str(), text.c_str() + text.size());
  // Both reads must precede add_contents, whose widgets would replace the last item. For a
  // disclosure, `changed` means it was opened or closed this frame.
  Response r = last_item_response(false);
  r.changed = ImGui::IsItemToggledOpen();
  record_last_item(WidgetRole::Button, label, open);
  if (open && add_contents) {
    ImGui::Indent(pt(8.0F));
    add_contents();
    ImGui::Unindent(pt(8.0F));
  }
  return r;
}

void data_table(const DataTable& table) {
  // Without rows the headers are left out as well and just the empty text is shown.
  if (table.rows.empty()) {
    detail::text_label(kit_font(mirelo::text_size::kBody), palette::kMuted, table.empty_text);
    return;
  }
  detail::push_text_id(table.id);
  // ImGui requires at least one column, even when there are no headers.
  const int columns = static_cast<int>(std::max<std::size_t>(table.headers.size(), 1));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, pt(10.0F, 5.0F));
  // The 10 is the vertical cell padding of 5 above and below the line.
  const float row_height = ImGui::GetTextLineHeight() + pt(10.0F);
  // With ScrollX a height of 0 would fill the remaining space, so the height is computed: one line
  // for the header, one per row, and room for the horizontal scrollbar. Three rows need four line
  // heights plus the bar.
  const float height = row_height * static_cast<float>(table.rows.size() + 1) + ImGui::GetStyle().ScrollbarSize;
  // The scroll area is the table's own (ScrollX); its grid identity is the table's.
  if (ImGui::BeginTable("grid", columns, ImGuiTableFlags_ScrollX | ImGuiTableFlags_SizingFixedFit,
                        ImVec2(0.0F, height))) {
    ImGui::TableNextRow();
    for (std::size_t i = 0; i < table.headers.size(); ++i) {
      ImGui::TableSetColumnIndex(static_cast<int>(i));
      detail::text_label(kit_font(mirelo::text_size::kBody, FontWeight::Medium), palette::kText, table.headers[i], false);
    }
    for (const std::vector<std::string>& row : table.rows) {
      ImGui::TableNextRow();
      const std::vector<std::string_view> cells = table_cells(row, table.headers.size());
      for (std::size_t i = 0; i < cells.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        detail::text_label(kit_font(mirelo::text_size::kBody), palette::kText, cells[i], false);
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void metric_grid(std::span<const MetricTile> tiles) {
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  // metric_columns expects unscaled units, so the scale is divided out.
  const std::size_t per_row = static_cast<std::size_t>(metric_columns(available / mirelo::scale()));
  const float gap = pt(8.0F);
  for (std::size_t first = 0; first < tiles.size(); first += per_row) {
    // The last row may hold fewer tiles, which then widen to fill it: five tiles at two per row
    // leave the fifth with the full width.
    const std::size_t count = std::min(per_row, tiles.size() - first);
    const float column = (available - gap * static_cast<float>(count - 1)) / static_cast<float>(count);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    float bottom = start.y;
    for (std::size_t i = 0; i < count; ++i) {
      const MetricTile& tile = tiles[first + i];
      const float left = start.x + static_cast<float>(i) * (column + gap);
      ImGui::SetCursorScreenPos(ImVec2(left, start.y + pt(12.0F)));
      // As in hint, the fill waits until the text has set the tile's height. Tiles end at their
      // own text, so heights within a row can differ.
      detail::BackgroundLayer background;
      {
        detail::ColumnScope scope(left + pt(12.0F), std::max(column - pt(24.0F), 1.0F));
        detail::text_label(kit_font(mirelo::text_size::kBody), palette::kMuted, tile.label);
        detail::text_label(kit_font(24.0F), palette::kText, tile.value);
        detail::text_label(kit_font(mirelo::text_size::kSmall), palette::kMuted, tile.detail);
      }
      const float tile_bottom = ImGui::GetItemRectMax().y + pt(12.0F);
      ImDrawList* draw = background.finish();
      draw->AddRectFilled(ImVec2(left, start.y), ImVec2(left + column, tile_bottom), detail::styled(palette::kDarkFill),
                          pt(5.0F));
      bottom = std::max(bottom, tile_bottom);
    }
    // The row is reported to the layout as one item as high as its tallest tile, so the next row
    // starts clear of it.
    ImGui::SetCursorScreenPos(start);
    ImGui::ItemSize(ImVec2(available, bottom - start.y));
    detail::vertical_space(pt(6.0F));
  }
}

// Measures the labels, lets footer_layout choose an arrangement, then either stacks full-width
// buttons or places them at the right edge. The responses are returned too, so that a caller can
// use a button's id, as confirm_dialog does to focus it.
FooterResult dialog_footer(const FooterSpec& spec) {
  FooterResult result;
  detail::vertical_space(pt(16.0F));
  ImGui::Separator();
  detail::vertical_space(pt(8.0F));

  // footer_layout works in unscaled units; its widths go back through pt() where they are drawn.
  const float available = ImGui::GetContentRegionAvail().x / mirelo::scale();
  const float primary = label_width(spec.primary_label, mirelo::text_size::kBody);
  std::optional<float> secondary;
  if (spec.secondary_label) secondary = label_width(*spec.secondary_label, mirelo::text_size::kBody);
  std::optional<float> status;
  if (spec.status) status = label_width(*spec.status, mirelo::text_size::kCaption);
  const FooterLayout layout = footer_layout(available, primary, secondary, status);

  const ImU32 primary_fill = spec.primary_dark ? palette::kDarkFill : palette::kPrimary;
  const ImU32 primary_hover = spec.primary_dark ? palette::kRaised : palette::kPrimaryHighlight;

  // When status and buttons do not fit side by side, the status and the discard button take lines
  // of their own above the buttons.
  if (layout.overflow) {
    if (spec.status) detail::text_label(kit_font(mirelo::text_size::kCaption), palette::kMuted, *spec.status);
    if (spec.show_discard) result.discard_clicked = discard_button(spec.secondary_enabled).clicked;
  }
  if (layout.narrow) {
    result.primary = full_width_button(spec.primary_label, primary_fill, spec.primary_enabled);
    if (spec.secondary_label) {
      result.secondary = full_width_button(*spec.secondary_label, palette::kDarkFill, spec.secondary_enabled);
    }
  } else {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The row is at least one button high; a status that wraps to more lines pushes the bottom
    // further down.
    float bottom = start.y + pt(mirelo::kFieldHeight);
    if (layout.inline_status) {
      detail::ColumnScope column(start.x, pt(layout.status_width));
      detail::text_label(kit_font(mirelo::text_size::kCaption), palette::kMuted, *spec.status);
      if (spec.show_discard) result.discard_clicked = discard_button(spec.secondary_enabled).clicked;
    }
    if (layout.inline_status) bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    const float right = start.x + ImGui::GetContentRegionAvail().x;
    // Right to left: the primary button ends at the right edge, the secondary left of it.
    ImGui::SetCursorScreenPos(ImVec2(right - pt(layout.primary_width), start.y));
    result.primary = plain_button(spec.primary_label, pt(layout.primary_width, mirelo::kFieldHeight), primary_fill,
                                  primary_hover, spec.primary_enabled);
    if (spec.secondary_label) {
      // The 10 repeats the gap that footer_layout counted between the buttons, so the two must
      // stay equal.
      ImGui::SetCursorScreenPos(
          ImVec2(right - pt(layout.primary_width) - pt(10.0F) - pt(layout.secondary_width), start.y));
      result.secondary = plain_button(*spec.secondary_label, pt(layout.secondary_width, mirelo::kFieldHeight),
                                      palette::kDarkFill, palette::kRaised, spec.secondary_enabled);
    }
    // The buttons were placed by absolute position, so the row's full size is reported from its
    // start to move the layout past it.
    ImGui::SetCursorScreenPos(start);
    ImGui::ItemSize(ImVec2(right - start.x, bottom - start.y));
  }
  result.primary_clicked = result.primary && result.primary->clicked;
  // `secondary` stays empty when there is no secondary label, and the test keeps it from being
  // dereferenced.
  result.secondary_clicked = result.secondary && result.secondary->clicked;
  return result;
}

}  // namespace quarn::ui
